// Prints the frame figures of web/e2e/fixtures/conversationFrames.ts, for the
// conversation benchmark in Chromium and in the real program.
//   node bench/conversationFrames.mjs <engine> <JSON list of [label, result]>
export const framesGoal =
  "goal: no frame over 100 ms while scrolling, none over 50 ms in the search and the idle group";

const limits = { scroll: 100, search: 50, idle: 50, "search history": 100 };

export function printFrames(engine, steps) {
  for (const [label, r] of steps) {
    if (r.error) {
      console.log(`${engine}, ${label}: failed: ${r.error}`);
      continue;
    }
    const limit = limits[r.step];
    const verdict =
      limit === undefined ? "" : r.longest <= limit ? ` (≤ ${limit} ms: met)` : ` (≤ ${limit} ms: not met)`;
    console.log(
      `${engine}, ${label}: ${r.frames} frames in ${r.seconds.toFixed(1)} s, longest ${r.longest.toFixed(1)} ms, ` +
        `95th percentile ${r.p95.toFixed(1)} ms, over 50 ms ${r.over50}, over 100 ms ${r.over100}, ` +
        `${r.rows} rows drawn${r.longScriptMs === undefined ? "" : `, scripts in frames over 50 ms ${r.longScriptMs} ms`}` +
        `${r.timedOut ? ", TIMED OUT" : ""}${verdict}`,
    );
    if (r.history) {
      console.log(
        `    from its first request to the end shown ${r.history.seconds.toFixed(2)} s ` +
          `(${r.history.sinceTyping.toFixed(2)} s from the typing), ${r.history.requests} requests`,
      );
    }
    if (r.pollFrames?.length) {
      const sorted = [...r.pollFrames].sort((a, b) => a - b);
      console.log(
        `    the frames after its ${sorted.length} poll answers: longest ${sorted.at(-1)} ms, median ${sorted[sorted.length >> 1]} ms`,
      );
    }
    const worst = (r.worst ?? []).filter((w) => w.ms > 50);
    for (const w of worst) console.log(`    ${w.ms} ms at ${w.at} s${w.work ? `: ${w.work}` : ""}`);
  }
}

if (import.meta.url === `file://${process.argv[1]}`) {
  printFrames(process.argv[2], JSON.parse(process.argv[3]));
  console.log(framesGoal);
}
