// A private network namespace for direct-transfer tests: loopback, one veth
// pair with addresses of a private range and a default route, all inside the
// namespace. Nothing in it is joined to the machine's own interfaces, so no
// packet can leave; Chromium needs the default route to gather host candidates.
import { execFile, execFileSync, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const run = promisify(execFile);
export const lanNamespaceSubnet = "10.213.0.";

async function ip(...args) {
  await run("ip", args);
}

/**
 * Makes the namespace, or throws an error whose `cannotMake` is set when this
 * machine does not let us (not root, no `ip`, no namespace support).
 */
export async function makeLanNamespace() {
  const name = `vemora-lan-${process.pid}-${randomBytes(3).toString("hex")}`;
  try {
    await ip("netns", "add", name);
  } catch (error) {
    const reason = new Error(`network namespaces cannot be made here: ${String(error.stderr || error.message).trim()}`);
    reason.cannotMake = true;
    throw reason;
  }
  const remove = async () => {
    await run("ip", ["netns", "del", name]).catch(() => {});
  };
  try {
    await run("ip", ["netns", "exec", name, "sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1"]).catch(() => {});
    await run("ip", ["netns", "exec", name, "sysctl", "-qw", "net.ipv6.conf.default.disable_ipv6=1"]).catch(() => {});
    await ip("-n", name, "link", "set", "lo", "up");
    await ip("-n", name, "link", "add", "vl0", "type", "veth", "peer", "name", "vl1");
    await ip("-n", name, "addr", "add", `${lanNamespaceSubnet}1/24`, "dev", "vl0");
    await ip("-n", name, "addr", "add", `${lanNamespaceSubnet}2/24`, "dev", "vl1");
    await ip("-n", name, "link", "set", "vl0", "up");
    await ip("-n", name, "link", "set", "vl1", "up");
    await ip("-n", name, "route", "add", "default", "dev", "vl0");
  } catch (error) {
    await remove();
    throw error;
  }
  return {
    name,
    remove,
    /** Runs a command inside the namespace; resolves with its output once it exits. */
    exec(command, args, { timeoutMs = 600_000, onOutput } = {}) {
      return new Promise((resolve, reject) => {
        const child = spawn("ip", ["netns", "exec", name, command, ...args], { stdio: ["ignore", "pipe", "pipe"] });
        let stdout = "";
        let stderr = "";
        child.stdout.on("data", (chunk) => {
          stdout += chunk;
          onOutput?.(chunk.toString());
        });
        child.stderr.on("data", (chunk) => {
          stderr += chunk;
          onOutput?.(chunk.toString());
        });
        const timer = setTimeout(() => child.kill("SIGTERM"), timeoutMs);
        child.once("error", reject);
        child.once("exit", (code, signal) => {
          clearTimeout(timer);
          resolve({ code, signal, stdout, stderr });
        });
      });
    },
  };
}

/**
 * Runs the script at `scriptUrl` again inside `namespace`, as
 * `<script> --inside ...args` with its output passed through, and removes the
 * namespace afterwards, also when this process ends early. Stopped from
 * outside (a time limit), the inner run is stopped first so it can end its
 * programs. Resolves with the inner run's exit code.
 */
export async function runInsideNamespace(namespace, scriptUrl, args) {
  process.once("exit", () => {
    try {
      execFileSync("ip", ["netns", "del", namespace.name], { stdio: "ignore" });
    } catch {
      // Already gone.
    }
  });
  const child = spawn(
    "ip",
    ["netns", "exec", namespace.name, process.execPath, fileURLToPath(scriptUrl), "--inside", ...args],
    { stdio: "inherit" },
  );
  for (const signal of ["SIGTERM", "SIGINT"]) process.once(signal, () => child.kill(signal));
  const code = await new Promise((resolve) => child.once("exit", (c, signal) => resolve(c ?? (signal ? 1 : 0))));
  await namespace.remove();
  return code;
}
