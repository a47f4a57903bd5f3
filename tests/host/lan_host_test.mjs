// Direct transfer between our real window (the page probe) and Chromium, two
// devices of 林舟 (10001), inside a private network namespace made here:
//   1. both sign in and open the direct-transfer panel; each lists the other;
//   2. our window sends a file to Chromium and Chromium sends one to our
//      window; the bytes are equal on both sides, and our window shows the
//      progress line while the transfer is held mid-way (screenshots);
//   3. a Chromium device that vanishes mid-transfer fails the transfer in our window;
//   4. the link between the two goes away mid-transfer: both sides end it.
// Exits 77 when network namespaces cannot be made here.
//   node lan_host_test.mjs <page_probe> <service address the client was built with> [screenshot folder]
import { execFileSync } from "node:child_process";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { lanNamespaceSubnet, makeLanNamespace, runInsideNamespace } from "../../web/e2e/netns.mjs";

const [exe, api, shots = ""] = process.argv.slice(2).filter((a) => a !== "--inside");
const inside = process.argv.includes("--inside");
// A part this machine lacks: said, and a failure under CI=true (the run must
// not pass on a test that did not run), else a skip (77).
const skip = (message) => {
  console.log(`SKIP: ${message}`);
  if (process.env.CI === "true") {
    console.log("FAIL: a real-window test that cannot run fails the run under CI=true");
    process.exit(1);
  }
  process.exit(77);
};
const fail = (message) => {
  console.log(`FAIL: ${message}`);
  process.exit(1);
};

if (!inside) {
  let namespace;
  try {
    namespace = await makeLanNamespace();
  } catch (error) {
    if (!error.cannotMake) throw error;
    skip(error.message);
  }
  const code = await runInsideNamespace(namespace, import.meta.url, [exe, api, shots]);
  if (execFileSync("ip", ["netns", "list"]).toString().includes(namespace.name)) {
    console.log(`FAIL: the namespace ${namespace.name} was left behind`);
    process.exit(1);
  }
  process.exit(code);
}

const lan = await import("./lanHost.mjs");
const { waitFor, texts } = lan;
const port = lan.loopbackPort(api);
if (port === null) {
  skip(`the client was built for ${api}, not a loopback stand-in`);
}
if (shots) await mkdir(shots, { recursive: true });
const ok = (message) => console.log(`ok: ${message}`);

// The program reaches the session's X server, bus and keyring through their
// socket files; an abstract socket would not be seen from this namespace.
try {
  const owner = execFileSync("dbus-send", [
    "--session",
    "--print-reply",
    "--dest=org.freedesktop.DBus",
    "/org/freedesktop/DBus",
    "org.freedesktop.DBus.NameHasOwner",
    "string:org.freedesktop.secrets",
  ]).toString();
  if (!/boolean true/.test(owner)) fail("no Secret Service on the session bus");
} catch (error) {
  fail(
    `the session bus (${process.env.DBUS_SESSION_BUS_ADDRESS}) is not reachable from the namespace: ${error.message}`,
  );
}

const size = 2 * 1024 * 1024;
// "传输中 · 1.05 MB / 2.10 MB · 4.13 MB/s": the progress line of a running transfer.
const runningLine = /^传输中 · [\d.]+ [KMG]?B \/ 2\.10 MB · [\d.]+ [KMG]?B\/s$/;

/** The card of `name` in a panel state, or a failure. */
function card(state, name, where) {
  const found = state?.tasks.find((t) => t.name === name);
  if (!found) fail(`no card for ${name} in ${where}: ${JSON.stringify(state?.tasks)}`);
  return found;
}

/** Checks that a card shows a transfer under way, part of the way through. */
function underWay(task, where) {
  if (!runningLine.test(task.meta)) fail(`${where} shows "${task.meta}" mid-transfer`);
  if (!(task.progress > 0 && task.progress < size)) fail(`${where}'s progress bar is at ${task.progress} of ${size}`);
}

