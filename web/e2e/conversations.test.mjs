import { test } from "node:test";
import assert from "node:assert/strict";
import { watchErrors } from "./harness.mjs";
import { installFakeHost } from "./fakeHost.mjs";
import { submitSignIn, standInClient } from "./signinService.mjs";
import { signInPeer } from "./peers.mjs";

// The conversations' sequence numbers cross 2^53.
const seqBase = 9007199254740990n;
const client = standInClient({ seqBase });

async function signedIn(number) {
  const context = await client.browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const errors = watchErrors(page);
  const reads = [];
  page.on("request", (request) => {
    if (request.method() === "POST" && /\/conversations\/[^/]+\/read$/.test(request.url())) {
      reads.push(request.postDataJSON().seq);
    }
  });
  const host = await installFakeHost(page, { answers: { get_device_name: { json: "Linux (e2e-box)" } } });
  await page.goto(`${client.server.url}/index.html`);
  await submitSignIn(page, number);
  await page.locator(".app-shell.authenticated").waitFor();
  return { page, errors, reads, host, close: () => context.close() };
}

// Rows and messages are found by what every version of the screens draws: the
// list's rows with their names, and the data attributes of the message list.
const conversationRow = (page, name) =>
  page.locator(".conversation-panel nav .conversation-row").filter({
    has: page.locator(".conversation-name", { hasText: new RegExp(`^${name}`) }),
  });

const shownSeqs = (page) =>
  page.locator(".message-list [data-message-seq]").evaluateAll((nodes) => nodes.map((n) => n.dataset.messageSeq));

const ascending = (seqs) => seqs.every((s, i) => i === 0 || BigInt(seqs[i - 1]) < BigInt(s));

