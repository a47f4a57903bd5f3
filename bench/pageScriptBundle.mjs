// Builds a benchmark page script (a module of web/e2e/fixtures) as one
// minified line for pages that can only be handed a script body (the real
// host through the page probe). Prints it on standard output.
//   node bench/pageScriptBundle.mjs <fixture file, relative to web/> <global name>
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const [entry, name] = process.argv.slice(2);
if (!entry || !name) {
  console.error("usage: node bench/pageScriptBundle.mjs <fixture file, relative to web/> <global name>");
  process.exit(2);
}
const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "web");
// Vite is the web client's own; bench/ has no packages of its own.
const { build } = await import(pathToFileURL(createRequire(path.join(web, "package.json")).resolve("vite")).href);
const output = await build({
  root: web,
  configFile: false,
  logLevel: "error",
  // A page has no `process`: the libraries' build-mode checks are settled here.
  define: { "process.env.NODE_ENV": JSON.stringify("production") },
  build: {
    write: false,
    minify: true,
    lib: { entry: path.join(web, entry), formats: ["iife"], name },
  },
});
const chunk = (Array.isArray(output) ? output[0] : output).output[0];
// One line, and no NUL characters (a shell variable cannot hold them). Minified
// code keeps a line break only inside a template literal, where its escape
// stands for the same character.
process.stdout.write(
  chunk.code
    .replace(/\n+$/, "")
    .replace(/\n/g, "\\n")
    .replace(/\u0000/g, "\\u0000"),
);
