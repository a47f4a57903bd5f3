// Runs the crypto benchmark page in Chromium and in WebKitGTK (the engine of
// the desktop host) and prints the figures and whether each primitive gave
// node:crypto's answers there. Needs a display for WebKitGTK: run it through
// bench/crypto/run.sh, which starts a private session.
//   node bench/crypto/run.mjs [--devices N] [--only chromium|webkitgtk]
import { execFileSync, spawn } from "node:child_process";
import {
  createCipheriv,
  createDecipheriv,
  createPrivateKey,
  createPublicKey,
  diffieHellman,
  hkdfSync,
  pbkdf2Sync,
  randomBytes,
} from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const webDir = path.resolve(here, "../../web");
const argument = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const devices = Number(argument("--devices", "5000"));
const only = argument("--only", "");

const browsers = [
  {
    name: "chromium",
    command: (url, profile) => [
      "/usr/bin/chromium",
      [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--no-first-run",
        `--user-data-dir=${profile}`,
        url,
      ],
    ],
  },
  {
    name: "webkitgtk",
    command: (url) => ["/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser", ["--private", url]],
  },
].filter((b) => !only || b.name === only);

// Reference values from node:crypto (OpenSSL), independent of the page's code.
const pkcs8 = (secret) =>
  createPrivateKey({
    key: Buffer.concat([Buffer.from("302e020100300506032b656e04220420", "hex"), secret]),
    format: "der",
    type: "pkcs8",
  });
const spki = (pub) =>
  createPublicKey({
    key: Buffer.concat([Buffer.from("302a300506032b656e032100", "hex"), pub]),
    format: "der",
    type: "spki",
  });
const publicOf = (secret) => createPublicKey(pkcs8(secret)).export({ format: "der", type: "spki" }).subarray(12);
const seal = (key, nonce, plain, aad) => {
  const c = createCipheriv("aes-256-gcm", key, nonce);
  if (aad) c.setAAD(aad);
  return Buffer.concat([c.update(plain), c.final(), c.getAuthTag()]);
};
const open = (key, nonce, sealed) => {
  const d = createDecipheriv("aes-256-gcm", key, nonce);
  d.setAuthTag(sealed.subarray(sealed.length - 16));
  return Buffer.concat([d.update(sealed.subarray(0, sealed.length - 16)), d.final()]);
};
const b64 = (bytes) => Buffer.from(bytes).toString("base64url");

