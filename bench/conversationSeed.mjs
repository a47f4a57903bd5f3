// A conversation of many messages in a stand-in with test control: users
// 20001 and 20002 (password "bench-pass-1"), contacts, and `total` messages
// from 20002; and, when asked, a group "读书会" of 20001, 20002 and 20003 with
// messages of the two others. As a script:
//   node conversationSeed.mjs <control address> [total] [group messages]
// prints the direct conversation's id, and
//   node conversationSeed.mjs --read <control address>
// marks every conversation of 20001 read up to its newest message.
import { controlAt } from "../web/e2e/standInControl.mjs";
import { signInPeer } from "../web/e2e/peers.mjs";

export const benchPassword = "bench-pass-1";
// The shell benches seed through this one module: the control client is theirs too.
export { controlAt };

export async function seedConversation(control, total = 10_000) {
  await control("POST", "/users", { accountNumber: "20001", password: benchPassword, displayName: "甲" });
  await control("POST", "/users", { accountNumber: "20002", password: benchPassword, displayName: "乙" });
  const { conversationId } = await control("POST", "/contacts", { a: "20001", b: "20002" });
  let next = 0;
  const worker = async () => {
    while (next < total) {
      const n = next++;
      await control("POST", "/post", { as: "20002", conversationId, text: `第 ${n + 1} 条消息` });
    }
  };
  await Promise.all(Array.from({ length: 16 }, worker));
  return conversationId;
}

export const benchGroupName = "读书会";

/** After `seedConversation`: the group, its owner 20001 signed in once over the service at `origin`. */
export async function seedGroup(control, origin, total = 2_000) {
  await control("POST", "/users", { accountNumber: "20003", password: benchPassword, displayName: "丙" });
  await control("POST", "/contacts", { a: "20001", b: "20003" });
  const { users } = await control("GET", "/state");
  const idOf = (number) => users.find((u) => u.accountNumber === number).id;
  const owner = await signInPeer(origin, "20001", benchPassword);
  const { id: conversationId } = await owner.request("POST", "/conversations/groups", {
    name: benchGroupName,
    avatarId: 2,
    memberUserIds: [idOf("20002"), idOf("20003")],
  });
  let next = 0;
  const worker = async () => {
    while (next < total) {
      const n = next++;
      // Runs of a few messages per sender, as people talk.
      const as = Math.floor(n / 3) % 2 === 0 ? "20002" : "20003";
      await control("POST", "/post", { as, conversationId, text: `群里第 ${n + 1} 条` });
    }
  };
  await Promise.all(Array.from({ length: 16 }, worker));
  return conversationId;
}

const originOf = (control) => control.replace(/\/__control\/?$/, "");

/** 20001 has read everything: its conversations then open at their newest messages. */
export async function markAllRead(origin) {
  const reader = await signInPeer(origin, "20001", benchPassword);
  const { conversations } = await reader.request("GET", "/conversations");
  for (const c of conversations) await reader.request("POST", `/conversations/${c.id}/read`, { seq: c.nextSeq });
}

if (import.meta.url === `file://${process.argv[1]}` && process.argv[2] === "--read") {
  await markAllRead(originOf(process.argv[3]));
} else if (import.meta.url === `file://${process.argv[1]}`) {
  const control = controlAt(process.argv[2]);
  const id = await seedConversation(control, Number(process.argv[3] ?? 10_000));
  const groupTotal = Number(process.argv[4] ?? 0);
  if (groupTotal > 0) await seedGroup(control, originOf(process.argv[2]), groupTotal);
  process.stdout.write(id);
}
