// Builds the transfer benchmark page script (web/e2e/fixtures/transferBench.ts)
// as one minified line for the real host's page probe. Prints it on standard output.
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "web");
const { build } = await import(pathToFileURL(createRequire(path.join(web, "package.json")).resolve("vite")).href);
const output = await build({
  root: web,
  configFile: false,
  logLevel: "error",
  define: { "process.env.NODE_ENV": JSON.stringify("production") },
  build: {
    write: false,
    minify: true,
    lib: { entry: path.join(web, "e2e/fixtures/transferBench.ts"), formats: ["iife"], name: "vemoraTransferBench" },
  },
});
const chunk = (Array.isArray(output) ? output[0] : output).output[0];
// A NUL inside a string literal would not survive the shell: written as its escape.
process.stdout.write(
  chunk.code
    .replace(/\n+$/, "")
    .replace(/\n/g, " ")
    .replace(/\u0000/g, "\\u0000"),
);
