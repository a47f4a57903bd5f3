// Direct-transfer throughput of our window (the page probe, whose peer
// connection is the host's) against Chromium ↔ Chromium, in one private
// network namespace and one run: the stand-in, our window and two Chromium
// devices of one user. Each round sends a 64 MiB file host → Chromium,
// Chromium → host, Chromium A → B and B → A; prints per transfer the data
// phase (receiver: first chunk written → digest checked) and accept →
// complete in MiB/s, then per direction the medians and the ratio host ÷
// Chromium. Needs a desktop session (Xvfb, bus) and root for the namespace:
//   bash scripts/with-session.sh node bench/lan_host_bench.mjs [page_probe]
// LAN_BENCH_BYTES (default 64 MiB) and LAN_BENCH_RUNS (default 3) change the size and the rounds.
import path from "node:path";
import { fileURLToPath } from "node:url";
import { makeLanNamespace, runInsideNamespace } from "../web/e2e/netns.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const args = process.argv.slice(2).filter((a) => a !== "--inside");
const exe = path.resolve(args[0] ?? path.join(root, "build", "tests", "host", "page_probe"));
const api = process.env.VEMORA_API_BASE ?? "http://127.0.0.1:47800/api/v1";
const size = Number(process.env.LAN_BENCH_BYTES ?? 64 * 1024 * 1024);
const runs = Number(process.env.LAN_BENCH_RUNS ?? 3);

if (!process.argv.includes("--inside")) {
  const namespace = await makeLanNamespace();
  const code = await runInsideNamespace(namespace, import.meta.url, [exe]);
  process.exit(code);
}

const lan = await import("../tests/host/lanHost.mjs");
const port = lan.loopbackPort(api);
if (port === null) throw new Error(`the client was built for ${api}, not a loopback stand-in`);
const mib = size / 1024 / 1024;
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const world = await lan.startLanWorld({ port, workPrefix: "vemora-lan-bench-" });
let status = 0;
try {
  const host = await world.host(exe, "lan-host");
  await host.signIn("10001");
  await host.openPanel();
  const a = await world.chromium("lan-a", "10001");
  const b = await world.chromium("lan-b", "10001");
  await lan.waitFor(
    "every device to list the others",
    async () => {
      const states = await Promise.all([host, a, b].map((d) => d.panel()));
      return states.every((s) => s?.devices.length === 2);
    },
    { ms: 30_000, everyMs: 500 },
  );
  const pairs = {
    "host → Chromium": [host, a],
    "Chromium → host": [a, host],
    "Chromium A → B": [a, b],
    "Chromium B → A": [b, a],
  };
  const figures = Object.fromEntries(Object.keys(pairs).map((k) => [k, { data: [], whole: [] }]));
  console.log(`direct transfer, ${mib} MiB, ${runs} rounds, one private namespace, MiB/s`);
  for (let round = 1; round <= runs; round++) {
    for (const [label, [sender, receiver]] of Object.entries(pairs)) {
      const name = `bench-${round}-${label.replace(/[^A-Za-z]+/g, "-")}.bin`;
      const r = await lan.transferFile(sender, receiver, { name, size });
      const equal = r.received?.sha256 === r.sentSha256;
      if (!equal) status = 1;
      const data = mib / (r.dataMs / 1000);
      const whole = mib / (r.totalMs / 1000);
      figures[label].data.push(data);
      figures[label].whole.push(whole);
      console.log(
        `round ${round} ${label.padEnd(16)} data ${data.toFixed(2).padStart(6)} (${(r.dataMs / 1000).toFixed(2)} s), ` +
          `accept→complete ${whole.toFixed(2).padStart(6)}, ${equal ? "bytes equal" : "BYTES DIFFER"}`,
      );
      await lan.clearTasks(sender);
      await lan.clearTasks(receiver);
    }
  }
  console.log("medians (data / accept→complete) and ratio host ÷ Chromium ↔ Chromium (goal ≥ 0.5):");
  for (const [hostLabel, baseLabel] of [
    ["host → Chromium", "Chromium A → B"],
    ["Chromium → host", "Chromium B → A"],
  ]) {
    const h = figures[hostLabel];
    const c = figures[baseLabel];
    const ratio = median(h.data) / median(c.data);
    console.log(
      `${hostLabel}: ${median(h.data).toFixed(2)} / ${median(h.whole).toFixed(2)}; ` +
        `${baseLabel}: ${median(c.data).toFixed(2)} / ${median(c.whole).toFixed(2)}; ` +
        `ratio ${ratio.toFixed(2)}× (accept→complete ${(median(h.whole) / median(c.whole)).toFixed(2)}×)`,
    );
  }
} catch (error) {
  console.error(error.stack ?? error);
  status = 1;
} finally {
  await world.end();
}
process.exit(status);