async function transferBothWays(host, peer) {
  // Our window sends; Chromium's writes are held once 1 MiB is in.
  const sent = await lan.transferFile(host, peer, {
    name: "从本机发出.bin",
    size,
    gate: { device: peer, kind: "write", bytes: 1024 * 1024 },
    during: async () => {
      const shot = shots ? await host.screenshot(path.join(shots, "lan-host-sending.png")) : null;
      return { mine: await host.panel(), theirs: await peer.panel(), shot };
    },
  });
  underWay(card(sent.during.mine, sent.name, "our window"), "our window (sending)");
  underWay(card(sent.during.theirs, sent.name, "Chromium"), "Chromium (receiving)");
  if (sent.received.sha256 !== sent.sentSha256 || sent.received.size !== size) {
    fail(`Chromium saved ${sent.received.size} bytes ${sent.received.sha256}, our window sent ${sent.sentSha256}`);
  }
  if (sent.received.name !== sent.name) fail(`Chromium saved the file as ${sent.received.name}`);
  ok(
    `our window sent 2 MiB to Chromium: the saved bytes are equal (sha256 ${sent.sentSha256.slice(0, 12)}…); mid-way it showed "${card(sent.during.mine, sent.name).meta}"`,
  );

  // Chromium sends; its reads of the file are held once 1 MiB is out.
  const got = await lan.transferFile(peer, host, {
    name: "发往本机.bin",
    size,
    gate: { device: peer, kind: "read", bytes: 1024 * 1024 },
    during: async () => {
      const shot = shots ? await host.screenshot(path.join(shots, "lan-host-receiving.png")) : null;
      return { mine: await host.panel(), theirs: await peer.panel(), shot };
    },
  });
  underWay(card(got.during.mine, got.name, "our window"), "our window (receiving)");
  underWay(card(got.during.theirs, got.name, "Chromium"), "Chromium (sending)");
  if (!got.received || got.received.sha256 !== got.sentSha256) {
    fail(`our window stored ${JSON.stringify(got.received)}, Chromium sent ${got.sentSha256}`);
  }
  const done = card(await host.panel(), got.name, "our window");
  if (!done.buttons.includes("保存到本机")) fail(`the received card offers ${JSON.stringify(done.buttons)}`);
  ok(
    `Chromium sent 2 MiB to our window: the stored bytes are equal (${got.received.entry}); mid-way it showed "${card(got.during.mine, got.name).meta}"`,
  );
  if (shots) await host.screenshot(path.join(shots, "lan-host-done.png"));
  await saveToDownloads(host, got);

  // Removing the record removes the received file from the private folder.
  await host.click(got.name, "移除记录与临时文件");
  await waitFor(
    "the received file to be removed",
    async () => !(await host.storedEntries()).includes(got.received.entry),
    {
      ms: 10_000,
    },
  );
  ok("removing the record removed the received file");
  await nothingLeft(host, "the completed reception");

  // Only addresses of the namespace were offered, by either side.
  const { local, remote } = await peer.candidates();
  if (local.length === 0 || remote.length === 0)
    fail(`candidates: Chromium offered ${local.length}, our window ${remote.length}`);
  for (const line of [...local, ...remote]) {
    const address = line.split(" ")[4];
    if (!address.startsWith(lanNamespaceSubnet)) fail(`a candidate outside the namespace: ${line}`);
  }
  ok(
    `every candidate was an address of the namespace (${local.length} from Chromium, ${remote.length} from our window)`,
  );
  if (peer.errors.length > 0) fail(`Chromium's page reported errors: ${peer.errors.join("; ")}`);
}

/**
 * "保存到本机" in our window says how the save ended: the file in the
 * download folder, byte-equal; and, with that folder full, that it failed.
 */
async function saveToDownloads(host, got) {
  const downloads = path.join(host.home, "Downloads");
  await host.click(got.name, "保存到本机");
  const saved = await waitFor("the card to say the file was saved", async () => {
    const task = card(await host.panel(), got.name, "our window");
    return task.saved !== "" ? task : null;
  });
  if (saved.saved !== `已保存到下载文件夹：${got.name}`) fail(`after saving, the card says "${saved.saved}"`);
  const bytes = await readFile(path.join(downloads, got.name));
  if (lan.sha256(bytes) !== got.sentSha256) fail(`the saved file's bytes differ from the sent ones`);
  ok(`"保存到本机" stored the file in the download folder and the card says "${saved.saved}"`);
  if (shots) await host.screenshot(path.join(shots, "lan-host-saved.png"));

  // A download folder with no room (this namespace's own small file system over it).
  execFileSync("mount", ["-t", "tmpfs", "-o", "size=1m", "tmpfs", downloads]);
  try {
    await host.click(got.name, "保存到本机");
    const refused = await waitFor("the card to say the save failed", async () => {
      const task = card(await host.panel(), got.name, "our window");
      return task.saved !== "" && !task.saved.startsWith("已保存") ? task : null;
    });
    if (refused.saved !== "保存到本机失败，请检查下载文件夹的剩余空间后重试") {
      fail(`with the download folder full, the card says "${refused.saved}"`);
    }
    const left = execFileSync("ls", ["-A", downloads]).toString().trim();
    if (left !== "") fail(`the failed save left ${left} in the download folder`);
    ok(`with the download folder full, the card says "${refused.saved}" and nothing is left there`);
    if (shots) await host.screenshot(path.join(shots, "lan-host-save-failed.png"));
  } finally {
    execFileSync("umount", [downloads]);
  }
}

