// Starting data. "demo" gives a few users to sign in with; "none" starts empty.
import type { State } from "./state.ts";

export interface SeedAccount {
  accountNumber: string;
  password: string;
  displayName: string;
  userId: string;
}

export interface SeedInfo {
  name: string;
  accounts: SeedAccount[];
  notes: string[];
}

export const SEED_NAMES = ["demo", "none"] as const;
export const DEMO_PASSWORD = "vemora-demo";

export function applySeed(state: State, name: string): SeedInfo {
  if (name === "none") return { name, accounts: [], notes: [] };
  if (name !== "demo") throw new Error(`unknown seed "${name}" (known: ${SEED_NAMES.join(", ")})`);

  const lin = state.addUser("10001", DEMO_PASSWORD, "林舟", 3);
  const su = state.addUser("10002", DEMO_PASSWORD, "苏晴", 8);
  const chen = state.addUser("10003", DEMO_PASSWORD, "陈默", 12);
  const wang = state.addUser("10004", DEMO_PASSWORD, "王一帆", 20);

  state.makeContacts(lin.id, su.id);
  state.makeContacts(lin.id, chen.id);
  state.makeContacts(su.id, chen.id);

  const direct = state.directConversation(lin.id, su.id);
  const quiet = state.directConversation(lin.id, chen.id);
  const say = (conversationId: string, userId: string, text: string, agoMs: number) => {
    const conversation = state.conversations.get(conversationId)!;
    conversation.nextSeq += 1n;
    const message = {
      id: state.newId("msg"),
      conversationId,
      senderUserId: userId,
      senderDeviceId: "seed",
      clientMessageId: state.newId("seed"),
      seq: conversation.nextSeq,
      acceptedAt: state.clock.now() - agoMs,
      text,
      fileId: null,
      voiceDurationMs: 0,
      quote: null,
      recalledAt: null,
    };
    conversation.messages.push(message);
    conversation.messagesById.set(message.id, message);
  };
  say(direct.id, su.id, "周末有空吗？", 3_600_000);
  say(direct.id, lin.id, "有的，去爬山吧", 3_500_000);
  say(direct.id, su.id, "好，早上八点见", 3_400_000);

  const group = state.newConversation("GROUP");
  group.group = { name: "周末徒步", avatarId: 2 };
  state.addMember(group, lin.id, "OWNER");
  state.addMember(group, su.id, "MEMBER");
  state.addMember(group, chen.id, "MEMBER");
  say(group.id, chen.id, "路线我发群里了", 1_800_000);

  // Made a while ago, so a conversation without messages does not top the list.
  for (const c of [direct, quiet, group]) c.createdAt = state.clock.now() - 2 * 86_400_000;

  const request = {
    id: state.newId("req"),
    fromUserId: wang.id,
    toUserId: lin.id,
    message: "我是王一帆，想和你成为好友",
    createdAt: state.clock.now() - 600_000,
    status: "PENDING" as const,
  };
  state.contactRequests.set(request.id, request);

  const accounts = [lin, su, chen, wang].map((u) => ({
    accountNumber: u.accountNumber,
    password: DEMO_PASSWORD,
    displayName: u.displayName,
    userId: u.id,
  }));
  return {
    name,
    accounts,
    notes: [
      "10001 林舟: contacts 10002 and 10003, a chat with 10002, owner of the group 周末徒步",
      "10004 王一帆 has a pending contact request to 10001",
    ],
  };
}
