#!/usr/bin/env bash
# Files in the real window while the keyring keeps the identity key out of
# reach, each state with a keyring of its own on a private session bus that
# starts no service by itself (the session's keyring is not touched):
#   1. no Secret Service at all: the row names the missing keyring service;
#      once the service runs, the row's retry sends the file, without a restart;
#   2. the service ended and started again, locked: the row names the locked
#      keyring; unlocked (started again with its password), the retry sends;
#   3. the key that sealed the identity key gone from the keyring: this
#      device's own key backup gives the pair back: the earlier file opens and a
#      new one is sent, with the device key at the service unchanged;
#   4. a new keyring (another password, none of our keys): the same.
#   keyring_states_host_test.sh <page_probe> <service address the client was built with>
set -uo pipefail
exe=$1 api=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
require_stand_in "$api"
for tool in dbus-daemon gnome-keyring-daemon secret-tool gdbus; do
  command -v "$tool" >/dev/null || skip_host_test "$tool is missing"
done

tmp=$(mktemp -d /tmp/vemora-keyring-states.XXXXXX)
service_pid="" PROBE_PID="" bus_pid=""
shots=${KEYRING_STATES_SCREENSHOT_DIR:-}
[ -n "$shots" ] && mkdir -p "$shots"

source "$here/private_keyring.sh"
start_private_bus
stop_probe() {
  [ -n "$PROBE_PID" ] || return 0
  kill "$PROBE_PID" 2>/dev/null
  wait "$PROBE_PID" 2>/dev/null
  PROBE_PID=""
}
cleanup() {
  local status=$?
  stop_probe
  stop_keyring
  stop_private_bus
  end_host_test
  exit $status
}
trap cleanup EXIT
start_stand_in || die "the stand-in did not start: $(cat "$tmp/service.log")"

home="$tmp/home"
mkdir -p "$home" "$tmp/keyring-a" "$tmp/keyring-b"
start_probe() { run_probe "$exe" "$home" DBUS_SESSION_BUS_ADDRESS="$bus" XDG_RUNTIME_DIR="$tmp/runtime"; }

row_of() { printf "[...document.querySelectorAll('.direct-progress')].find((r) => r.textContent.includes('%s'))" "$1"; }
sent_js() { printf "[...document.querySelectorAll('.message-row.mine')].find((r) => !r.classList.contains('direct-progress') && r.textContent.includes('%s'))" "$1"; }
# send <file name>: attaches and sends a small text file to 苏晴.
send() {
  attach_file "$1" "new File(['言舟 $1'], '$1', { type: 'text/plain' })"
  click_send
}
# sent <file name>: waits until the file is a message of ours, its row gone.
sent() { until_true 90 "return !$(row_of "$1") && !!$(sent_js "$1")"; }
# failed_row <file name>: waits for the row to fail and prints its text.
failed_row() {
  until_true 90 "const row = $(row_of "$1"); return !!row && !!row.querySelector('.transfer-progress-overlay[data-state=failed]')" \
    || die "the row of $1 never failed: $(page "return $(row_of "$1")?.textContent ?? ''")"
  local json
  json=$(page "return $(row_of "$1").querySelector('.upload-error')?.textContent ?? ''")
  node -e 'process.stdout.write(JSON.parse(process.argv[1]))' "$json"
}
# failed_card <file name>: opens the card of an earlier file and prints the
# text it fails with.
failed_card() {
  local card_js json
  card_js=$(sent_js "$1")
  until_true 30 "return !!$card_js?.querySelector('.file-card-heading')" || die "no card of $1"
  page "$card_js.querySelector('.file-card-heading').click(); return true" >/dev/null
  until_true 90 "return !!$card_js.querySelector('.file-card-error')" || die "the card of $1 never failed: $(page "return $card_js.textContent")"
  json=$(page "return $card_js.querySelector('.file-card-error').textContent")
  node -e 'process.stdout.write(JSON.parse(process.argv[1]))' "$json"
}
retry_row() { page "$(row_of "$1").querySelector('button[aria-label=\"重试\"]').click(); return true" >/dev/null || die "no retry on the row of $1"; }
# A page in a new web process: nothing of the key kept in memory.
fresh_page() {
  page '!new-web-process' >/dev/null || die "the page could not be loaded anew"
  sign_in 10001
  open_conversation 苏晴
}
device_key() {
  ctl GET /devices | node -e 'let t = ""; process.stdin.on("data", (c) => (t += c)).on("end", () => {
    const d = JSON.parse(t).devices.filter((d) => d.userId === process.argv[1] && d.publicKey);
    process.stdout.write(d.map((x) => x.id + "=" + x.publicKey).join(","));
  });' "$(ctl GET /state | node -e 'let t = ""; process.stdin.on("data", (c) => (t += c)).on("end", () =>
    process.stdout.write(JSON.parse(t).users.find((u) => u.accountNumber === "10001").id))')"
}

# 苏晴 with a device key of her own, so files can be sent to her.
node --input-type=module -e '
  import { generateKeyPairSync } from "node:crypto";
  const { signInPeer } = await import(process.argv[1] + "/web/e2e/peers.mjs");
  const peer = await signInPeer(process.argv[2], "10002");
  const { publicKey } = generateKeyPairSync("x25519");
  await peer.request("PUT", "/devices/key", { publicKey: publicKey.export({ format: "jwk" }).x });' \
  "$host_root" "http://127.0.0.1:$port" || die "苏晴's device key could not be made"

