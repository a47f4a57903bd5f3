// Scrolls the real chat pane from the newest message of a 10,000-message
// conversation up to the oldest in headless Chromium, loading older pages of
// 50 at the top as the user would meet them, and reports the longest frames:
// those that only scrolled, and those in which an older page was prepended.
//   node bench/chat_scroll_bench.mjs [total]
import { launchBrowser, serveFixtures } from "../web/e2e/harness.mjs";

const total = Number(process.argv[2] ?? 10000);
const fixtures = await serveFixtures();
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(`${fixtures.url}/e2e/fixtures/chatBench.html?total=${total}`);
  await page.waitForFunction(() => window.__bench !== undefined && document.querySelector(".message-list [data-message-id]"));
  await page.waitForTimeout(500);
  const result = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const list = document.querySelector(".message-list");
        const frames = [];
        const loaf = [];
        if (PerformanceObserver.supportedEntryTypes?.includes("long-animation-frame")) {
          new PerformanceObserver((entries) => {
            for (const e of entries.getEntries()) loaf.push({ start: e.startTime, duration: e.duration });
          }).observe({ type: "long-animation-frame", buffered: false });
        }
        let last = performance.now();
        const began = last;
        const step = () => {
          const now = performance.now();
          frames.push({ start: last, end: now });
          last = now;
          if (window.__bench.first() === "1" && list.scrollTop <= 1) return finish();
          if (now - began > 240_000) return finish();
          list.dispatchEvent(new WheelEvent("wheel", { deltaY: -400, bubbles: true }));
          list.scrollTop -= 400;
          requestAnimationFrame(step);
        };
        const finish = () => {
          const commits = window.__bench.log.prependCommits;
          const hasCommit = (f) => commits.some((t) => t > f.start && t <= f.end);
          const prepend = frames.filter(hasCommit).map((f) => f.end - f.start);
          const scroll = frames.filter((f) => !hasCommit(f)).map((f) => f.end - f.start);
          const max = (xs) => (xs.length ? Math.max(...xs) : 0);
          const p = (xs, q) => (xs.length ? [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) * q)] : 0);
          resolve({
            frames: frames.length,
            loads: window.__bench.log.loads,
            rows: document.querySelectorAll(".message-list [data-message-id]").length,
            seconds: (performance.now() - began) / 1000,
            scrollMax: max(scroll),
            scrollP95: p(scroll, 0.95),
            prependMax: max(prepend),
            prependP95: p(prepend, 0.95),
            longAnimationFrames: loaf.length,
            longestAnimationFrame: max(loaf.map((e) => e.duration)),
          });
        };
        requestAnimationFrame(step);
      }),
  );
  const ms = (x) => `${x.toFixed(1)} ms`;
  console.log(`${total} messages, ${result.rows} rows drawn at the end, ${result.loads} older pages, ${result.frames} frames in ${result.seconds.toFixed(1)} s`);
  console.log(`frames that scrolled:           longest ${ms(result.scrollMax)}, 95th percentile ${ms(result.scrollP95)}`);
  console.log(`frames with a page prepended:    longest ${ms(result.prependMax)}, 95th percentile ${ms(result.prependP95)}`);
  console.log(`long animation frames (>50 ms): ${result.longAnimationFrames}, longest ${ms(result.longestAnimationFrame)}`);
  console.log(`goal: no frame above 50 ms — ${Math.max(result.scrollMax, result.prependMax) <= 50 ? "met" : "not met"}`);
} finally {
  await browser.close();
  await fixtures.close();
}
