// Direct transfer between our window (the page probe: the real program with a
// script channel into its page) and Chromium, for the host test and the
// benchmark. Everything here runs inside the private network namespace of
// web/e2e/netns.mjs: the stand-in on the namespace's own loopback (so the fixed
// port the client was built for is free), the program under the session's X
// server and bus (reached through their socket files), and Chromium.
//
// Both kinds of device offer the same operations (`LanDevice` below), so one
// transfer routine serves host → Chromium, Chromium → host and Chromium →
// Chromium alike.
import { spawn, execFile } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { createWriteStream } from "node:fs";
import { mkdir, mkdtemp, readdir, readFile, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { createRequire } from "node:module";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { chromiumArgs, chromiumPath, serveFixtures, watchErrors, webDir } from "../../web/e2e/harness.mjs";
import { startStandIn } from "../../web/e2e/signinService.mjs";

const run = promisify(execFile);
// The web client's own copy: this folder has no node_modules.
const { chromium } = createRequire(path.join(webDir, "package.json"))("playwright-core");
export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");

// Host candidates with the real address instead of an mDNS name, which would
// also send multicast queries.
export const lanChromiumArgs = [...chromiumArgs, "--disable-features=WebRtcHideLocalIpsWithMdns"];

export const texts = {
  unsupported: "当前环境不支持直传或流式存储，请使用 HTTPS 和新版浏览器。",
  waitingForServer: "等待服务器连接…",
  title: "局域网传输",
  peerLeft: "对方已断开连接",
  timeout: "等待超时，请检查设备是否在前台、网络隔离或防火墙设置",
  iceFailed: "无法直连，不会自动转为服务器中转",
};

export const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Polls `check` (async, truthy ends) every `everyMs` for up to `ms`; throws `what` on timeout. */
export async function waitFor(what, check, { ms = 30_000, everyMs = 100 } = {}) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > end) throw new Error(`timed out: ${what}${last instanceof Error ? ` (${last.message})` : ""}`);
    await sleep(everyMs);
  }
}

/**
 * Records in the page, per task card (by file name), when each status first
 * showed, by the page's own clock; and the card's last meta line. Installed
 * once per page; the panel may mount later.
 */
const taskWatcher = `
  if (!window.lanSeen) {
    window.lanSeen = {};
    const note = () => {
      for (const card of document.querySelectorAll(".lan-task")) {
        const name = card.getAttribute("aria-label");
        const meta = card.querySelector(".lan-task-meta")?.textContent ?? "";
        const status = meta.split(" · ")[0];
        const seen = (window.lanSeen[name] ??= { statuses: {}, meta: "" });
        seen.meta = meta;
        if (status && !(status in seen.statuses)) seen.statuses[status] = performance.now();
      }
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  }
  return true;`;

/** The in-page script (one line per call) that answers what a panel shows. */
const panelState = `
  const dialog = [...document.querySelectorAll("[role=dialog]")].find((d) => d.textContent.includes("${texts.title}"));
  if (!dialog) return null;
  const notices = [...dialog.querySelectorAll(".ui-notice")].map((n) => n.textContent.trim());
  const devices = [...dialog.querySelectorAll(".lan-devices .ui-selection-option")].map((b) => ({
    name: b.querySelector("strong")?.textContent ?? "",
    line: b.querySelector("small")?.textContent ?? "",
    selected: b.getAttribute("aria-pressed") === "true",
  }));
  const tasks = [...dialog.querySelectorAll(".lan-task")].map((t) => ({
    name: t.getAttribute("aria-label"),
    meta: t.querySelector(".lan-task-meta")?.textContent ?? "",
    progress: t.querySelector("progress") ? Number(t.querySelector("progress").value) : null,
    buttons: [...t.querySelectorAll("button")].map((b) => b.textContent.trim()),
    error: t.querySelector(".ui-notice:not(.lan-task-saved)")?.textContent.trim() ?? "",
    saved: t.querySelector(".lan-task-saved")?.textContent.trim() ?? "",
  }));
  return { notices, devices, tasks, peerConnections: typeof RTCPeerConnection === "function" };`;