function makeVectors() {
  const x = { secret: randomBytes(32), public: publicOf(randomBytes(32)) };
  const deviceSecret = randomBytes(32);
  const fileKey = randomBytes(32);
  const ephemeral = randomBytes(32);
  const nonce = randomBytes(12);
  const wrapKey = Buffer.from(
    hkdfSync(
      "sha256",
      diffieHellman({ privateKey: pkcs8(ephemeral), publicKey: spki(publicOf(deviceSecret)) }),
      Buffer.alloc(0),
      "vemora-file-key-v1",
      32,
    ),
  );
  const chunk = { key: randomBytes(32), prefix: randomBytes(8), index: 258, plain: randomBytes(1000) };
  const chunkNonce = Buffer.concat([chunk.prefix, Buffer.from([0, 0, 1, 2])]);
  const backupSecret = randomBytes(32),
    salt = randomBytes(16),
    backupNonce = randomBytes(12),
    password = "密码 password";
  const backupKey = pbkdf2Sync(Buffer.from(password), salt, 600_000, 32, "sha256");
  const blake3Plain = randomBytes(5000);
  const page = {
    x25519: { secret: x.secret.toString("hex"), public: x.public.toString("hex") },
    envelope: {
      deviceSecret: deviceSecret.toString("hex"),
      envelope: {
        deviceId: "dev-1",
        ephemeralPublicKey: b64(publicOf(ephemeral)),
        wrappedKey: b64(seal(wrapKey, nonce, fileKey)),
        nonce: b64(nonce),
      },
    },
    chunk: {
      key: chunk.key.toString("hex"),
      prefix: chunk.prefix.toString("hex"),
      index: chunk.index,
      plain: chunk.plain.toString("hex"),
    },
    backup: {
      password,
      secret: backupSecret.toString("hex"),
      sealed: { salt: b64(salt), nonce: b64(backupNonce), ciphertext: b64(seal(backupKey, backupNonce, backupSecret)) },
    },
    blake3: { plain: blake3Plain.toString("hex"), cut: 1234 },
  };
  const b3 = (bytes) => {
    const folder = mkdtempSync(path.join(tmpdir(), "vemora-b3-"));
    try {
      writeFileSync(path.join(folder, "f"), bytes);
      return execFileSync("b3sum", ["--no-names", path.join(folder, "f")], { encoding: "utf8" }).trim();
    } catch {
      return null;
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  };
  const expected = {
    x25519: diffieHellman({ privateKey: pkcs8(x.secret), publicKey: spki(x.public) }).toString("hex"),
    unwrap: fileKey.toString("hex"),
    chunk: seal(chunk.key, chunkNonce, chunk.plain, Buffer.from("vemora:258")).toString("hex"),
    chunkBack: chunk.plain.toString("hex"),
    backupOpened: backupSecret.toString("hex"),
    blake3Prefix: b3(blake3Plain.subarray(0, 1234)),
    blake3: b3(blake3Plain),
  };
  const verify = (checks) => {
    const verdict = {};
    for (const implementation of ["webcrypto", "script"]) {
      if (`x25519_${implementation}` in checks) {
        verdict[`X25519 (${implementation})`] = checks[`x25519_${implementation}`] === expected.x25519;
        verdict[`HKDF + AES-GCM unwrap (${implementation} X25519)`] =
          checks[`unwrap_${implementation}`] === expected.unwrap;
      }
    }
    if ("x25519Sweep" in checks)
      verdict["X25519 WebCrypto = script on 1,500 random pairs"] =
        checks.x25519Sweep === 0 || `${checks.x25519Sweep} differ`;
    verdict["AES-GCM chunk (nonce, additional data)"] =
      checks.chunk === expected.chunk && checks.chunkBack === expected.chunkBack;
    let sealedOpens = false;
    try {
      const s = checks.backupSealed;
      const key = pbkdf2Sync(Buffer.from(password), Buffer.from(s.salt, "base64url"), 600_000, 32, "sha256");
      sealedOpens = open(key, Buffer.from(s.nonce, "base64url"), Buffer.from(s.ciphertext, "base64url")).equals(
        backupSecret,
      );
    } catch {}
    verdict["PBKDF2 backup, both ways"] = checks.backupOpened === expected.backupOpened && sealedOpens;
    verdict["BLAKE3 with clone (b3sum)"] =
      expected.blake3 === null
        ? "b3sum missing"
        : checks.blake3 === expected.blake3 && checks.blake3Prefix === expected.blake3Prefix;
    return verdict;
  };
  return { page, verify };
}

async function buildPage() {
  const vitePath = createRequire(path.join(webDir, "package.json")).resolve("vite");
  const { build } = await import(pathToFileURL(vitePath).href);
  const outDir = mkdtempSync(path.join(tmpdir(), "vemora-crypto-bench-"));
  await build({
    root: here,
    base: "/",
    logLevel: "warn",
    configFile: false,
    build: { outDir, emptyOutDir: true, target: "es2022", minify: false },
  });
  return outDir;
}

const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8" };

async function runIn(browser, outDir, vectors) {
  let resolveResult;
  const result = new Promise((resolve) => (resolveResult = resolve));
  const server = createServer((request, response) => {
    const url = new URL(request.url, "http://127.0.0.1");
    if (url.pathname === "/vectors") {
      response.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(vectors.page));
    } else if (url.pathname === "/result" && request.method === "POST") {
      let body = "";
      request
        .on("data", (c) => (body += c))
        .on("end", () => {
          response.writeHead(204).end();
          resolveResult(JSON.parse(body));
        });
    } else {
      const file = url.pathname === "/" ? "index.html" : url.pathname.slice(1);
      try {
        const data = readFileSync(path.join(outDir, path.normalize(file).replace(/^(\.\.[/\\])+/, "")));
        response.writeHead(200, { "Content-Type": types[path.extname(file)] ?? "application/octet-stream" }).end(data);
      } catch {
        response.writeHead(404).end();
      }
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const url = `http://127.0.0.1:${server.address().port}/?devices=${devices}`;
  const profile = mkdtempSync(path.join(tmpdir(), "vemora-bench-profile-"));
  const [command, args] = browser.command(url, profile);
  const child = spawn(command, args, { stdio: "ignore", detached: true });
  const timeout = new Promise((resolve) =>
    setTimeout(() => resolve({ error: "no result within 10 minutes" }), 600_000),
  );
  const answer = await Promise.race([result, timeout]);
  const exited = new Promise((resolve) => child.once("exit", resolve));
  try {
    process.kill(-child.pid);
  } catch {}
  await Promise.race([exited, new Promise((resolve) => setTimeout(resolve, 5000))]);
  server.close();
  rmSync(profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  return answer;
}

const ms = (value) => (typeof value === "number" ? `${value.toFixed(1)} ms` : "-");

const outDir = await buildPage();
const vectors = makeVectors();
let failed = false;
for (const browser of browsers) {
  console.log(`\n== ${browser.name}`);
  const r = await runIn(browser, outDir, vectors);
  if (r.error) {
    console.log(`error: ${r.error}`);
    failed = true;
    continue;
  }
  console.log(r.userAgent);
  console.log(`secure context: ${r.secure}; WebCrypto X25519: ${r.checks.webcryptoX25519}`);
  for (const [name, ok] of Object.entries(vectors.verify(r.checks))) {
    console.log(`  ${ok === true ? "ok  " : "FAIL"} ${name}${ok === true || ok === false ? "" : `: ${ok}`}`);
    if (ok !== true) failed = true;
  }
  const c = r.chunks;
  console.log(
    `4 MiB chunk  encryptChunk ${ms(c.encrypt)}  WebCrypto alone ${ms(c.rawEncrypt)}  ratio ${(c.encrypt / c.rawEncrypt).toFixed(2)}`,
  );
  console.log(
    `             decryptChunk ${ms(c.decrypt)}  WebCrypto alone ${ms(c.rawDecrypt)}  ratio ${(c.decrypt / c.rawDecrypt).toFixed(2)}`,
  );
  console.log(
    `PBKDF2 600,000 iterations ${ms(r.pbkdf2.ms)}, longest page block meanwhile ${ms(r.pbkdf2.longestBlockMs)} (idle page: ${ms(r.idleLongestBlockMs)})`,
  );
  console.log(
    `one envelope's steps, µs each: ${Object.entries(r.steps)
      .map(([k, v]) => `${k} ${v.toFixed(0)}`)
      .join(", ")}`,
  );
  for (const [implementation, w] of Object.entries(r.wrap)) {
    console.log(
      `wrapFileKeyForConversation, ${devices} devices, ${implementation}: ${ms(w.ms)}, longest page block ${ms(w.longestBlockMs)}`,
    );
  }
}
rmSync(outDir, { recursive: true, force: true });
process.exit(failed ? 1 : 0);
