// The client at scale in a stand-in with test control: user 30000 ("我",
// password "bench-pass-1") with 2,000 contacts ("联系人0001"…), a message from
// each of the first 1,500 of them (so at least 1,500 listed conversations
// with previews; 2,002 in all), and a group "千人群" owned by 30001 ("群主",
// also a contact) of 2,000 members: 30000, 30001, 500 of 30000's contacts and
// 1,498 people 30000 does not know ("成员0001"…). As a script:
//   node scaleSeed.mjs <control address>
import { controlAt } from "../web/e2e/standInControl.mjs";
import { signInPeer } from "../web/e2e/peers.mjs";

export const scalePassword = "bench-pass-1";
export const scaleUser = "30000";
export const scaleGroupName = "千人群";
export const scaleContacts = 2_000;
export const scaleMessaged = 1_500;
export const scaleMembers = 2_000;
const memberContacts = 500;
const strangers = scaleMembers - 2 - memberContacts;

const pad = (n) => String(n).padStart(4, "0");
const contactNumber = (n) => String(31000 + n);
const strangerNumber = (n) => String(34000 + n);

async function inParallel(count, work, workers = 16) {
  let next = 0;
  const worker = async () => {
    while (next < count) await work(next++);
  };
  await Promise.all(Array.from({ length: workers }, worker));
}

export async function seedScale(control, origin) {
  await control("POST", "/users", { accountNumber: scaleUser, password: scalePassword, displayName: "我" });
  await control("POST", "/users", { accountNumber: "30001", password: scalePassword, displayName: "群主" });
  await control("POST", "/contacts", { a: scaleUser, b: "30001" });
  const conversations = new Array(scaleContacts);
  await inParallel(scaleContacts, async (n) => {
    await control("POST", "/users", {
      accountNumber: contactNumber(n),
      password: scalePassword,
      displayName: `联系人${pad(n + 1)}`,
      avatarId: (n % 30) + 1,
    });
    conversations[n] = (await control("POST", "/contacts", { a: scaleUser, b: contactNumber(n) })).conversationId;
  });
  await inParallel(strangers, async (n) => {
    await control("POST", "/users", {
      accountNumber: strangerNumber(n),
      password: scalePassword,
      displayName: `成员${pad(n + 1)}`,
      avatarId: (n % 30) + 1,
    });
    await control("POST", "/contacts", { a: "30001", b: strangerNumber(n) });
  });
  await inParallel(memberContacts, (n) => control("POST", "/contacts", { a: "30001", b: contactNumber(n * 4) }));
  await inParallel(scaleMessaged, (n) =>
    control("POST", "/post", {
      as: contactNumber(n),
      conversationId: conversations[n],
      text: `你好，我是联系人${pad(n + 1)}`,
    }),
  );
  const { users } = await control("GET", "/state");
  const idOf = new Map(users.map((u) => [u.accountNumber, u.id]));
  const owner = await signInPeer(origin, "30001", scalePassword);
  const memberUserIds = [
    idOf.get(scaleUser),
    ...Array.from({ length: memberContacts }, (_, n) => idOf.get(contactNumber(n * 4))),
    ...Array.from({ length: strangers }, (_, n) => idOf.get(strangerNumber(n))),
  ];
  const { id } = await owner.request("POST", "/conversations/groups", {
    name: scaleGroupName,
    avatarId: 3,
    memberUserIds,
  });
  await owner.send(id, "欢迎大家");
  return id;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const base = process.argv[2];
  await seedScale(controlAt(base), base.replace(/\/__control\/?$/, ""));
}