# The device key made and kept under an unlocked keyring, and one file sent.
start_keyring "$tmp/keyring-a" first || die "the keyring did not start"
start_probe
sign_in 10001
wait_key_published || die "the device key was never published"
open_conversation 苏晴
send 最初.txt
sent 最初.txt || die "the first file was not sent: $(page "return ($(row_of 最初.txt) ?? document.querySelector('.chat-pane, main'))?.textContent ?? ''")"
published=$(device_key)
[ -n "$published" ] || die "the stand-in holds no device key of 10001"
ok "signed in and sent a file with the keyring unlocked"
stop_probe

# 1. No Secret Service on the bus.
stop_keyring
start_probe
sign_in 10001
open_conversation 苏晴
send 无服务.txt
text=$(failed_row 无服务.txt)
echo "no keyring service, the row says: $text"
shot no-service-row
case $text in
  *未找到系统密钥环服务*重试) ok "the row names the missing keyring service" ;;
  *) fail "the row does not name the missing keyring service: $text" ;;
esac
text=$(failed_card 最初.txt)
echo "no keyring service, the card says: $text"
shot no-service-card
case $text in
  *未找到系统密钥环服务*重试) ok "the card names the missing keyring service" ;;
  *) fail "the card does not name the missing keyring service: $text" ;;
esac
start_keyring "$tmp/keyring-a" first || die "the keyring did not start again"
retry_row 无服务.txt
sent 无服务.txt && ok "with the service running the retry sends the file" \
  || fail "the retry with the service running did not send: $(page "return $(row_of 无服务.txt)?.textContent ?? ''")"

# 2. The service ends and starts again on the same keyring, locked; nobody can
# answer its prompt (no prompter on this bus).
stop_keyring
start_keyring "$tmp/keyring-a" "" || die "the keyring did not start locked"
fresh_page
send 已锁定.txt
text=$(failed_row 已锁定.txt)
echo "restarted and locked, the row says: $text"
shot restarted-locked-row
case $text in
  *密钥环*请解锁密钥环后重试) ok "the row names the locked keyring" ;;
  *) fail "the row does not name the locked keyring: $text" ;;
esac
text=$(failed_card 最初.txt)
echo "restarted and locked, the card says: $text"
shot restarted-locked-card
case $text in
  *密钥环*请解锁密钥环后重试) ok "the card names the locked keyring" ;;
  *) fail "the card does not name the locked keyring: $text" ;;
esac
stop_keyring
start_keyring "$tmp/keyring-a" first || die "the keyring did not start unlocked"
retry_row 已锁定.txt
sent 已锁定.txt && ok "unlocked, the retry sends the file" \
  || fail "the retry after the unlock did not send: $(page "return $(row_of 已锁定.txt)?.textContent ?? ''")"

# 3 and 4. The sealing key gone; then a new keyring altogether.
for state in key-gone new-keyring; do
  before=$(od -An -tx1 "$home/data/com.vemora.desktop/identity-key" | tr -d ' \n')
  if [ $state = key-gone ]; then
    on_bus secret-tool clear application com.vemora.desktop purpose data-protection || die "the key could not be cleared"
  else
    stop_keyring
    start_keyring "$tmp/keyring-b" another || die "the new keyring did not start"
  fi
  rm -rf "$home/data/com.vemora.desktop/attachments"
  fresh_page
  card_js=$(sent_js 最初.txt)
  until_true 30 "return !!$card_js?.querySelector('.file-card-heading')" || die "no card of the first file"
  page "$card_js.querySelector('.file-card-heading').click(); return true" >/dev/null
  # Opened means decrypted and stored on this computer (whether a program to
  # show it is found afterwards is another matter).
  stored=""
  for _ in $(seq 1 450); do
    stored=$(find "$home/data/com.vemora.desktop/attachments" -type f -name 最初.txt 2>/dev/null | head -1)
    [ -n "$stored" ] && break
    [ "$(page "return /密钥/.test($card_js.querySelector('.file-card-error')?.textContent ?? '')")" = true ] && break
    sleep 0.2
  done
  card_error=$(page "return $card_js.querySelector('.file-card-error')?.textContent ?? ''")
  shot "$state-card"
  [ -n "$stored" ] && [ "$(cat "$stored")" = "言舟 最初.txt" ] \
    && ok "$state: the earlier file opens (the pair came back from the device's backup)" \
    || fail "$state: the earlier file does not open: $card_error"
  send "$state.txt"
  sent "$state.txt" && ok "$state: a new file is sent" \
    || fail "$state: the new file was not sent: $(page "return $(row_of "$state.txt")?.textContent ?? ''")"
  [ "$(device_key)" = "$published" ] && ok "$state: the device key at the service is unchanged" \
    || fail "$state: the device key at the service changed: $published -> $(device_key)"
  after=$(od -An -tx1 "$home/data/com.vemora.desktop/identity-key" | tr -d ' \n')
  [ "$after" != "$before" ] && ok "$state: the key file is sealed anew under the keyring in use" \
    || fail "$state: the key file was not sealed anew"
done

[ $failures -eq 0 ] && echo "all keyring-state host checks passed" || echo "$failures keyring-state host checks failed"
[ $failures -eq 0 ]