/**
 * Waits until nothing of a reception is on disk outside what the
 * page keeps (no staged copy in the temporary folder, none in the program's
 * folders) and the page's private folder is empty; then looks at the private
 * folder once more, since a stream the webview finishes late could write its
 * file back.
 */
async function nothingLeft(host, what) {
  let last = null;
  await waitFor(
    `nothing of ${what} left on disk`,
    async () => {
      last = { outside: await host.leftovers(), stored: await host.storedEntries() };
      return last.outside.length === 0 && last.stored.length === 0;
    },
    { ms: 60_000, everyMs: 250 },
  ).catch((error) => fail(`${error.message}: ${JSON.stringify(last)}`));
  const stored = await host.storedEntries();
  if (stored.length > 0) fail(`after ${what}, the private folder holds ${JSON.stringify(stored)} again`);
  ok(`after ${what} and its removal, nothing of it is on disk`);
}

const ended = (task) => task && /^(失败|已取消|已完成)/.test(task.meta);

/** Our window and Chromium with a transfer of `name` held mid-way (by `gate`), from `sender` to `receiver`. */
async function heldMidWay(sender, receiver, gated, name, bytes) {
  await sender.selectDevice(receiver.name);
  await gated.gate("write", 1024 * 1024);
  await sender.offerFile(name, bytes);
  await waitFor(`the offer of ${name} on ${receiver.name}`, async () =>
    (await receiver.panel())?.tasks.some((t) => t.name === name && t.buttons.includes("接收")),
  );
  await receiver.click(name, "接收");
  await waitFor(`${name} held mid-way`, () => gated.gateHeld(), { ms: 60_000, everyMs: 20 });
}

/**
 * A reception in our window cut short by either side's "取消" while a write
 * is under way: both cards say 已取消, and once the record is removed nothing
 * of the reception is left anywhere, the private folder staying empty.
 */
async function receptionCutShort(host, peer) {
  const bytes = 4 * 1024 * 1024;
  for (const [who, canceller] of [
    ["our window", host],
    ["Chromium", peer],
  ]) {
    const name = `${who}取消.bin`;
    await heldMidWay(peer, host, host, name, bytes);
    await canceller.click(name, "取消");
    const [mine, theirs] = await waitFor(`${name} to end on both sides`, async () => {
      const both = [card(await host.panel(), name, "our window"), card(await peer.panel(), name, "Chromium")];
      return both.every(ended) ? both : null;
    });
    await host.releaseGate();
    await peer.transferEnded();
    if (!mine.meta.startsWith("已取消") || !theirs.meta.startsWith("已取消")) {
      fail(
        `after ${who} cancelled: our window "${mine.meta}" ${mine.error}, Chromium "${theirs.meta}" ${theirs.error}`,
      );
    }
    await host.click(name, "移除记录与临时文件");
    await nothingLeft(host, `a reception cancelled by ${who}`);
    await lan.clearTasks(peer);
  }
}

/**
 * Chromium cancels, and our window sees the connection close before the
 * "cancel" arrives through the service (held back in Chromium until then):
 * our window still says 已取消, receiving and sending alike.
 */
async function closedBeforeCancel(host, peer) {
  const bytes = 4 * 1024 * 1024;
  for (const [direction, sender, receiver, gated] of [
    ["receiving", peer, host, host],
    ["sending", host, peer, peer],
  ]) {
    const name = `先断开后取消-${direction}.bin`;
    await heldMidWay(sender, receiver, gated, name, bytes);
    await peer.holdCancels();
    await peer.click(name, "取消");
    await waitFor(`${name} cancelled in Chromium`, async () => ended(card(await peer.panel(), name, "Chromium")));
    // The close goes straight over the network; the word goes round through the service after it.
    const before = card(await host.panel(), name, "our window");
    const held = await peer.releaseCancels();
    if (held !== 1) fail(`Chromium held ${held} cancel signals back`);
    const mine = await waitFor(`${name} to end in our window`, async () => {
      const task = card(await host.panel(), name, "our window");
      return ended(task) ? task : null;
    });
    await gated.releaseGate();
    await sender.transferEnded?.();
    if (!mine.meta.startsWith("已取消")) {
      fail(
        `Chromium cancelled while ${direction}: our window shows "${mine.meta}" ${mine.error} (before the cancel came: "${before.meta}")`,
      );
    }
    ok(
      `Chromium's cancel that came after its connection closed (${direction}): our window shows "${mine.meta.split(" · ")[0]}"`,
    );
    await lan.clearTasks(host);
    await lan.clearTasks(peer);
  }
}

