// Prints the figures of web/e2e/fixtures/scaleFrames.ts, for the scale
// benchmark in Chromium and in the real program.
//   node bench/scaleFrames.mjs <engine> <JSON list of [label, result]>
export const scaleGoal =
  "goals: every key painted within 50 ms; no frame over 100 ms while a dialog opens or a contact is ticked; " +
  "no frame over 50 ms while the list scrolls";

const frameLimits = { "list-scroll": 50, "group-info": 100, "create-group": 100, mention: 100 };
const keyLimit = 50;

const ms = (value) => `${Math.round(value)}`;
const summary = (values) => {
  if (!values?.length) return "none";
  const sorted = [...values].sort((a, b) => a - b);
  return `longest ${ms(sorted.at(-1))} ms, median ${ms(sorted[sorted.length >> 1])} ms (${values.map(ms).join(" ")})`;
};

export function printScale(engine, steps) {
  for (const [label, r] of steps) {
    if (r.error) {
      console.log(`${engine}, ${label}: failed: ${r.error}`);
      continue;
    }
    const limit = frameLimits[r.step];
    const frameVerdict =
      limit === undefined ? "" : r.longest <= limit ? ` (≤ ${limit} ms: met)` : ` (≤ ${limit} ms: not met)`;
    console.log(
      `${engine}, ${label}: ${r.rows} rows; frames: ${r.frames} in ${r.seconds.toFixed(1)} s, longest ${r.longest.toFixed(1)} ms` +
        `${frameVerdict}, 95th percentile ${r.p95.toFixed(1)} ms, over 50 ms ${r.over50}, over 100 ms ${r.over100}` +
        `${r.timedOut ? ", TIMED OUT" : ""}`,
    );
    if (r.requests) console.log(`    requests meanwhile: ${r.requests}`);
    if (r.shownMs !== undefined) console.log(`    shown after ${ms(r.shownMs)} ms`);
    // A tick's goal is the dialog's: no frame over 100 ms.
    const keyed = r.ticks
      ? [
          ["ticks", r.ticks, 100],
          ["search keys", r.searchKeys, keyLimit],
        ]
      : r.keys
        ? [["keys", r.keys, keyLimit]]
        : [];
    for (const [name, values, bound] of keyed) {
      const worst = values.length ? Math.max(...values) : 0;
      const verdict = worst <= bound ? `≤ ${bound} ms: met` : `≤ ${bound} ms: not met`;
      console.log(`    ${name} to painted: ${summary(values)} (${verdict})`);
    }
    if (r.handledMs?.length) console.log(`    of which handling the input event: ${summary(r.handledMs)}`);
    if (r.layoutMs?.length) console.log(`    then style and layout: ${summary(r.layoutMs)} (the rest is painting)`);
    const worst = (r.worst ?? []).filter((w) => w.ms > 50);
    for (const w of worst) console.log(`    ${w.ms} ms frame at ${w.at} s${w.work ? `: ${w.work}` : ""}`);
  }
}

if (import.meta.url === `file://${process.argv[1]}`) {
  printScale(process.argv[2], JSON.parse(process.argv[3]));
  console.log(scaleGoal);
}
