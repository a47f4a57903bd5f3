// Shared pieces of the browser tests: the built client on a loopback static
// server, a Vite server for fixture pages, Debian's Chromium driven through
// playwright-core, and a fake host bridge injected into every page.
import { after, before } from "node:test";
import { createServer as createHttpServer } from "node:http";
import { mkdtemp, readdir, readFile, rm, stat } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { build } from "vite";

export const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
export const resultsDir = path.join(webDir, "test-results");

export const chromiumPath = process.env.CHROMIUM_PATH || "/usr/bin/chromium";
export const chromiumArgs = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-quic",
];

/** The page's policy as the host sends it, less the host's own origins. */
export const contentSecurityPolicy = [
  "default-src 'self'",
  "script-src 'self' data:",
  "script-src-elem 'self'",
  "worker-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data: blob: http: https:",
  "media-src 'self' blob: http: https:",
  "connect-src 'self' http: https: ws: wss:",
].join("; ");

export async function launchBrowser() {
  return chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });
}

const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".ico": "image/x-icon",
  ".jpg": "image/jpeg",
  ".png": "image/png",
  ".svg": "image/svg+xml",
};

/**
 * Builds the client into a temporary folder; returns the folder and a removal.
 * `apiBase` is the service address the client is built with; by default the
 * page's own origin, so pages that never sign in make no request elsewhere.
 */
export async function buildClient({ apiBase = "/api/v1" } = {}) {
  const outDir = await mkdtemp(path.join(tmpdir(), "vemora-web-e2e-"));
  const previous = process.env.VITE_VEMORA_API_BASE;
  process.env.VITE_VEMORA_API_BASE = apiBase;
  try {
    await build({ root: webDir, logLevel: "error", build: { outDir, emptyOutDir: true } });
  } finally {
    if (previous === undefined) delete process.env.VITE_VEMORA_API_BASE;
    else process.env.VITE_VEMORA_API_BASE = previous;
  }
  return { outDir, remove: () => rm(outDir, { recursive: true, force: true }) };
}

/**
 * Serves `dir` on 127.0.0.1 at a free port the way the host serves its
 * assets: any path without a file of its own gets index.html, and pages carry
 * the content-security policy.
 */
export async function serveStatic(dir) {
  const server = createHttpServer(async (request, response) => {
    const url = new URL(request.url ?? "/", "http://127.0.0.1");
    let relative = decodeURIComponent(url.pathname).replace(/^\/+/, "");
    if (relative === "" || relative.split("/").includes("..")) relative = "index.html";
    let file = path.join(dir, relative);
    try {
      if (!(await stat(file)).isFile()) throw new Error("not a file");
    } catch {
      file = path.join(dir, "index.html");
    }
    const body = await readFile(file);
    const type = contentTypes[path.extname(file)] ?? "application/octet-stream";
    const headers = { "Content-Type": type, "Cache-Control": "no-store" };
    if (file.endsWith(".html")) headers["Content-Security-Policy"] = contentSecurityPolicy;
    response.writeHead(200, headers);
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((resolve) => server.close(resolve)) };
}

/**
 * Builds the fixture pages of e2e/fixtures/ (they import components straight
 * from src/) and serves them like the client: /e2e/fixtures/<name>.html.
 */
export async function serveFixtures() {
  const outDir = await mkdtemp(path.join(tmpdir(), "vemora-web-fixtures-"));
  const fixtureDir = path.join(webDir, "e2e", "fixtures");
  const pages = (await readdir(fixtureDir)).filter((name) => name.endsWith(".html"));
  const input = Object.fromEntries(pages.map((name) => [name.replace(/\.html$/, ""), path.join(fixtureDir, name)]));
  await build({
    root: webDir,
    logLevel: "error",
    build: { outDir, emptyOutDir: true, minify: false, rollupOptions: { input } },
  });
  const server = await serveStatic(outDir);
  return {
    url: server.url,
    close: async () => {
      await server.close();
      await rm(outDir, { recursive: true, force: true });
    },
  };
}

/**
 * For a test file on the fixture pages: before its tests, the fixtures served
 * (serveFixtures) and a browser, then `ready()` for the file's own setup;
 * after them, both ended again. The returned object holds `fixtures` and
 * `browser` once the tests run.
 */
export function fixtureBrowser({ ready = async () => {} } = {}) {
  const env = { fixtures: null, browser: null };
  before(async () => {
    env.fixtures = await serveFixtures();
    env.browser = await launchBrowser();
    await ready();
  });
  after(async () => {
    await env.browser?.close();
    await env.fixtures?.close();
  });
  return env;
}

/**
 * For a test file on the built client (no service behind it): before its
 * tests, the client built and served and a browser, then `ready()`; after
 * them, all of it ended again. The returned object holds `built`, `server`
 * and `browser` once the tests run.
 */
export function clientBrowser({ ready = async () => {} } = {}) {
  const env = { built: null, server: null, browser: null };
  before(async () => {
    env.built = await buildClient();
    env.server = await serveStatic(env.built.outDir);
    env.browser = await launchBrowser();
    await ready();
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
    await env.built?.remove();
  });
  return env;
}

/**
 * Collects page errors and console errors (CSP violations included) so a test
 * can assert there were none. Failed loads of resources (the service is not
 * running in these tests) are kept apart in `errors.network`.
 */
export function watchErrors(page) {
  const errors = [];
  Object.defineProperty(errors, "network", { value: [], enumerable: false });
  page.on("pageerror", (error) => errors.push(`pageerror: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() !== "error") return;
    const text = message.text();
    if (text.startsWith("Failed to load resource")) errors.network.push(text);
    else errors.push(`console: ${text}`);
  });
  return errors;
}
