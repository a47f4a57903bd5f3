// Chromium ↔ Chromium throughput of direct transfer: a 64 MiB file sent
// through the local-network panel between two signed-in devices, inside a
// private network namespace (web/e2e/netns.mjs), three runs in one session.
// Prints per run the data phase (first chunk acknowledged → receiver complete)
// and the whole (accept → complete), in MiB/s by the receiver's clock.
import path from "node:path";
import { fileURLToPath } from "node:url";
import { makeLanNamespace } from "../web/e2e/netns.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const size = Number(process.env.LAN_BENCH_BYTES ?? 64 * 1024 * 1024);
const runs = Number(process.env.LAN_BENCH_RUNS ?? 3);

const namespace = await makeLanNamespace();
try {
  const { code, stdout, stderr } = await namespace.exec(process.execPath, [
    path.join(root, "web", "e2e", "lanPair.mjs"),
    "--size",
    String(size),
    "--runs",
    String(runs),
  ]);
  if (code !== 0) throw new Error(`the pair failed:\n${stderr}`);
  const outcome = JSON.parse(stdout.trim().split("\n").at(-1));
  const mib = size / 1024 / 1024;
  console.log(`direct transfer, ${mib} MiB, Chromium ↔ Chromium in a private namespace`);
  for (const [i, r] of outcome.results.entries()) {
    const ok = r.savedSha256 === outcome.sourceSha256 ? "bytes equal" : "BYTES DIFFER";
    const data = mib / (r.dataMs / 1000);
    const whole = mib / (r.totalMs / 1000);
    console.log(
      `run ${i + 1}: data ${data.toFixed(2)} MiB/s (${(r.dataMs / 1000).toFixed(2)} s), ` +
        `accept→complete ${whole.toFixed(2)} MiB/s, setup ${r.setupMs.toFixed(0)} ms, ${ok}`,
    );
  }
} finally {
  await namespace.remove();
}
