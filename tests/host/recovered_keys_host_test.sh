#!/usr/bin/env bash
# The secrets recovered from the user's other devices in the real window: the
# program signs in and recovers another device's secret from its backup (its
# key database already holding a secret as an earlier version kept it, under a
# key object of the database); a copy of only the web view's folder
# (webview/) in a fresh profile whose keyring is another one gives neither
# secret to anybody, while the original profile, with its keyring, still reads
# both after a restart.
# "Reads" is what anyone running the program on that folder can do: open the
# page's key database and unseal whatever it holds, key objects and sealed
# keys alike (the latter through this program's host).
#   recovered_keys_host_test.sh <page_probe> <service address the client was built with>
set -uo pipefail
exe=$1 api=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
require_stand_in "$api"

tmp=$(mktemp -d /tmp/vemora-recovered-keys.XXXXXX)
service_pid="" PROBE_PID="" copy_bus_pid=""
stop_probe() {
  [ -n "$PROBE_PID" ] || return 0
  kill "$PROBE_PID" 2>/dev/null
  wait "$PROBE_PID" 2>/dev/null
  PROBE_PID=""
}
cleanup() {
  stop_probe
  [ -n "$copy_bus_pid" ] && kill "$copy_bus_pid" 2>/dev/null
  end_host_test
}
trap cleanup EXIT

start_stand_in || die "the stand-in did not start: $(cat "$tmp/service.log")"

# Another device of 10001 with a key backup under the sign-in password, as a
# device of the account makes it; prints its id and its secret (base64url).
read -r other_id other_secret <<<"$(node --input-type=module -e '
  import { createCipheriv, generateKeyPairSync, pbkdf2Sync, randomBytes } from "node:crypto";
  const { signInPeer } = await import(process.argv[1] + "/web/e2e/peers.mjs");
  const peer = await signInPeer(process.argv[2], "10001");
  const { privateKey, publicKey } = generateKeyPairSync("x25519");
  const secret = Buffer.from(privateKey.export({ format: "jwk" }).d, "base64url");
  const salt = randomBytes(16), nonce = randomBytes(12);
  const cipher = createCipheriv("aes-256-gcm", pbkdf2Sync("vemora-demo", salt, 600000, 32, "sha256"), nonce);
  const ciphertext = Buffer.concat([cipher.update(secret), cipher.final(), cipher.getAuthTag()]);
  const b = (x) => x.toString("base64url");
  await peer.request("PUT", "/devices/key", { publicKey: publicKey.export({ format: "jwk" }).x });
  await peer.request("PUT", "/devices/key-backup", { version: 1, salt: b(salt), nonce: b(nonce), ciphertext: b(ciphertext) });
  process.stdout.write(peer.deviceId + " " + b(secret));' "$host_root" "http://127.0.0.1:$port")"
[ -n "$other_secret" ] || die "the other device and its backup could not be made"

# Every recovered secret the page's key database gives, as [[device id, secret], ...].
read -r -d '' read_secrets_js <<'EOF'
const request = (r) => new Promise((resolve, reject) => { r.onsuccess = () => resolve(r.result); r.onerror = () => reject(r.error); });
const database = await request(indexedDB.open("vemora-identity"));
if (!database.objectStoreNames.contains("keys")) { database.close(); return []; }
const store = database.transaction("keys").objectStore("keys");
const [names, values] = await Promise.all([request(store.getAllKeys()), request(store.getAll())]);
database.close();
const unseal = async (bytes) => {
  if (window.__vemoraBridge) return window.__vemoraBridge.call("unprotect_wrapping_key", "application/octet-stream", {}, bytes);
  const response = await fetch("vemora-ipc://app/unprotect_wrapping_key", { method: "POST", headers: { "Content-Type": "application/octet-stream" }, body: bytes });
  return { kind: response.headers.get("x-vemora-answer"), text: await response.text() };
};
const fromBase64Url = (text) => Uint8Array.from(atob(text.replace(/-/g, "+").replace(/_/g, "/")), (c) => c.charCodeAt(0));
const toBase64Url = (bytes) => btoa(String.fromCharCode(...bytes)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
const keys = [];
for (const value of values) {
  if (value && typeof value === "object" && "algorithm" in value) keys.push(value);
  if (!(value instanceof Uint8Array)) continue;
  const answer = await unseal(value).catch(() => null);
  const text = answer && answer.kind === "json" ? JSON.parse(answer.text) : null;
  if (typeof text === "string") keys.push(await crypto.subtle.importKey("raw", fromBase64Url(text), "AES-GCM", false, ["decrypt"]));
}
const found = [];
for (let i = 0; i < names.length; i += 1) {
  const name = String(names[i]), entry = values[i];
  if (!name.startsWith("recovered:") || !entry) continue;
  const deviceId = name.slice(10);
  if (typeof entry.secret === "string") { found.push([deviceId, entry.secret]); continue; }
  for (const key of keys) {
    const opened = await crypto.subtle.decrypt({ name: "AES-GCM", iv: entry.nonce, additionalData: new TextEncoder().encode(deviceId) }, key, entry.ciphertext).catch(() => null);
    if (opened) { found.push([deviceId, toBase64Url(new Uint8Array(opened))]); break; }
  }
}
return found;
EOF
holds() { grep -qF "[\"$2\",\"$3\"]" <<<"$1"; }
holds_both() { holds "$1" "$other_id" "$other_secret" && holds "$1" earlier-device "$earlier_secret"; }
holds_either() { holds "$1" "$other_id" "$other_secret" || holds "$1" earlier-device "$earlier_secret"; }

# A secret recovered by an earlier version: sealed under a non-extractable key
# object kept in the same database.
earlier_secret=$(node -e 'process.stdout.write(require("node:crypto").randomBytes(32).toString("base64url"))')
read -r -d '' plant_earlier_js <<EOF
const request = (r) => new Promise((resolve, reject) => { r.onsuccess = () => resolve(r.result); r.onerror = () => reject(r.error); });
const opening = indexedDB.open("vemora-identity", 1);
opening.onupgradeneeded = () => opening.result.createObjectStore("keys");
const database = await request(opening);
const key = await crypto.subtle.generateKey({ name: "AES-GCM", length: 256 }, false, ["encrypt", "decrypt"]);
const secret = Uint8Array.from(atob("$earlier_secret".replace(/-/g, "+").replace(/_/g, "/")), (c) => c.charCodeAt(0));
const nonce = crypto.getRandomValues(new Uint8Array(12));
const ciphertext = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv: nonce, additionalData: new TextEncoder().encode("earlier-device") }, key, secret));
const transaction = database.transaction("keys", "readwrite");
transaction.objectStore("keys").put(key, "wrapping-key");
transaction.objectStore("keys").put({ nonce, ciphertext }, "recovered:earlier-device");
await new Promise((resolve, reject) => { transaction.oncomplete = resolve; transaction.onerror = () => reject(transaction.error); });
database.close();
return true;
EOF

