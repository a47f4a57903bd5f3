// Two Chromium contexts signed in as two devices of one user send a file from
// one to the other through the local-network panel. Meant to run inside the
// namespace of netns.mjs (the stand-in, the pages and both peers all live
// there); prints one JSON line with what it saw.
//
//   ip netns exec <ns> node e2e/lanPair.mjs --size <bytes> [--runs N] [--sender-page P] [--receiver-page P]
//
// A device's page is a fixture of e2e/fixtures: "lan" (the browser's own
// peer connections, the default) or "lanHostPeer" (no RTCPeerConnection in
// the page; the host's peer commands, run on the browser's stack).
import { createHash, randomBytes } from "node:crypto";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { chromiumArgs, chromiumPath, serveFixtures, watchErrors } from "./harness.mjs";
import { startStandIn } from "./signinService.mjs";

// Host candidates with the real address instead of an mDNS name, which would
// also send multicast queries.
const lanChromiumArgs = [...chromiumArgs, "--disable-features=WebRtcHideLocalIpsWithMdns"];

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

async function openDevice(browser, fixturesUrl, deviceName, fixture = "lan") {
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  const errors = watchErrors(page);
  await page.goto(`${fixturesUrl}/e2e/fixtures/${fixture}.html`);
  await page.waitForFunction(() => typeof window.lanStart === "function");
  await page.evaluate((name) => window.lanStart("10001", "vemora-demo", name), deviceName);
  await page.getByRole("dialog", { name: "局域网传输" }).waitFor();
  return { context, page, errors };
}

const statusOf = (page, status) =>
  page.evaluate((s) => window.lanTimeline.filter((e) => e.status === s).map((e) => ({ ...e })), status);

async function transferOnce(sender, receiver, filePath, size, timeoutMs) {
  const name = path.basename(filePath);
  await sender.page.getByRole("button", { name: /Linux \(lan-b\)/ }).click();
  await sender.page.locator('input[type="file"]').setInputFiles(filePath);
  const card = receiver.page.getByRole("listitem", { name });
  await card.getByRole("button", { name: "接收", exact: true }).waitFor({ timeout: 30_000 });
  const before = (await statusOf(receiver.page, "已完成")).length;
  await card.getByRole("button", { name: "接收", exact: true }).click();
  await receiver.page.waitForFunction(
    (n) => window.lanTimeline.filter((e) => e.status === "已完成").length > n,
    before,
    {
      timeout: timeoutMs,
      polling: 50,
    },
  );
  await sender.page.waitForFunction(() => window.lanTimeline.some((e) => e.status === "已完成"), null, {
    timeout: 30_000,
  });
  const timeline = await receiver.page.evaluate(() => window.lanTimeline.map((e) => ({ ...e })));
  const id = timeline.filter((e) => e.status === "已完成").at(-1).id;
  const of = (status) => timeline.find((e) => e.id === id && e.status === status)?.at;
  const connecting = of("连接中");
  const moving = of("传输中");
  const done = of("已完成");

  const [download] = await Promise.all([
    receiver.page.waitForEvent("download"),
    card.getByRole("button", { name: "保存到本机" }).click(),
  ]);
  const saved = await readFile(await download.path());
  const senderFailures = await sender.page.evaluate(() => window.lanTimeline.filter((e) => e.status === "失败").length);
  // Clear both lists so a further run starts from an empty panel.
  for (const side of [sender, receiver]) {
    const removes = side.page.getByRole("button", { name: "移除记录与临时文件" });
    while ((await removes.count()) > 0) await removes.first().click();
  }
  return {
    savedName: download.suggestedFilename(),
    savedSha256: sha256(saved),
    savedSize: saved.length,
    setupMs: moving - connecting,
    dataMs: done - moving,
    totalMs: done - connecting,
    senderFailures,
    size,
  };
}

export async function runLanPair({ size, runs = 1, timeoutMs = 600_000, senderPage = "lan", receiverPage = "lan" }) {
  const service = await startStandIn({ powDifficulty: 8 });
  const previous = process.env.VITE_VEMORA_API_BASE;
  process.env.VITE_VEMORA_API_BASE = service.apiBase;
  let fixtures;
  let browser;
  const work = await mkdtemp(path.join(tmpdir(), "vemora-lan-pair-"));
  try {
    fixtures = await serveFixtures();
    if (previous === undefined) delete process.env.VITE_VEMORA_API_BASE;
    else process.env.VITE_VEMORA_API_BASE = previous;
    browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: lanChromiumArgs });
    const sender = await openDevice(browser, fixtures.url, "Linux (lan-a)", senderPage);
    const receiver = await openDevice(browser, fixtures.url, "Linux (lan-b)", receiverPage);
    const content = randomBytes(size);
    const filePath = path.join(work, "payload.bin");
    await writeFile(filePath, content);
    const results = [];
    for (let i = 0; i < runs; i++) results.push(await transferOnce(sender, receiver, filePath, size, timeoutMs));
    const signals = await Promise.all([sender, receiver].map((side) => side.page.evaluate(() => window.lanSignals)));
    const candidates = signals
      .flat()
      .filter((s) => s.kind === "candidate")
      .map((s) => JSON.parse(s.payload).candidate);
    const errors = [...sender.errors, ...receiver.errors];
    // Per side: whether the page had WebRTC of its own, and the host peer commands it sent (none on "lan").
    const pages = await Promise.all(
      [sender, receiver].map((side) =>
        side.page.evaluate(() => ({
          ownPeerConnection: typeof window.RTCPeerConnection === "function",
          hostCommands: (window.lanHostLog ?? []).map((entry) => entry.command),
        })),
      ),
    );
    return { sourceSha256: sha256(content), results, candidates, errors, sender: pages[0], receiver: pages[1] };
  } finally {
    await browser?.close();
    await fixtures?.close();
    await service.stop();
    await rm(work, { recursive: true, force: true });
  }
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const text = (flag, fallback) => {
    const at = process.argv.indexOf(flag);
    return at < 0 ? fallback : process.argv[at + 1];
  };
  const option = (flag, fallback) => Number(text(flag, fallback));
  runLanPair({
    size: option("--size", 200 * 1024),
    runs: option("--runs", 1),
    senderPage: text("--sender-page", "lan"),
    receiverPage: text("--receiver-page", "lan"),
  }).then(
    (outcome) => {
      process.stdout.write(`${JSON.stringify(outcome)}\n`);
      process.exit(0);
    },
    (error) => {
      process.stderr.write(`${error.stack ?? error}\n`);
      process.exit(1);
    },
  );
}
