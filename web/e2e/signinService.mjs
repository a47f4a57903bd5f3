// Starts the local stand-in service for browser tests: a free port on
// 127.0.0.1, the demo accounts, the proof-of-work difficulty asked for and,
// when asked, the test control and a first sequence number.
import { spawn } from "node:child_process";
import path from "node:path";
import { webDir } from "./harness.mjs";

const serviceDir = path.resolve(webDir, "..", "dev-service");

export async function startStandIn({ powDifficulty = 8, testControl = false, seqBase = null } = {}) {
  const args = ["start", "--silent", "--", "--port", "0", "--pow-difficulty", String(powDifficulty)];
  if (testControl) args.push("--test-control");
  if (seqBase !== null) args.push("--seq-base", String(seqBase));
  const child = spawn("npm", args, {
    cwd: serviceDir,
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  let output = "";
  const origin = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the stand-in did not start:\n${output}`)), 60_000);
    const read = (chunk) => {
      output += chunk.toString();
      const found = /on (http:\/\/127\.0\.0\.1:\d+)\/api\/v1/.exec(output);
      if (found) {
        clearTimeout(timer);
        resolve(found[1]);
      }
    };
    child.stdout.on("data", read);
    child.stderr.on("data", read);
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`the stand-in exited with ${code}:\n${output}`));
    });
  });
  const control = async (method, route, body) => {
    const response = await fetch(`${origin}/__control${route}`, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`control ${method} ${route}: ${response.status} ${text}`);
    return text === "" ? null : JSON.parse(text);
  };
  return {
    origin,
    control,
    log: () => output,
    stop: async () => {
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.once("exit", resolve));
      // Its own process group: npm and the server below it end together.
      process.kill(-child.pid, "SIGTERM");
      await exited;
    },
  };
}