# How many requests of this method and path the stand-in answered with 2xx.
answered() {
  requests | node -e '
    let text = ""; process.stdin.on("data", (c) => (text += c)).on("end", () => {
      const [method, path] = process.argv.slice(1);
      const { requests } = JSON.parse(text || "{}");
      process.stdout.write(String((requests ?? []).filter((r) => r.method === method && r.path === "/api/v1" + path
        && r.status >= 200 && r.status < 300).length));
    });' "$1" "$2"
}

# start_probe <home> [env...]: the program with its page probe in that home.
start_probe() {
  local home=$1; shift
  coproc PROBE { exec_in_home "$home" "$@" "$exe" 2>>"$tmp/app.err"; }
  probe_in=${PROBE[1]} probe_out=${PROBE[0]}
  until_true 60 'return !!document.querySelector(".login-page form")' || die "the sign-in page never showed ($home)"
}

home="$tmp/home" copy="$tmp/copy"
webview="data/com.vemora.desktop/webview"
mkdir -p "$home" "$copy"

# 1. Sign in; the other device's backup is recovered and its secret kept.
start_probe "$home"
[ "$(page "$plant_earlier_js")" = true ] || die "the earlier version's entry could not be written"
window=$(probe_window)
[ -n "$window" ] || die "no main window"
until_true 30 'return /已通过安全验证/.test(document.body.textContent)' || die "the sign-in page never got its proof of work"
type_sign_in "$window" || die "the sign-in was not typed"
until_true 30 'return !!document.querySelector(".app-shell.authenticated")' || die "no sign-in: $(requests)"
for _ in $(seq 1 300); do [ "$(answered POST /devices/recover)" -ge 1 ] && break; sleep 0.2; done
[ "$(answered POST /devices/recover)" -ge 1 ] || die "the other device's backup was never recovered: $(requests)"
found=$(page "$read_secrets_js") || die "the key database could not be read"
holds_both "$found" && ok "signed in: the secret of $other_id was recovered and is kept, beside the earlier one" \
  || die "the recovered secrets are not both in the page's key database: $found"
stop_probe
wait_no_instance

# 2. Only webview/ copied into a fresh profile whose keyring is another one
# (a session bus and keyring of its own, as another account has).
mkdir -p "$copy/$(dirname "$webview")" "$tmp/copy-runtime"
chmod 700 "$tmp/copy-runtime"
cp -a "$home/$webview" "$copy/$webview" || die "webview/ could not be copied"
eval "$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile | {
  read -r address; read -r pid; echo "copy_bus=$address copy_bus_pid=$pid"; })"
[ -n "$copy_bus_pid" ] || die "no session bus for the copy"
copy_env=(DBUS_SESSION_BUS_ADDRESS="$copy_bus" XDG_RUNTIME_DIR="$tmp/copy-runtime")
(printf 'another' | exec_in_home "$copy" "${copy_env[@]}" gnome-keyring-daemon --daemonize --unlock \
  --components=secrets >/dev/null 2>&1)
start_probe "$copy" "${copy_env[@]}"
found=$(page "$read_secrets_js") || die "the copied key database could not be read"
if holds_either "$found"; then
  fail "the copy of webview/ under another keyring gives a recovered secret: $found"
elif ! grep -qF "recovered:" <<<"$(page 'const r = indexedDB.open("vemora-identity"); await new Promise((ok) => (r.onsuccess = ok)); const d = r.result; const k = await new Promise((ok) => { const q = d.transaction("keys").objectStore("keys").getAllKeys(); q.onsuccess = () => ok(q.result); }); d.close(); return k')"; then
  fail "the copy holds no recovered entry at all: the copy proves nothing"
else
  ok "a copy of webview/ alone, under another keyring, gives no recovered secret (nor the earlier one)"
fi
stop_probe
kill "$copy_bus_pid" 2>/dev/null
copy_bus_pid=""

# 3. The original profile, with its own keyring, still reads it after a restart.
start_probe "$home"
found=$(page "$read_secrets_js") || die "the key database could not be read after the restart"
holds_both "$found" && ok "after a restart the original profile still reads both secrets" \
  || fail "after a restart the original profile no longer reads both recovered secrets: $found"

[ "$failures" -eq 0 ]
