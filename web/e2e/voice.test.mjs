// Voice messages in Chromium against the stand-in: a fake microphone plays a
// speech file, 林舟 records in click mode, previews and sends; the service
// holds the message with its duration, and 苏晴 plays it.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { chromium } from "playwright-core";
import { buildClient, chromiumArgs, chromiumPath, serveStatic, watchErrors, webDir } from "./harness.mjs";
import { installFakeHost } from "./fakeHost.mjs";
import { signInPeer } from "./peers.mjs";
import { startStandIn } from "./signinService.mjs";

const speech = path.join(webDir, "e2e", "fixtures", "speech.wav");

let service;
let built;
let server;
let browser;
let directId;

before(async () => {
  service = await startStandIn({ powDifficulty: 8, testControl: true });
  built = await buildClient({ apiBase: service.origin });
  server = await serveStatic(built.outDir);
  browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: [
      ...chromiumArgs,
      "--use-fake-ui-for-media-stream",
      "--use-fake-device-for-media-stream",
      `--use-file-for-fake-audio-capture=${speech}`,
    ],
  });
  const state = await service.control("GET", "/state");
  const lin = state.users.find((u) => u.accountNumber === "10001");
  const su = state.users.find((u) => u.accountNumber === "10002");
  directId = state.conversations.find(
    (c) => c.kind === "DIRECT" && c.members.includes(lin.id) && c.members.includes(su.id),
  ).id;
});

after(async () => {
  await browser?.close();
  await server?.close();
  await built?.remove();
  await service?.stop();
});

async function signedIn(number) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors = watchErrors(page);
  await installFakeHost(page, { answers: { get_device_name: { json: "Linux (e2e)" } } });
  await page.goto(`${server.url}/index.html`);
  await page.getByText("已通过安全验证").waitFor();
  await page.getByLabel("号码").fill(number);
  await page.getByLabel("密码").fill("vemora-demo");
  await page.getByRole("button", { name: "继续" }).click();
  await page.locator(".conversation-panel").waitFor();
  return { context, page, errors };
}

async function openConversation(page, name) {
  await page.locator(".conversation-row", { hasText: name }).first().click();
  await page.locator(".conversation-header", { hasText: name }).waitFor();
}

test("a voice message is recorded from the microphone, previewed, sent with its duration and played by the peer", async () => {
  // 苏晴's window is open first, so the file is sealed for her device too.
  const su = await signedIn("10002");
  const lin = await signedIn("10001");
  try {
    const { page } = lin;
    await openConversation(page, "苏晴");
    await page.getByRole("button", { name: "发送语音" }).click();
    const status = page.locator(".voice-record-status");
    await status.getByText(/^\d+秒$/).waitFor();
    await page.waitForTimeout(2600);
    const level = await page.getByRole("meter", { name: "录音音量" }).evaluate((m) => m.value);
    await page.locator(".voice-session").getByRole("button", { name: "停止" }).click();
    await status.getByText("试听后发送").waitFor({ timeout: 15_000 });

    // The preview is a playable MP3 as long as the recording.
    const preview = await page.getByLabel("试听语音").evaluate(
      (audio) =>
        new Promise((resolve) => {
          const done = () => resolve({ duration: audio.duration, error: audio.error?.code ?? null });
          if (audio.readyState >= 1) done();
          else {
            audio.addEventListener("loadedmetadata", done, { once: true });
            audio.addEventListener("error", done, { once: true });
          }
        }),
    );
    assert.equal(preview.error, null);
    assert.ok(preview.duration > 2.2 && preview.duration < 5, `preview lasts ${preview.duration} s`);
    assert.ok(level > 0, "the meter showed the speech");

    await page.locator(".voice-session").getByRole("button", { name: "发送" }).click();
    await page.locator(".voice-session").waitFor({ state: "detached" });

    const peer = await signInPeer(service.origin, "10002");
    let voice;
    for (let i = 0; i < 100 && !voice; i++) {
      voice = (await peer.messages(directId)).find((m) => m.file && m.file.voiceDurationMs > 0);
      if (!voice) await new Promise((resolve) => setTimeout(resolve, 200));
    }
    assert.ok(voice, "the service holds a voice message");
    assert.match(voice.file.filename, /^语音-\d+\.mp3$/);
    assert.equal(voice.file.mime, "audio/mpeg");
    assert.ok(
      Math.abs(voice.file.voiceDurationMs - preview.duration * 1000) < 150,
      `${voice.file.voiceDurationMs} ms sent for a ${preview.duration} s recording`,
    );

    // 苏晴 plays it: downloaded, opened and decoded in her window.
    await openConversation(su.page, "林舟");
    const seconds = Math.ceil(voice.file.voiceDurationMs / 1000);
    const bubble = su.page.getByRole("button", { name: `播放语音，${seconds}秒` });
    await bubble.click();
    await su.page.getByRole("button", { name: `停止播放语音，${seconds}秒` }).waitFor({ timeout: 15_000 });
    assert.deepEqual(lin.errors, []);
    assert.deepEqual(su.errors, []);
  } finally {
    await lin.context.close();
    await su.context.close();
  }
});
