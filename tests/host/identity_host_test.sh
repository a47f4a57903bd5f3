#!/usr/bin/env bash
# The device identity in the real program against the stand-in service: the
# first sign-in makes a pair, the host keeps it in the protected form, and the
# service holds its public key and a backup; after a restart the program
# loads the same pair, publishes the same key and leaves the backup as it is.
#   identity_host_test.sh <vemora-desktop> <service address the client was built with>
set -uo pipefail
exe=$1 api=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
require_stand_in "$api"

tmp=$(mktemp -d /tmp/vemora-identity.XXXXXX)
service_pid="" app_pid=""
stop_app() {
  [ -n "$app_pid" ] || return 0
  kill "$app_pid" 2>/dev/null
  wait "$app_pid" 2>/dev/null
  app_pid=""
  wait_no_instance
}
cleanup() { stop_app; end_host_test; }
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  [ -f "$tmp/app.err" ] && echo "program stderr: $(tail -20 "$tmp/app.err")"
  exit 1
}

start_stand_in || fail "the stand-in did not start: $(cat "$tmp/service.log")"
get() { node -e 'fetch(process.argv[1]).then((r) => r.text()).then((t) => process.stdout.write(t), () => {})' "$1"; }

# How many requests of this method and path the stand-in answered with status 2xx.
answered() {
  get "$control/requests" | node -e '
    let text = ""; process.stdin.on("data", (c) => (text += c)).on("end", () => {
      const [method, path] = process.argv.slice(1);
      const { requests } = JSON.parse(text || "{}");
      const n = (requests ?? []).filter((r) => r.method === method && r.path === "/api/v1" + path
        && r.status >= 200 && r.status < 300 && r.origin === "vemora://app").length;
      process.stdout.write(String(n));
    });' "$1" "$2"
}
wait_answered() { # method path count
  for _ in $(seq 1 150); do [ "$(answered "$1" "$2")" -ge "$3" ] && return 0; sleep 0.2; done
  return 1
}

# The device of account 10001 as the stand-in holds it: id, public key, backup version or "none".
held_device() {
  node -e '
    Promise.all([fetch(process.argv[1] + "/state"), fetch(process.argv[1] + "/devices")]).then(async ([s, d]) => {
      const state = await s.json(), { devices } = await d.json();
      const user = state.users.find((u) => u.accountNumber === "10001");
      const mine = devices.filter((x) => x.userId === user.id && x.publicKey);
      if (mine.length !== 1) { process.stdout.write(`devices:${mine.length}`); return; }
      const [x] = mine;
      process.stdout.write([x.id, x.publicKey, x.backup ? `v${x.backup.version}:${x.backup.ciphertext}` : "none"].join(" "));
    }, () => {});' "$control"
}

start_and_sign_in() { # run number, for the log names
  exec_in_home "$tmp/home" "$exe" >"$tmp/app$1.out" 2>"$tmp/app.err" &
  app_pid=$!
  local window
  window=$(main_window_id)
  [ -n "$window" ] || fail "no main window (run $1)"
  wait_answered POST /auth/pow/challenge "$1" || fail "the page never asked for a challenge (run $1)"
  type_sign_in "$window" || fail "the sign-in was not typed (run $1)"
  wait_answered POST /auth/login "$1" || fail "no successful sign-in (run $1): $(get "$control/requests")"
}

mkdir -p "$tmp/home"
key_file="$tmp/home/data/com.vemora.desktop/identity-key"

# First run: no key file yet.
start_and_sign_in 1
wait_answered PUT /devices/key 1 || fail "the device key was never published"
wait_answered PUT /devices/key-backup 1 || fail "no key backup was written"
[ -s "$key_file" ] || fail "no identity-key file at $key_file"
left=$(find "$(dirname "$key_file")" -maxdepth 1 -name 'identity-key.tmp*')
[ -z "$left" ] || fail "a temporary file remained after the save: $left"
read -r device public backup <<<"$(held_device)"
[ -n "$public" ] && [ "${backup%%:*}" = "v1" ] || fail "the stand-in holds no key and version-1 backup: $device $public $backup"
# The protected form: the sealing header, and neither key as text.
[ "$(head -c 4 "$key_file" | od -An -tx1 | tr -d ' \n')" = "ff564450" ] \
  || fail "the key file is not in the protected form: $(head -c 16 "$key_file" | od -An -tx1)"
if grep -qaF "$public" "$key_file"; then fail "the key file holds the public key as plain text"; fi
# The backup opens with node:crypto under the sign-in password to the secret of the published key.
backup_opens() {
  node -e '
    const c = require("node:crypto");
    const [control, id, password] = process.argv.slice(1);
    fetch(control + "/devices").then((r) => r.json()).then(({ devices }) => {
      const d = devices.find((x) => x.id === id), b = d.backup, u = (t) => Buffer.from(t, "base64url");
      const key = c.pbkdf2Sync(Buffer.from(password), u(b.salt), 600000, 32, "sha256");
      const sealed = u(b.ciphertext), decipher = c.createDecipheriv("aes-256-gcm", key, u(b.nonce));
      decipher.setAuthTag(sealed.subarray(32));
      const secret = Buffer.concat([decipher.update(sealed.subarray(0, 32)), decipher.final()]);
      const pkcs8 = Buffer.concat([Buffer.from("302e020100300506032b656e04220420", "hex"), secret]);
      const spki = c.createPublicKey(c.createPrivateKey({ key: pkcs8, format: "der", type: "pkcs8" }))
        .export({ format: "der", type: "spki" });
      process.exit(spki.subarray(12).toString("base64url") === d.publicKey ? 0 : 1);
    }).catch((e) => { console.error(e.message); process.exit(1); });' "$control" "$1" vemora-demo
}
backup_opens "$device" || fail "the backup does not open to the secret of the published key"
echo "ok: first sign-in made and saved a pair (protected file), published its key and a backup for $device"
file_sum=$(sha256sum <"$key_file")

# Second run: the same pair comes back from the file; the backup is current and is left alone.
stop_app
start_and_sign_in 2
wait_answered PUT /devices/key 2 || fail "the device key was not published again after the restart"
sleep 3 # room for a backup write that must not come
read -r device2 public2 backup2 <<<"$(held_device)"
[ "$device2" = "$device" ] || fail "another device after the restart: $device2 (was $device)"
[ "$public2" = "$public" ] || fail "another public key after the restart: $public2 (was $public)"
[ "$backup2" = "$backup" ] || fail "the backup was rewritten after the restart"
[ "$(answered PUT /devices/key-backup)" = 1 ] || fail "a second backup was written for an unchanged pair"
[ "$(sha256sum <"$key_file")" = "$file_sum" ] || fail "the key file changed on a plain load"
echo "ok: after a restart the same public key was published and the backup kept"
