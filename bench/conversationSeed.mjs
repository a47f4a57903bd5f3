// A conversation of many messages in a stand-in with test control: users
// 20001 and 20002 (password "bench-pass-1"), contacts, and `total` messages
// from 20002. As a script: node conversationSeed.mjs <control address> [total]
// prints the conversation id.
import { controlAt } from "../web/e2e/standInControl.mjs";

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

if (import.meta.url === `file://${process.argv[1]}`) {
  const id = await seedConversation(controlAt(process.argv[2]), Number(process.argv[3] ?? 10_000));
  process.stdout.write(id);
}