test("the signed-in list, a peer's live message merged in order, and one read mark per seq", async () => {
  const { page, errors, reads, host, close } = await signedIn("10001");
  const { conversationId } = await client.service.control("POST", "/contacts", { a: "10001", b: "10002" });
  const row = conversationRow(page, "苏晴");
  await row.waitFor();
  await conversationRow(page, "周末徒步").waitFor();

  await row.click();
  await page.locator(".message-list [data-message-seq]").first().waitFor();
  const before = await shownSeqs(page);
  assert.ok(ascending(before), `window in order: ${before}`);

  const peer = await signInPeer(client.service.origin, "10002");
  const sent = await peer.send(conversationId, "晚上一起吃饭吗");
  assert.ok(BigInt(sent.seq) > 2n ** 53n);
  await page.locator(`.message-list [data-message-id="${sent.id}"]`).getByText("晚上一起吃饭吗").waitFor();
  const afterLive = await shownSeqs(page);
  assert.ok(ascending(afterLive), `window in order after the live message: ${afterLive}`);
  assert.equal(afterLive[afterLive.length - 1], sent.seq);
  assert.deepEqual(afterLive.slice(0, -1), before);

  // The mark of the live message is posted once, and never again by the 5-second retry.
  const deadline = Date.now() + 10_000;
  while (!reads.includes(sent.seq) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  assert.ok(reads.includes(sent.seq), `read marks posted: ${reads}`);
  await new Promise((r) => setTimeout(r, 6_000));
  assert.equal(reads.filter((s) => s === sent.seq).length, 1, `read marks posted: ${reads}`);
  assert.equal(new Set(reads).size, reads.length, `no mark posted twice: ${reads}`);
  assert.ok(reads.every((s) => /^\d+$/.test(s)));

  // Every message the page handled went to the cache, the live one with its exact seq.
  const cacheBodies = (await host.calls()).filter((call) => call.command === "cache_messages").map((call) => call.text);
  assert.ok(
    cacheBodies.some((body) => body.includes(`"id":"${sent.id}"`) && body.includes(`"seq":${sent.seq},`)),
    "the live message was written through with its exact seq",
  );
  assert.deepEqual(errors, []);
  await close();
});

test("a recall made on the user's other device replaces the message in the open conversation", async () => {
  const { page, errors, close } = await signedIn("10001");
  const { conversationId } = await client.service.control("POST", "/contacts", { a: "10001", b: "10002" });
  await conversationRow(page, "苏晴").click();
  await page.locator(".message-list [data-message-seq]").first().waitFor();

  const otherDevice = await signInPeer(client.service.origin, "10001");
  const sent = await otherDevice.send(conversationId, "这句发错了");
  const item = page.locator(`.message-list [data-message-id="${sent.id}"]`);
  await item.getByText("这句发错了").waitFor();
  await otherDevice.recall(conversationId, sent.id);
  await page.locator(`.message-list .message-recall-notice[data-message-id="${sent.id}"]`).waitFor();
  assert.equal(await page.locator(".message-list").getByText("这句发错了").count(), 0);
  assert.equal(await page.locator(`.message-list [data-message-id="${sent.id}"]`).count(), 1);
  // The list preview follows the recall too.
  await conversationRow(page, "苏晴").getByText("这句发错了").waitFor({ state: "detached" });
  assert.deepEqual(errors, []);
  await close();
});

/** Resolves once the message list has not moved or grown for `count` animation frames in a row. */
const listAtRest = (page, count = 10) =>
  page.waitForFunction(
    (frames) =>
      new Promise((resolve) => {
        const list = document.querySelector(".message-list");
        if (!list) return resolve(false);
        let last = null;
        let still = 0;
        const step = () => {
          const now = `${list.scrollTop}:${list.scrollHeight}:${list.clientHeight}`;
          still = now === last ? still + 1 : 0;
          last = now;
          if (still >= frames) resolve(true);
          else requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      }),
    count,
  );

/** The first message whose top stands at least `below` px inside the list, with that distance. */
const messageInView = (page, below = 60) =>
  page.evaluate((offset) => {
    const list = document.querySelector(".message-list");
    const top = list.getBoundingClientRect().top;
    for (const element of list.querySelectorAll("[data-message-id]")) {
      const at = element.getBoundingClientRect().top - top;
      if (at >= offset) return { id: element.dataset.messageId, top: at };
    }
    return null;
  }, below);

test("switching to another conversation and back returns to the same message at the same place", async () => {
  await client.service.control("POST", "/users", {
    accountNumber: "10011",
    password: "vemora-demo",
    displayName: "顾远",
  });
  const { conversationId } = await client.service.control("POST", "/contacts", { a: "10001", b: "10011" });
  for (let i = 1; i <= 40; i++) {
    await client.service.control("POST", "/post", { as: "10011", conversationId, text: `往事第 ${i} 条` });
  }
  const { page, errors, close } = await signedIn("10001");
  const list = page.locator(".message-list");

  await conversationRow(page, "顾远").click();
  await list.getByText("往事第 40 条").waitFor();
  await listAtRest(page);
  // Well into the history, the way the user scrolls: a wheel turn, then the move.
  await list.evaluate((element) => {
    element.dispatchEvent(new WheelEvent("wheel", { deltaY: -400, bubbles: true }));
    element.scrollTop = Math.max(200, (element.scrollHeight - element.clientHeight) / 2);
  });
  await listAtRest(page);
  const place = await messageInView(page);
  const fromBottom = await list.evaluate((e) => e.scrollHeight - e.scrollTop - e.clientHeight);
  assert.ok(
    place !== null && fromBottom > 200,
    `scrolled into the history: ${JSON.stringify(place)}, ${fromBottom} px`,
  );

  await conversationRow(page, "周末徒步").click();
  await page.locator(".conversation-header", { hasText: "周末徒步" }).waitFor();
  await list.locator("[data-message-id]").first().waitFor();
  await listAtRest(page);

  await conversationRow(page, "顾远").click();
  await list.locator(`[data-message-id="${place.id}"]`).waitFor();
  await listAtRest(page);
  const back = await list.evaluate(
    (element, id) =>
      element.querySelector(`[data-message-id="${id}"]`).getBoundingClientRect().top -
      element.getBoundingClientRect().top,
    place.id,
  );
  assert.ok(Math.abs(back - place.top) <= 1, `${place.id} stood ${place.top} px below the top, now ${back} px`);
  assert.deepEqual(errors, []);
  await close();
});
