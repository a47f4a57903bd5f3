// Kills a program's web processes the moment they appear, as a web process
// that crashes at its start (or the out-of-memory killer striking again) ends
// them: before they have told the program who they are.
//   node kill_at_start.mjs <program pid> <how many>
// Prints "watching" once it knows the processes already there (only newer ones
// are killed), then "killed <pid>" for each one it ended; ends after <how many>,
// when the program ends, or when no new one has come for two minutes (a test
// that waits for it must not hang).
import { readdirSync, readFileSync } from 'node:fs';

const root = Number(process.argv[2]);
let left = Number(process.argv[3] ?? 1);

function processes() {
  const found = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'latin1');
      const close = stat.lastIndexOf(')');
      const name = stat.slice(stat.indexOf('(') + 1, close);
      const parent = Number(stat.slice(close + 2).split(' ')[1]);
      found.set(Number(entry), { name, parent });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

function below(all, pid) {
  for (let p = pid, steps = 0; p > 1 && steps < 64; steps++) {
    if (p === root) return true;
    const entry = all.get(p);
    if (!entry) return false;
    p = entry.parent;
  }
  return false;
}

const seen = new Set();
for (const [pid, entry] of processes()) if (entry.name.startsWith('WebKitWebProces')) seen.add(pid);
console.log('watching');

let last = Date.now();
while (left > 0 && Date.now() - last < 120_000) {
  const all = processes();
  if (!all.has(root)) break;
  for (const [pid, entry] of all) {
    if (seen.has(pid) || !entry.name.startsWith('WebKitWebProces') || !below(all, pid)) continue;
    seen.add(pid);
    try {
      process.kill(pid, 'SIGKILL');
      console.log(`killed ${pid}`);
      left--;
      last = Date.now();
    } catch {
      // ended by itself first
    }
  }
}
