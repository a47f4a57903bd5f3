#!/usr/bin/env bash
# Files with the session's keyring locked (its unlock prompt dismissed), in
# the real window: sending a file fails on its row with a text that names the
# keyring (not only that it failed), and after the keyring is unlocked (its
# own prompt answered with real keys) the row's retry sends the file, without
# a restart; opening a file fails on its card with the same text.
#   keyring_locked_host_test.sh <page_probe> <service address the client was built with>
set -uo pipefail
exe=$1 api=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
require_stand_in "$api"
[ -n "${VEMORA_SESSION_KEYRING_HOME:-}" ] || skip_host_test "no keyring of the session script (scripts/with-session.sh)"

tmp=$(mktemp -d /tmp/vemora-keyring-locked.XXXXXX)
service_pid="" PROBE_PID=""
prompter_pid=""
# The keyring is the whole session's: the tests after this one find it
# unlocked again, however this one ends (a store into it asks for the unlock,
# which the prompter answers with the password).
unlock_session_keyring() {
  [ -n "${collection:-}" ] && keyring_locked || return 0
  answer_prompts unlock &
  local unlocker=$!
  printf x | timeout 60 secret-tool store --label='keyring unlock' vemora-host-test unlock >/dev/null 2>&1
  secret-tool clear vemora-host-test unlock >/dev/null 2>&1
  kill "$unlocker" 2>/dev/null; wait "$unlocker" 2>/dev/null
  keyring_locked && echo "FAIL: the session's keyring stays locked after this test"
  return 0
}
cleanup() {
  local status=$?
  local pid
  for pid in "$prompter_pid" "${PROBE_PID:-}"; do [ -n "$pid" ] && kill "$pid" 2>/dev/null; done
  unlock_session_keyring
  end_host_test "${PROBE_PID:-}" "$prompter_pid"
  exit $status
}
trap cleanup EXIT
start_stand_in || die "the stand-in did not start: $(cat "$tmp/service.log")"

secrets() { gdbus call --session --dest org.freedesktop.secrets "$@"; }
collection=$(secrets --object-path /org/freedesktop/secrets --method org.freedesktop.Secret.Service.ReadAlias default \
  | sed -E "s/.*'([^']+)'.*/\1/")
[ -n "$collection" ] && [ "$collection" != "/" ] || skip_host_test "the keyring has no default collection"
keyring_locked() {
  secrets --object-path "$collection" --method org.freedesktop.DBus.Properties.Get \
    org.freedesktop.Secret.Collection Locked | grep -q true
}
lock_keyring() { secrets --object-path /org/freedesktop/secrets --method org.freedesktop.Secret.Service.Lock "[objectpath '$collection']" >/dev/null; }

mkdir -p "$tmp/home"
run_probe "$exe" "$tmp/home"
# The device key is made and kept under the unlocked keyring, as on any first start.
sign_in 10002
wait_key_published || die "苏晴's device key was never published"
sign_out
ok "signed in once with the keyring unlocked"

# The program again, with the keyring locked from its start.
kill "$PROBE_PID"; wait "$PROBE_PID" 2>/dev/null
lock_keyring
keyring_locked || die "the keyring did not lock"
# answer_prompts escape|unlock: answers every unlock prompt of the keyring
# that shows, with real keys (Escape, or the session keyring's password and
# Return), until stopped (prompter_pid).
answer_prompts() {
  while :; do
    for w in $(xdotool search --onlyvisible --name '^Unlock Login Keyring$' 2>/dev/null); do
      xdotool windowactivate --sync "$w" 2>/dev/null || continue
      if [ "$1" = escape ]; then xdotool key Escape; else xdotool type --delay 40 session; xdotool key Return; fi
    done
    sleep 0.3
  done
}
answer_prompts escape &
prompter_pid=$!
run_probe "$exe" "$tmp/home"
sign_in 10001
open_conversation 苏晴
attach_file 密钥环.txt "new File(['言舟 密钥环'], '密钥环.txt', { type: 'text/plain' })"
click_send
row_js="[...document.querySelectorAll('.direct-progress')].find((r) => r.textContent.includes('密钥环.txt'))"
until_true 90 "const row = $row_js; return !!row && !!row.querySelector('.transfer-progress-overlay[data-state=failed]')" \
  || die "the row never failed: $(page "return $row_js?.textContent ?? ''")"
text=$(page "return $row_js.querySelector('.upload-error')?.textContent ?? ''")
echo "the row says: $text"
shot keyring-locked-row
case $text in
  *密钥环*) ok "the failed row names the keyring" ;;
  *) fail "the failed row does not name the keyring: $text" ;;
esac

# The keyring unlocked through its prompt: the row's retry sends the file.
kill "$prompter_pid"; wait "$prompter_pid" 2>/dev/null
answer_prompts unlock &
prompter_pid=$!
page "$row_js.querySelector('button[aria-label=\"重试\"]').click(); return true" >/dev/null || die "no retry on the row"
until_true 90 "return !$row_js && [...document.querySelectorAll('.message-row.mine')].some((r) => r.textContent.includes('密钥环.txt'))" \
  && ok "after the unlock the retry sends the file" || fail "the retry after the unlock did not send: $(page "return $row_js?.textContent ?? ''")"
keyring_locked && fail "the keyring is still locked" || ok "the keyring was unlocked through its prompt"

# Opening the file in a new page (a new web process: nothing of the key kept
# in memory) with the keyring locked again: the card names the keyring.
kill "$prompter_pid"; wait "$prompter_pid" 2>/dev/null
lock_keyring
keyring_locked || die "the keyring did not lock again"
answer_prompts escape &
prompter_pid=$!
page '!new-web-process' >/dev/null || die "the page could not be loaded anew"
sign_in 10001
open_conversation 苏晴
card_js="[...document.querySelectorAll('.message-row.mine')].find((r) => r.textContent.includes('密钥环.txt'))"
until_true 30 "return !!$card_js?.querySelector('.file-card-heading')" || die "no card of the sent file"
page "$card_js.querySelector('.file-card-heading').click(); return true" >/dev/null
until_true 90 "return !!$card_js.querySelector('.file-card-error')" || die "the card never failed: $(page "return $card_js.textContent")"
card_text=$(page "return $card_js.querySelector('.file-card-error').textContent")
echo "the card says: $card_text"
shot keyring-locked-card
case $card_text in
  *密钥环*) ok "the failed card names the keyring" ;;
  *) fail "the failed card does not name the keyring: $card_text" ;;
esac

[ $failures -eq 0 ] && echo "all locked-keyring host checks passed" || echo "$failures locked-keyring host checks failed"
[ $failures -eq 0 ]