// A receiver whose sender went away says so within the 15 s the silent
// connection is given plus a few seconds to notice the silence, as Chromium
// does in its place (some 18 s); webrtcbin on its own takes about 50 s. The
// bound is generous: it tells the two apart, not how fast this machine is.
const goneWithinSeconds = 40;

/**
 * A Chromium device that goes away mid-transfer without a word (its page
 * closed), receiving and sending: our window notices the silent peer and
 * ends the transfer as failed with the other side's leaving or the short wait
 * a lost connection gets, never as a connection that could not be made.
 */
async function peerGone(host, world) {
  await peerGoneReceiving(host, world);
  await peerGoneSending(host, world);
}

async function peerGoneSending(host, world) {
  const gone = await world.chromium("lan-gone-sender", "10001");
  await waitFor(
    `our window to list ${gone.name}`,
    async () => (await host.panel())?.devices.some((d) => d.name === gone.name),
    { ms: 30_000, everyMs: 500 },
  );
  const name = "发送方离开.bin";
  await heldMidWay(gone, host, host, name, size);
  const closed = Date.now();
  await gone.p.close();
  await host.releaseGate();
  const over = await waitFor(
    `${name} to end in our window`,
    async () => (await host.panel())?.tasks.find((t) => t.name === name && ended(t)),
    { ms: 90_000, everyMs: 250 },
  );
  const seconds = ((Date.now() - closed) / 1000).toFixed(1);
  await gone.transferEnded();
  if (!over.meta.startsWith("失败") || ![texts.peerLeft, texts.timeout].includes(over.error)) {
    fail(`after the sending page went away, our window shows "${over.meta}" ${over.error} (${seconds} s)`);
  }
  if (Number(seconds) >= goneWithinSeconds) {
    fail(`after the sending page went away, our window said "${over.error}" only after ${seconds} s`);
  }
  ok(
    `when the sending Chromium page went away mid-transfer, our window failed the reception after ${seconds} s: ${over.error}`,
  );
  await nothingLeft(host, "a reception whose sender went away");
}

async function peerGoneReceiving(host, world) {
  const gone = await world.chromium("lan-gone", "10001");
  await waitFor(
    `our window to list ${gone.name}`,
    async () => (await host.panel())?.devices.some((d) => d.name === gone.name),
    {
      ms: 30_000,
      everyMs: 500,
    },
  );
  const name = "对方离开.bin";
  await host.selectDevice(gone.name);
  await gone.gate("write", 1024 * 1024);
  await host.offerFile(name, size);
  await waitFor("the offer in Chromium", async () =>
    (await gone.panel())?.tasks.some((t) => t.name === name && t.buttons.includes("接收")),
  );
  await gone.click(name, "接收");
  await waitFor(`${name} held mid-way`, () => gone.gateHeld(), { ms: 60_000, everyMs: 20 });
  await waitFor(`${name} under way in our window`, async () =>
    (await host.panel())?.tasks.some((t) => t.name === name && t.progress > 0),
  );
  const closed = Date.now();
  await gone.p.close();
  const over = await waitFor(
    `${name} to end in our window`,
    async () => (await host.panel())?.tasks.find((t) => t.name === name && ended(t)),
    { ms: 90_000, everyMs: 250 },
  );
  const seconds = ((Date.now() - closed) / 1000).toFixed(1);
  if (!over.meta.startsWith("失败") || ![texts.peerLeft, texts.timeout].includes(over.error)) {
    fail(`after the receiving page went away, our window shows "${over.meta}" ${over.error} (${seconds} s)`);
  }
  ok(
    `when the receiving Chromium page went away mid-transfer, our window failed the transfer after ${seconds} s: ${over.error}`,
  );
}

/** The namespace's link between the devices down (both ends), or back up with its route. */
function link(up) {
  for (const end of ["vl0", "vl1"]) execFileSync("ip", ["link", "set", end, up ? "up" : "down"]);
  if (up) execFileSync("ip", ["route", "replace", "default", "dev", "vl0"]);
}

/**
 * The network between the two devices goes away mid-transfer (the service
 * still answers both), our window sending and receiving: each side ends the
 * transfer, as failed on a side whose own timer or connection gave up or as
 * cancelled on a side the other's "cancel" reached first, never still under
 * way; and once our window's record is removed, nothing of the transfer is on
 * disk.
 */
