// The sign-in page's first paint in Chromium: the client served from loopback
// as the host serves it, opened RUNS (15) times in fresh contexts, with the
// first contentful paint and the moment its form is drawn taken from the page;
// BENCH_BEFORE_DIR=<an older build of the client> joins the rotation, so two
// builds are measured side by side. The service is the stand-in on its usual
// port (the address a client is built with by default), in a network
// namespace of one's own:
//   unshare -n bash -c 'ip link set lo up && node bench/startup_page_bench.mjs'
import { launchBrowser, buildClient, serveStatic } from "../web/e2e/harness.mjs";
import { installFakeHost } from "../web/e2e/fakeHost.mjs";
import { startStandIn } from "../web/e2e/signinService.mjs";

const runs = Number(process.env.RUNS ?? 15);
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const m = sorted.length >> 1;
  return sorted.length % 2 ? sorted[m] : (sorted[m - 1] + sorted[m]) / 2;
};

const service = await startStandIn({ powDifficulty: 8, port: 47800 });
const built = await buildClient({ apiBase: service.apiBase });
const clients = [{ name: "this build", server: await serveStatic(built.outDir) }];
if (process.env.BENCH_BEFORE_DIR)
  clients.push({ name: "before", server: await serveStatic(process.env.BENCH_BEFORE_DIR) });
const browser = await launchBrowser();
try {
  const results = new Map(clients.map((c) => [c.name, { paint: [], form: [] }]));
  const once = async (client) => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    await installFakeHost(page, { answers: { get_device_name: { json: "Linux (bench)" } } });
    await page.goto(`${client.server.url}/index.html`);
    await page.locator(".login-page form button[type=submit]").waitFor();
    const times = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const form = performance.now();
          const read = () => {
            const paint = performance.getEntriesByName("first-contentful-paint")[0];
            if (paint) resolve({ paint: paint.startTime, form });
            else requestAnimationFrame(read);
          };
          read();
        }),
    );
    await context.close();
    return times;
  };
  for (const client of clients) await once(client); // warm-up
  for (let run = 0; run < runs; run += 1) {
    for (const client of run % 2 ? [...clients].reverse() : clients) {
      const { paint, form } = await once(client);
      results.get(client.name).paint.push(paint);
      results.get(client.name).form.push(form);
    }
  }
  for (const [name, { paint, form }] of results) {
    console.log(
      `Chromium, ${name}: first contentful paint median ${median(paint).toFixed(1)} ms ` +
        `(${Math.min(...paint).toFixed(1)}–${Math.max(...paint).toFixed(1)}), sign-in form seen by the driver at ${median(form).toFixed(1)} ms, ${runs} runs`,
    );
  }
  if (clients.length === 2) {
    const ratio = median(results.get("this build").paint) / median(results.get("before").paint);
    console.log(`first contentful paint, this build / before: ${ratio.toFixed(2)}`);
  }
} finally {
  await browser.close();
  for (const client of clients) await client.server.close();
  await built.remove();
  await service.stop();
}
