// Direct transfer in Chromium. The pair runs inside a private network
// namespace made here (netns.mjs): Chromium gathers host candidates only on a
// non-loopback interface with a default route, and inside the namespace no
// packet can leave the machine.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { launchBrowser, serveFixtures, watchErrors, webDir } from "./harness.mjs";
import { lanNamespaceSubnet, makeLanNamespace } from "./netns.mjs";

let namespace = null;
let skipReason = false;
try {
  namespace = await makeLanNamespace();
} catch (error) {
  if (!error.cannotMake) throw error;
  skipReason = error.message;
}
if (namespace) {
  // A crash of this file must not leave the namespace behind.
  process.once("exit", () => {
    try {
      execFileSync("ip", ["netns", "del", namespace.name], { stdio: "ignore" });
    } catch {
      // Already gone.
    }
  });
}

after(async () => {
  if (!namespace) return;
  await namespace.remove();
  const left = execFileSync("ip", ["netns", "list"]).toString();
  assert.ok(!left.includes(namespace.name), `namespace ${namespace.name} left behind`);
});

/** Runs one transfer between two pages in the namespace; checks the saved bytes and the candidates. */
async function transferBetween({ size, senderPage = "lan", receiverPage = "lan" }) {
  const { code, stdout, stderr } = await namespace.exec(process.execPath, [
    path.join(webDir, "e2e", "lanPair.mjs"),
    "--size",
    String(size),
    "--sender-page",
    senderPage,
    "--receiver-page",
    receiverPage,
  ]);
  assert.equal(code, 0, `the pair failed:\n${stderr}`);
  const outcome = JSON.parse(stdout.trim().split("\n").at(-1));
  assert.deepEqual(outcome.errors, []);
  const [result] = outcome.results;
  assert.equal(result.savedName, "payload.bin");
  assert.equal(result.savedSize, size);
  assert.equal(result.savedSha256, outcome.sourceSha256);
  assert.equal(result.senderFailures, 0);
  // Only real host addresses of the namespace were offered: no mDNS names, nothing from outside.
  assert.ok(outcome.candidates.length > 0, "no candidates were signalled");
  for (const candidate of outcome.candidates) {
    const address = candidate.split(" ")[4];
    assert.ok(address.startsWith(lanNamespaceSubnet), `candidate outside the namespace: ${candidate}`);
  }
  return outcome;
}

const count = (commands, name) => commands.filter((command) => command === name).length;
const chunks = (size) => Math.ceil(size / 65_536);

test(
  "two devices of one user send a 200 KiB file directly and the saved bytes are equal",
  { skip: skipReason },
  async () => {
    await transferBetween({ size: 200 * 1024 });
  },
);

// A window without WebRTC of its own (as the desktop's) on the host's peer
// commands; here the "host" runs them on Chromium's stack, so the other side
// is a plain browser peer on the wire.
test("a window on the host's peer connections receives a file from a browser peer", { skip: skipReason }, async () => {
  const size = 200 * 1024 + 123;
  const { sender, receiver } = await transferBetween({ size, receiverPage: "lanHostPeer" });
  assert.equal(sender.ownPeerConnection, true);
  assert.equal(receiver.ownPeerConnection, false);
  // Every chunk was announced and fetched from the host, and every ack went back as text.
  assert.equal(count(receiver.hostCommands, "lan_channel_receive"), chunks(size));
  assert.ok(count(receiver.hostCommands, "lan_channel_send_text") >= chunks(size) + 1);
  assert.equal(count(receiver.hostCommands, "lan_peer_close"), 1);
});

test("a window on the host's peer connections sends a file to a browser peer", { skip: skipReason }, async () => {
  const size = 200 * 1024 + 123;
  const { sender, receiver } = await transferBetween({ size, senderPage: "lanHostPeer" });
  assert.equal(sender.ownPeerConnection, false);
  assert.equal(receiver.ownPeerConnection, true);
  assert.equal(count(sender.hostCommands, "lan_channel_send_bytes"), chunks(size));
  assert.equal(count(sender.hostCommands, "lan_peer_close"), 1);
});

test("a window without peer connections shows that direct transfer is not available", async () => {
  const fixtures = await serveFixtures();
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    const errors = watchErrors(page);
    await page.addInitScript(() => {
      delete window.RTCPeerConnection;
    });
    await page.goto(`${fixtures.url}/e2e/fixtures/lan.html`);
    await page.waitForFunction(() => typeof window.lanMountOffline === "function");
    await page.evaluate(() => window.lanMountOffline());
    const dialog = page.getByRole("dialog", { name: "局域网传输" });
    await dialog.getByText("当前环境不支持直传或流式存储，请使用 HTTPS 和新版浏览器。").waitFor();
    await dialog.getByText("等待服务器连接…").waitFor();
    assert.equal(await dialog.getByRole("button", { name: /选择文件/ }).isDisabled(), true);
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
    await fixtures.close();
  }
});