async function networkGone(host, peer) {
  const bytes = 4 * 1024 * 1024;
  // A browser's connection may give up ("failed") before the 15 s it is given once disconnected.
  const endings = new Set([`失败 ${texts.timeout}`, `失败 ${texts.peerLeft}`, `失败 ${texts.iceFailed}`, "已取消"]);
  const how = (task) => (task.meta.startsWith("已取消") ? "已取消" : `${task.meta.split(" · ")[0]} ${task.error}`);
  for (const [direction, sender, receiver] of [
    ["sending", host, peer],
    ["receiving", peer, host],
  ]) {
    const name = `网络中断-${direction}.bin`;
    await heldMidWay(sender, receiver, receiver, name, bytes);
    const cut = Date.now();
    link(false);
    try {
      // The held write goes on, and its acknowledgement finds no way through.
      await receiver.releaseGate();
      const [mine, theirs] = await waitFor(
        `${name} to end on both sides with the network gone`,
        async () => {
          const both = [card(await host.panel(), name, "our window"), card(await peer.panel(), name, "Chromium")];
          return both.every(ended) ? both : null;
        },
        { ms: 90_000, everyMs: 250 },
      );
      const seconds = ((Date.now() - cut) / 1000).toFixed(1);
      if (!endings.has(how(mine)) || !endings.has(how(theirs))) {
        fail(
          `with the network gone while ${direction}: our window "${mine.meta}" ${mine.error}, Chromium "${theirs.meta}" ${theirs.error} (${seconds} s)`,
        );
      }
      ok(
        `with the network gone while ${direction}, after ${seconds} s our window shows "${how(mine)}", Chromium "${how(theirs)}"`,
      );
    } finally {
      link(true);
    }
    await sender.transferEnded?.();
    await lan.clearTasks(host);
    await nothingLeft(host, `a transfer whose network went away (${direction})`);
    await lan.clearTasks(peer);
  }
}

const world = await lan.startLanWorld({ port });
for (const signal of ["SIGTERM", "SIGINT"]) {
  process.once(signal, () => {
    console.log(`FAIL: stopped by ${signal}`);
    world.end().finally(() => process.exit(1));
  });
}
let host;
try {
  host = await world.host(exe, "lan-host");
  await host.signIn("10001");
  await host.openPanel();
  ok("our window signed in as 林舟 and opened the direct-transfer panel");
  const peer = await world.chromium("lan-peer", "10001");
  ok("Chromium signed in as another device of 林舟 with the panel open");

  const listed = await waitFor(
    "each panel to list the other device",
    async () => {
      const [mine, theirs] = await Promise.all([host.panel(), peer.panel()]);
      const sees = (state, name) => state?.devices.some((d) => d.name === name);
      return sees(mine, peer.name) && sees(theirs, host.name) ? { mine, theirs } : null;
    },
    { ms: 30_000, everyMs: 500 },
  );
  for (const [state, other] of [
    [listed.mine, peer.name],
    [listed.theirs, host.name],
  ]) {
    const names = state.devices.map((d) => d.name);
    if (names.length !== 1) fail(`a panel lists ${JSON.stringify(names)}, not only ${other}`);
    if (!/ · LINUX$/.test(state.devices[0].line)) fail(`unexpected device line ${state.devices[0].line}`);
  }
  ok(`our window lists ${peer.name}, Chromium lists ${host.name}`);
  if (shots) await host.screenshot(path.join(shots, "lan-panel.png"));

  if (listed.theirs.notices.some((n) => n === texts.unsupported)) fail("Chromium says direct transfer is unsupported");
  if (listed.mine.notices.includes(texts.waitingForServer)) fail("our window is not online");
  // The web view has no peer connection of its own; the host's stands in for it.
  if (listed.mine.peerConnections) fail("the web view has peer connections of its own: the host's are not under test");
  if (listed.mine.notices.includes(texts.unsupported)) fail("our window says direct transfer is unsupported");
  await transferBothWays(host, peer);
  await receptionCutShort(host, peer);
  await closedBeforeCancel(host, peer);
  await networkGone(host, peer);
  await peerGone(host, world);
  console.log("ok: our window and Chromium listed each other and moved the same bytes both ways");
} catch (error) {
  console.log(`FAIL: ${error.stack ?? error}`);
  process.exitCode = 1;
} finally {
  if (host) {
    const log = await readFile(host.log, "utf8").catch(() => "");
    if (shots) await writeFile(path.join(shots, "program.err"), log);
    if (process.exitCode) console.log(`program stderr (last lines):\n${log.split("\n").slice(-30).join("\n")}`);
  }
  await world.end();
}
