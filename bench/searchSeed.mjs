// The history of the search benchmark in a stand-in with test control: user
// 30001 (password "bench-pass-1") with `conversations` direct conversations of
// `perConversation` messages each, every one read. As a script:
//   node searchSeed.mjs <control address> [conversations] [per conversation]
//     seeds, and prints the number of messages seeded;
//   node searchSeed.mjs --token <control address>
//     prints the access token of a new session of that user;
//   node searchSeed.mjs --fetch <control address>
//     fetches what the list search's backfill fetches (every conversation's
//     history in pages of 200, two conversations at a time) over plain HTTP
//     and prints, as one JSON line, the seconds it took and the pages and
//     messages it fetched: the yardstick of the search.
import { controlAt } from "../web/e2e/standInControl.mjs";
import { signInPeer } from "../web/e2e/peers.mjs";

export const searchUser = "30001";
export const searchPassword = "bench-pass-1";
/** A word that no seeded message, name or number holds. */
export const absentWord = "无此词语";

const originOf = (control) => control.replace(/\/__control\/?$/, "");

export async function seedSearchHistory(control, origin, conversations = 1_000, perConversation = 100) {
  await control("POST", "/users", { accountNumber: searchUser, password: searchPassword, displayName: "搜索者" });
  const ids = [];
  for (let c = 0; c < conversations; c++) {
    const peer = String(40001 + c);
    await control("POST", "/users", { accountNumber: peer, password: searchPassword, displayName: `好友 ${c + 1}` });
    const { conversationId } = await control("POST", "/contacts", { a: searchUser, b: peer });
    ids.push({ conversationId, peer });
  }
  const total = conversations * perConversation;
  let next = 0;
  const worker = async () => {
    while (next < total) {
      const n = next++;
      // Round the conversations, as a day of chatting goes.
      const { conversationId, peer } = ids[n % conversations];
      await control("POST", "/post", { as: peer, conversationId, text: `今天的第 ${n + 1} 条：周末一起去爬山吧` });
    }
  };
  await Promise.all(Array.from({ length: 16 }, worker));
  const reader = await signInPeer(origin, searchUser, searchPassword);
  const { conversations: listed } = await reader.request("GET", "/conversations");
  for (const c of listed) await reader.request("POST", `/conversations/${c.id}/read`, { seq: c.nextSeq });
  return total;
}

/** The access token of a new session of the search's user, for the page's own yardstick. */
export async function searchToken(origin) {
  return (await signInPeer(origin, searchUser, searchPassword)).token;
}

/** The backfill's requests alone: every history in pages of 200, two workers. */
export async function fetchLikeTheBackfill(origin) {
  const reader = await signInPeer(origin, searchUser, searchPassword);
  const { conversations } = await reader.request("GET", "/conversations");
  const start = performance.now();
  const queue = conversations.map((c) => c.id);
  let pages = 0;
  let messages = 0;
  const worker = async () => {
    for (let id = queue.shift(); id !== undefined; id = queue.shift()) {
      let cursor = "0";
      for (;;) {
        const page = await reader.request("GET", `/conversations/${id}/messages?afterSeq=${cursor}&limit=200`);
        pages += 1;
        messages += page.messages.length;
        if (page.messages.length === 0) break;
        cursor = page.messages.at(-1).seq;
        if (!page.hasMore) break;
      }
    }
  };
  await Promise.all([worker(), worker()]);
  return { seconds: (performance.now() - start) / 1000, pages, messages };
}

if (import.meta.url === `file://${process.argv[1]}` && process.argv[2] === "--token") {
  process.stdout.write(await searchToken(originOf(process.argv[3])));
} else if (import.meta.url === `file://${process.argv[1]}` && process.argv[2] === "--fetch") {
  process.stdout.write(JSON.stringify(await fetchLikeTheBackfill(originOf(process.argv[3]))) + "\n");
} else if (import.meta.url === `file://${process.argv[1]}`) {
  const total = await seedSearchHistory(
    controlAt(process.argv[2]),
    originOf(process.argv[2]),
    Number(process.argv[3] ?? 1_000),
    Number(process.argv[4] ?? 100),
  );
  process.stdout.write(String(total));
}