const clickTaskButton = (name, label) => `
  const card = [...document.querySelectorAll(".lan-task")].find((t) => t.getAttribute("aria-label") === ${JSON.stringify(name)});
  const button = card && [...card.querySelectorAll("button")].find((b) => b.textContent.trim() === ${JSON.stringify(label)});
  if (!button) return false;
  button.click();
  return true;`;

const selectDevice = (deviceName) => `
  const row = [...document.querySelectorAll(".lan-devices .ui-selection-option")].find(
    (b) => b.querySelector("strong")?.textContent === ${JSON.stringify(deviceName)});
  if (!row) return false;
  row.click();
  return true;`;

/** The received file of a card in the page's private folder: its size and SHA-256, newest entry of that size. */
const storedDigest = (size) => `
  const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle("vemora-lan");
  const found = [];
  for await (const [name, handle] of folder.entries()) {
    if (handle.kind !== "file") continue;
    const file = await handle.getFile();
    if (file.size === ${size}) found.push({ name, file });
  }
  if (found.length === 0) return null;
  found.sort((a, b) => Number(b.name.split("-")[0]) - Number(a.name.split("-")[0]));
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", await found[0].file.arrayBuffer()));
  return { entry: found[0].name, size: found[0].file.size, sha256: [...digest].map((b) => b.toString(16).padStart(2, "0")).join("") };`;

/**
 * Holds the page's next file write (receiving side) or file read (sending
 * side) once `bytes` have gone through, until `lanGateRelease()`: the transfer
 * stops mid-way with its progress on screen. `lanGateHeld` tells when it holds.
 */
const installGate = (kind, bytes) => `
  window.lanGateHeld = false;
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  window.lanGateRelease = () => release();
  let seen = 0;
  let done = false;
  const proto = ${kind === "write" ? "FileSystemWritableFileStream.prototype" : "Blob.prototype"};
  const method = ${kind === "write" ? '"write"' : '"arrayBuffer"'};
  const original = proto[method];
  proto[method] = async function (...args) {
    const size = ${kind === "write" ? "args[0]?.byteLength ?? args[0]?.size ?? 0" : "this.size"};
    if (!done && seen + size > ${bytes}) {
      done = true;
      window.lanGateHeld = true;
      await held;
      proto[method] = original;
    }
    seen += size;
    return original.apply(this, args);
  };
  return true;`;

/** What both kinds of device do through their page's script: hold a transfer mid-way. */
class GatedDevice {
  gate(kind, bytes) {
    return this.page(installGate(kind, bytes));
  }

  gateHeld() {
    return this.page("return window.lanGateHeld === true");
  }

  releaseGate() {
    return this.page("window.lanGateRelease?.(); return true");
  }
}

/** The page probe: our real window. */
export class HostDevice extends GatedDevice {
  constructor({ exe, home, name, log }) {
    super();
    this.name = `Linux (${name})`;
    this.kind = "host";
    this.home = home;
    this.exe = exe;
    this.log = log;
    this.queue = Promise.resolve();
    this.answers = [];
    this.window = "";
  }

