// Command line: npm start -- [--port N] [--seed demo|none] [--pow-difficulty N]
//                            [--seq-base N] [--test-control]
import { startService } from "./service.ts";

function usage(message: string): never {
  console.error(`dev-service: ${message}`);
  console.error(
    "usage: npm start -- [--port N] [--seed demo|none] [--pow-difficulty N] [--seq-base N] [--test-control]",
  );
  process.exit(2);
}

function parseArgs(argv: string[]) {
  const args = { port: 47800, seed: "demo", powDifficulty: 16, seqBase: 0n, testControl: false };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i]!;
    const [name, inline] = arg.includes("=")
      ? [arg.slice(0, arg.indexOf("=")), arg.slice(arg.indexOf("=") + 1)]
      : [arg, undefined];
    const value = () => inline ?? argv[++i] ?? usage(`${name} needs a value`);
    switch (name) {
      case "--port": {
        const port = Number(value());
        if (!Number.isInteger(port) || port < 0 || port > 65535) usage("bad --port");
        args.port = port;
        break;
      }
      case "--seed":
        args.seed = value();
        break;
      case "--pow-difficulty": {
        const d = Number(value());
        if (!Number.isInteger(d) || d < 0 || d > 32) usage("--pow-difficulty must be 0..32");
        args.powDifficulty = d;
        break;
      }
      case "--seq-base": {
        const text = value();
        // Seqs travel as uint64 on the realtime connection: leave room below 2^64.
        if (!/^(0|[1-9][0-9]{0,19})$/.test(text) || BigInt(text) > 2n ** 64n - 2n ** 32n) {
          usage("--seq-base must be an integer from 0 to 2^64 - 2^32");
        }
        args.seqBase = BigInt(text);
        break;
      }
      case "--test-control":
        args.testControl = true;
        break;
      case "--help":
        return usage("help");
      default:
        usage(`unknown option ${arg}`);
    }
  }
  return args;
}

const args = parseArgs(process.argv.slice(2));
let service;
try {
  service = await startService({ ...args, onLog: (line) => console.error(`dev-service: ${line}`) });
} catch (err) {
  console.error(`dev-service: cannot start: ${err instanceof Error ? err.message : String(err)}`);
  process.exit(1);
}
console.log(`Vemora stand-in service on ${service.baseUrl} (WebSocket ${service.baseUrl.replace("http", "ws")}/ws)`);
console.log(
  `seed "${service.seed.name}", proof-of-work difficulty ${args.powDifficulty}, seq base ${args.seqBase}${args.testControl ? ", test control at /__control" : ""}`,
);
if (service.seed.accounts.length > 0) {
  console.log("demo accounts (number / password / name):");
  for (const a of service.seed.accounts) console.log(`  ${a.accountNumber} / ${a.password} / ${a.displayName}`);
  for (const note of service.seed.notes) console.log(`  ${note}`);
}
const stop = () => {
  void service.close().then(() => process.exit(0));
};
process.on("SIGINT", stop);
process.on("SIGTERM", stop);