  async start() {
    await Promise.all(
      ["data", "config", "cache", "tmp"].map((d) => mkdir(path.join(this.home, d), { recursive: true })),
    );
    const stderr = createWriteStream(this.log);
    this.child = spawn(this.exe, [], {
      env: {
        ...process.env,
        HOME: this.home,
        XDG_DATA_HOME: path.join(this.home, "data"),
        XDG_CACHE_HOME: path.join(this.home, "cache"),
        XDG_CONFIG_HOME: path.join(this.home, "config"),
        // The temporary folder the program is started with, to see what is left in it.
        TMPDIR: path.join(this.home, "tmp"),
        // The device name the program signs in with.
        COMPUTERNAME: this.name.slice("Linux (".length, -1),
      },
      stdio: ["pipe", "pipe", "pipe"],
    });
    this.child.stderr.pipe(stderr);
    this.exited = new Promise((resolve) => this.child.once("exit", (code, signal) => resolve({ code, signal })));
    createInterface({ input: this.child.stdout }).on("line", (line) => {
      if (!line.startsWith("PROBE ")) return;
      this.answers.shift()?.(JSON.parse(line.slice("PROBE ".length)));
    });
    try {
      this.window = await waitFor("the main window of the probe", async () => {
        if (this.child.exitCode !== null || this.child.signalCode !== null) {
          throw new Error(`the probe ended (${this.child.exitCode ?? this.child.signalCode})`);
        }
        const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--pid", String(this.child.pid)]).catch(
          () => ({ stdout: "" }),
        );
        for (const id of stdout.split("\n").filter(Boolean)) {
          const { stdout: info } = await run("xwininfo", ["-id", id]).catch(() => ({ stdout: "" }));
          if (/Width: 1280/.test(info)) return id;
        }
        return "";
      });
    } catch (error) {
      // What the probe said is gone with the test's folder: tell it here.
      const said = await readFile(this.log, "utf8").catch(() => "");
      throw new Error(
        `${error.message}; the probe's standard error: ${said.trim().split("\n").slice(-20).join(" | ")}`,
      );
    }
  }

  /** Runs an async function body in the main window's page; resolves with its JSON result. */
  page(body, { timeoutMs = 60_000 } = {}) {
    const call = this.queue.then(
      () =>
        new Promise((resolve, reject) => {
          const timer = setTimeout(
            () => reject(new Error(`the probe did not answer within ${timeoutMs} ms`)),
            timeoutMs,
          );
          this.answers.push((answer) => {
            clearTimeout(timer);
            if ("error" in answer) reject(new Error(`page: ${answer.error}`));
            else resolve(answer.ok);
          });
          this.child.stdin.write(`${body.replace(/\n/g, " ")}\n`);
        }),
    );
    // A failed call does not block the next one.
    this.queue = call.catch(() => {});
    return call;
  }

  async signIn(number, password = "vemora-demo") {
    await waitFor(
      "the sign-in page with its proof of work",
      () =>
        this.page(
          'return !!document.querySelector(".login-page form") && /已通过安全验证/.test(document.body.textContent)',
        ),
      { ms: 60_000, everyMs: 250 },
    );
    await this.page(`
      const set = (name, value) => {
        const input = document.querySelector('.login-page input[name="' + name + '"]');
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      };
      set("accountNumber", ${JSON.stringify(number)});
      set("password", ${JSON.stringify(password)});
      return true;`);
    await waitFor("the sign-in button to be enabled", () =>
      this.page(
        'const b = document.querySelector(".login-submit"); if (!b || b.disabled) return false; b.click(); return true',
      ),
    );
    await waitFor(
      "the signed-in layout",
      () => this.page('return !!document.querySelector(".conversation-panel, .conversation-row")'),
      {
        ms: 60_000,
        everyMs: 250,
      },
    );
  }

  async openPanel() {
    await waitFor("the direct-transfer button", () =>
      this.page(
        `const b = document.querySelector('button[aria-label="${texts.title}"]'); if (!b) return false; b.click(); return true`,
      ),
    );
    await waitFor("the direct-transfer panel", () => this.panel());
    await this.page(taskWatcher);
  }

  panel() {
    return this.page(panelState);
  }

  selectDevice(name) {
    return waitFor(`the device ${name} in our window`, () => this.page(selectDevice(name)));
  }

  /** Offers a file of `size` random bytes made in the page; resolves with its SHA-256. */
  async offerFile(name, size) {
    return this.page(`
      const bytes = new Uint8Array(${size});
      for (let at = 0; at < bytes.length; at += 65536) crypto.getRandomValues(bytes.subarray(at, Math.min(at + 65536, bytes.length)));
      const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
      const input = document.querySelector('.lan-panel input[type="file"]');
      const transfer = new DataTransfer();
      transfer.items.add(new File([bytes], ${JSON.stringify(name)}, { type: "application/octet-stream" }));
      input.files = transfer.files;
      input.dispatchEvent(new Event("change", { bubbles: true }));
      return [...digest].map((b) => b.toString(16).padStart(2, "0")).join("");`);
  }

  click(name, label) {
    return this.page(clickTaskButton(name, label));
  }

  seen(name) {
    return this.page(`return window.lanSeen[${JSON.stringify(name)}] ?? null`);
  }

  async received(name, size) {
    return this.page(storedDigest(size));
  }

  /** The names in the page's private folder of received files. */
  storedEntries() {
    return this.page(`
      const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle("vemora-lan", { create: true });
      const names = [];
      for await (const name of folder.keys()) names.push(name);
      return names;`);
  }

  /**
   * What a reception may leave outside the page's private file system: any
   * file with bytes in the temporary folder the program was started with or
   * in the web processes' own one, and a staged stream file anywhere in the
   * program's folders.
   */
  async leftovers() {
    const found = [];
    const walk = async (dir, every) => {
      for (const entry of await readdir(dir, { withFileTypes: true }).catch(() => [])) {
        const full = path.join(dir, entry.name);
        if (entry.isDirectory()) {
          // The stored received files are the page's to keep or remove.
          if (entry.name !== "FileSystem") await walk(full, every);
        } else if (entry.isFile() && (every || entry.name.startsWith("FileSystemWritableStream"))) {
          const info = await stat(full).catch(() => null);
          if (info && info.size > 0) found.push(`${path.relative(this.home, full)} (${info.size} bytes)`);
        }
      }
    };
    await walk(path.join(this.home, "tmp"), true);
    await walk(path.join(this.home, "data", "com.vemora.desktop", "webview-tmp"), true);
    for (const dir of ["data", "cache"]) await walk(path.join(this.home, dir), false);
    return [...new Set(found)];
  }

  async screenshot(file) {
    await run("import", ["-window", this.window, file]);
    return file;
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null) return;
    this.child.kill("SIGTERM");
    await Promise.race([this.exited, sleep(10_000)]);
    if (this.child.exitCode === null) this.child.kill("SIGKILL");
  }
}

/** One Chromium context signed in through the panel fixture (web/e2e/fixtures/lan.tsx). */
export class ChromiumDevice extends GatedDevice {
  constructor({ browser, fixturesUrl, name, work }) {
    super();
    this.browser = browser;
    this.fixturesUrl = fixturesUrl;
    this.name = `Chromium (${name})`;
    this.kind = "chromium";
    this.work = work;
    this.sent = [];
  }

  async start(number, password = "vemora-demo") {
    this.context = await this.browser.newContext({ acceptDownloads: true });
    this.p = await this.context.newPage();
    this.errors = watchErrors(this.p);
    await this.p.goto(`${this.fixturesUrl}/e2e/fixtures/lan.html`);
    await this.p.waitForFunction(() => typeof window.lanStart === "function");
    await this.p.evaluate(({ n, pw, name }) => window.lanStart(n, pw, name), {
      n: number,
      pw: password,
      name: this.name,
    });
    await this.p.getByRole("dialog", { name: texts.title }).waitFor();
    await this.page(taskWatcher);
    // The candidates the other side offered, as this page hands them on.
    await this.page(`
      window.lanRemoteCandidates = [];
      const add = RTCPeerConnection.prototype.addIceCandidate;
      RTCPeerConnection.prototype.addIceCandidate = function (candidate, ...rest) {
        if (candidate?.candidate) window.lanRemoteCandidates.push(candidate.candidate);
        return add.call(this, candidate, ...rest);
      };
      return true;`);
  }

  page(body) {
    // The same function bodies as in our window.
    return this.p.evaluate(`(async () => { ${body} })()`);
  }

  panel() {
    return this.page(panelState);
  }

  selectDevice(name) {
    return waitFor(`the device ${name} in Chromium`, () => this.page(selectDevice(name)));
  }

  async offerFile(name, size) {
    const content = randomBytes(size);
    const file = path.join(this.work, name);
    await writeFile(file, content);
    // The page reads the file from disk while it sends: it goes once the transfer ended.
    await this.p.locator('.lan-panel input[type="file"]').setInputFiles(file);
    this.sent.push(file);
    return sha256(content);
  }

  /** Holds this page's next "cancel" signals back until `releaseCancels`. */
  holdCancels() {
    return this.page("window.lanHeldCancels = []; return true");
  }

  releaseCancels() {
    return this.page(
      "const held = window.lanHeldCancels ?? []; window.lanHeldCancels = undefined; held.forEach((send) => send()); return held.length",
    );
  }

  async transferEnded() {
    for (const file of this.sent.splice(0)) await rm(file, { force: true });
  }

  click(name, label) {
    return this.page(clickTaskButton(name, label));
  }

  seen(name) {
    return this.page(`return window.lanSeen[${JSON.stringify(name)}] ?? null`);
  }

  /** Saves the received file through the panel's button and digests the download. */
  async received(name) {
    const card = this.p.getByRole("listitem", { name });
    const [download] = await Promise.all([
      this.p.waitForEvent("download"),
      card.getByRole("button", { name: "保存到本机" }).click(),
    ]);
    const saved = await readFile(await download.path());
    await download.delete().catch(() => {});
    return { name: download.suggestedFilename(), size: saved.length, sha256: sha256(saved) };
  }

  /** The candidate lines this page offered and the ones it was given. */
  candidates() {
    return this.page(`return {
      local: window.lanSignals.filter((s) => s.kind === "candidate").map((s) => JSON.parse(s.payload).candidate),
      remote: window.lanRemoteCandidates };`);
  }

  async stop() {
    await this.context?.close();
  }
}

/**
 * One file from `sender` to `receiver` through both panels: offered, accepted
 * on the receiving side, moved, and read back there. `during` runs once the
 * transfer is under way on both sides (with `gate` set: while it is held
 * mid-way). Resolves with the digests and the receiver's timings.
 */
export async function transferFile(sender, receiver, { name, size, timeoutMs = 600_000, gate = null, during = null }) {
  // A step that times out says what both panels showed.
  const explained = (step) =>
    step.catch(async (error) => {
      const shown = async (d) => {
        const state = await d.panel().catch(() => null);
        return JSON.stringify({ notices: state?.notices, tasks: state?.tasks });
      };
      throw new Error(
        `${error.message}; ${sender.name} shows ${await shown(sender)}, ${receiver.name} ${await shown(receiver)}`,
      );
    });
  await sender.selectDevice(receiver.name);
  if (gate) await gate.device.gate(gate.kind, gate.bytes);
  const sentSha256 = await sender.offerFile(name, size);
  await explained(
    waitFor(`the offer of ${name} on ${receiver.name}`, async () => {
      const state = await receiver.panel();
      return state?.tasks.some((t) => t.name === name && t.buttons.includes("接收"));
    }),
  );
  const accepted = performance.now();
  if (!(await receiver.click(name, "接收"))) throw new Error(`no accept button for ${name}`);
  let duringResult = null;
  if (gate) {
    await explained(waitFor(`${name} held mid-way`, () => gate.device.gateHeld(), { ms: 60_000, everyMs: 20 }));
    // The last acknowledged chunk reaches both panels a moment after.
    await explained(
      waitFor(`${name} under way in both panels`, async () => {
        const states = await Promise.all([sender.panel(), receiver.panel()]);
        return states.every((state) => state?.tasks.some((t) => t.name === name && t.progress > 0));
      }),
    );
    try {
      duringResult = during ? await during() : null;
    } finally {
      await gate.device.releaseGate();
    }
  } else if (during) {
    duringResult = await during();
  }
  const failedOrDone = (state) => state?.tasks.find((t) => t.name === name && /^(已完成|失败|已取消)/.test(t.meta));
  const receiverEnd = await explained(
    waitFor(`${name} to end on ${receiver.name}`, async () => failedOrDone(await receiver.panel()), {
      ms: timeoutMs,
      everyMs: 50,
    }),
  );
  const senderEnd = await explained(
    waitFor(`${name} to end on ${sender.name}`, async () => failedOrDone(await sender.panel()), {
      ms: 30_000,
      everyMs: 50,
    }),
  );
  const finished = performance.now();
  await sender.transferEnded?.();
  if (!receiverEnd.meta.startsWith("已完成") || !senderEnd.meta.startsWith("已完成")) {
    throw new Error(
      `${name} did not complete: receiver "${receiverEnd.meta}" ${receiverEnd.error}, sender "${senderEnd.meta}" ${senderEnd.error}`,
    );
  }
  const seen = await receiver.seen(name);
  const got = await receiver.received(name, size);
  const moving = seen?.statuses["传输中"];
  const done = seen?.statuses["已完成"];
  return {
    name,
    size,
    sentSha256,
    received: got,
    // By the receiver's clock: first chunk written → digest checked.
    dataMs: moving !== undefined && done !== undefined ? done - moving : null,
    // By the test's clock: accepted → both sides ended.
    totalMs: finished - accepted,
    during: duringResult,
  };
}

/** Removes every ended card (and its stored file) from a panel. */
export async function clearTasks(device) {
  for (let i = 0; i < 20; i++) {
    const state = await device.panel();
    const name = state?.tasks.find((t) => t.buttons.includes("移除记录与临时文件"))?.name;
    if (!name) return;
    await device.click(name, "移除记录与临时文件");
    await sleep(100);
  }
}

/**
 * The stand-in on `port` of the namespace's loopback, the panel fixture for
 * Chromium built against it, Chromium, and a work folder; `end()` ends all.
 */
export async function startLanWorld({ port, workPrefix = "vemora-lan-host-" }) {
  const work = await mkdtemp(path.join(tmpdir(), workPrefix));
  const world = { work, service: null, fixtures: null, browser: null, devices: [] };
  world.end = async () => {
    for (const device of world.devices.reverse()) await device.stop().catch(() => {});
    await world.browser?.close().catch(() => {});
    await world.fixtures?.close().catch(() => {});
    await world.service?.stop().catch(() => {});
    await rm(work, { recursive: true, force: true });
  };
  try {
    world.service = await startStandIn({ powDifficulty: 8, testControl: true, port });
    const previous = process.env.VITE_VEMORA_API_BASE;
    process.env.VITE_VEMORA_API_BASE = world.service.apiBase;
    try {
      world.fixtures = await serveFixtures();
    } finally {
      if (previous === undefined) delete process.env.VITE_VEMORA_API_BASE;
      else process.env.VITE_VEMORA_API_BASE = previous;
    }
    world.browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: lanChromiumArgs });
  } catch (error) {
    await world.end();
    throw error;
  }
  world.host = async (exe, name) => {
    const device = new HostDevice({
      exe,
      home: path.join(work, `home-${name}`),
      name,
      log: path.join(work, `${name}.err`),
    });
    world.devices.push(device);
    await device.start();
    return device;
  };
  world.chromium = async (name, number) => {
    const device = new ChromiumDevice({ browser: world.browser, fixturesUrl: world.fixtures.url, name, work });
    world.devices.push(device);
    await device.start(number);
    return device;
  };
  return world;
}

/** The port of a loopback stand-in's API address (http://127.0.0.1:N/api/v1), else null. */
export function loopbackPort(api) {
  const found = /^http:\/\/127\.0\.0\.1:(\d+)\/api\/v1\/*$/.exec(api ?? "");
  return found ? Number(found[1]) : null;
}
