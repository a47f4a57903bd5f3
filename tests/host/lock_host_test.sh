#!/usr/bin/env bash
# The PIN lock in the real window, signed in against the stand-in service.
# The lock's settings are stored in the page's local storage the way the
# client stores them (PIN 2580 hashed here with PBKDF2, one minute, shortcut
# on); everything after that is real input (XTEST) and real focus changes:
#   - focus leaves the window for 40 s and comes back without any input: the
#     minute starts again from the focus, and the idle timer then locks;
#   - the right PIN unlocks, and with no conversation open the keys go into
#     the list's search field; the shortcut Ctrl + Alt + L locks at once;
#   - each wrong PIN is refused and five of them refuse even the right one.
# The page is looked at through the page probe (the program with a script
# channel into its page).
#   lock_host_test.sh <page_probe> <service address the client was built with>
set -uo pipefail
exe=$1 api=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
require_stand_in "$api"

tmp=$(mktemp -d /tmp/vemora-lock.XXXXXX)
service_pid="" PROBE_PID=""
cleanup() { end_host_test "${PROBE_PID:-}"; }
trap cleanup EXIT

start_stand_in || die "the stand-in did not start: $(cat "$tmp/service.log")"

pin=2580
user_id=$(node -e '
  fetch(process.argv[1] + "/state").then((r) => r.json()).then((s) => {
    process.stdout.write(s.users.find((u) => u.accountNumber === "10001").id);
  });' "$control")
[ -n "$user_id" ] || die "no id for the account 10001"
# The settings as the client writes them: the PIN's PBKDF2 over the salt text itself.
settings=$(node -e '
  const { pbkdf2Sync } = require("node:crypto");
  const salt = "5a17c0ffee5a17c0ffee5a17c0ffee00";
  const hash = pbkdf2Sync(process.argv[1], salt, 210000, 32, "sha256").toString("hex");
  process.stdout.write(JSON.stringify({ enabled: true, minutes: 1, salt, hash, digits: 4, shortcutEnabled: true,
    shortcut: { ctrl: true, alt: true, meta: false, shift: false, key: "l" } }));' "$pin")

mkdir -p "$tmp/home"
coproc PROBE { exec_in_home "$tmp/home" "$exe" 2>"$tmp/app.err"; }
probe_in=${PROBE[1]} probe_out=${PROBE[0]}

locked_js='return !!document.querySelector(".password-lock-screen")'
signed_in_js='return !!document.querySelector(".app-shell.authenticated")'
alert_js='return [...document.querySelectorAll(".password-lock-screen [role=alert]")].map((n) => n.textContent).join("|")'

window=$(probe_window)
[ -n "$window" ] || die "no main window"
until_true 30 'return !!document.querySelector(".login-page form")' || die "the sign-in page never showed"
[ "$(page "localStorage.setItem('vemora:password-lock:$user_id', '$settings'); return true")" = "true" ] \
  || die "could not store the lock settings"

wait_challenge
until_true 30 "$pow_solved_js" || die "the page did not solve its challenge"
type_sign_in "$window" || die "the sign-in was not typed"
# From here on the pointer rests outside every window of the program.
xdotool mousemove 1910 1070
until_true 30 "$signed_in_js" || die "no sign-in: $(requests)"
ok "signed in; lock settings of $user_id in local storage"
[ "$(page "$locked_js")" = "false" ] && ok "a new sign-in starts unlocked" || fail "locked right after signing in"

# 1. Focus away for 40 s, back without input: the minute counts from the focus.
decoy=$(xdotool search --name '^page-probe-decoy$' | head -n1)
[ -n "$decoy" ] || die "no decoy window"
activate_window "$decoy" || fail "the decoy window did not get the focus"
until_true 30 'return !document.hasFocus()' && ok "the window lost the focus" || fail "the page still has the focus"
sleep 40
# The page notes on its own clock when the focus comes back and when the lock
# screen shows: what the test itself sees of those moments comes late by as
# much as the machine is busy.
page 'window.__focusBack = null; window.__lockedAt = null;
  window.addEventListener("focus", () => { window.__focusBack ??= performance.now(); }, { capture: true, once: true });
  new MutationObserver((_, watch) => {
    if (!document.querySelector(".password-lock-screen")) return;
    window.__lockedAt = performance.now(); watch.disconnect();
  }).observe(document.body, { childList: true, subtree: true });
  return true' >/dev/null || fail "could not watch the page"
activate_window "$window" || fail "the main window did not get the focus back"
until_true 30 'return document.hasFocus() && window.__focusBack !== null' || fail "the focus did not come back"
# Judged on the page's clock: a minute counted from the last input would lock
# about 20 s after the focus came back, one counted from the focus a minute
# after it. How late past the minute the lock screen shows depends on how
# busy the machine is, so only the earliest moment is a verdict.
if until_true 90 "$locked_js"; then
  waited=$(page 'return Math.round(window.__lockedAt - window.__focusBack)')
  if [ "$waited" -ge 59500 ]; then ok "regaining the focus restarted the minute: locked ${waited} ms after the focus came back"
  else fail "the idle timer locked ${waited} ms after the focus came back (wanted a minute from it)"; fi
else
  fail "the idle timer never locked"
fi
[ "$(page 'return sessionStorage.getItem("vemora:password-lock-state:'"$user_id"'")')" = '"locked"' ] \
  && ok "the locked marker is in session storage" || fail "no locked marker"
[ "$(page "$signed_in_js && !document.querySelector('.chat-shell')")" = "true" ] \
  && ok "only the lock screen is drawn" || fail "the signed-in screens are still there"

# 2. The right PIN unlocks (the PIN field has the focus at once).
pin_focused_js='return document.activeElement === document.querySelector(".password-lock-pin")'
pin_field_js='return document.querySelector(".password-lock-pin")?.value'
until_true 30 "$pin_focused_js" || fail "the PIN field did not get the focus"
xdotool type --delay 80 "$pin"
until_true 30 "$pin_field_js === '$pin'" || fail "the PIN was not typed: $(page "$pin_field_js")"
xdotool key Return
until_true 30 "return !document.querySelector('.password-lock-screen') && !!document.querySelector('.chat-shell')" \
  && ok "the right PIN unlocks" || fail "the right PIN did not unlock: $(page "$alert_js")"
search_js='document.querySelector(".search-row input[type=search]")'
if until_true 10 "return document.activeElement === $search_js"; then
  xdotool type --delay 80 "2000"
  until_true 15 "return $search_js.value === '2000'" \
    && ok "unlocked with no conversation open: '2000' typed went into the search field" \
    || fail "unlocked with no conversation open: the search field holds '$(page "return $search_js.value")' after typing '2000'"
  xdotool key ctrl+a BackSpace
  until_true 10 "return $search_js.value === ''" || fail "could not empty the search field"
else
  fail "unlocked with no conversation open: the keys would go to $(page 'const a = document.activeElement; return !a || a === document.body ? "the page itself" : a.getAttribute("aria-label") || a.className || a.tagName')"
fi

# 3. The shortcut locks at once.
xdotool key ctrl+alt+l
until_true 30 "$locked_js" && ok "Ctrl + Alt + L locks" || fail "the shortcut did not lock"

# 4. Wrong PINs: each refused and the field emptied; five refuse even the right one.
for i in 1 2 3 4 5; do
  until_true 30 "$pin_focused_js" || fail "the PIN field did not have the focus for wrong PIN $i"
  xdotool type --delay 80 "0000"
  # Typed before it is sent, so an emptied field below is this attempt's answer.
  until_true 30 "$pin_field_js === '0000'" || fail "wrong PIN $i was not typed: $(page "$pin_field_js")"
  xdotool key Return
  if ! until_true 30 "return document.querySelector('.password-lock-screen [role=alert]')?.textContent === 'PIN 不正确，请重新输入' && document.querySelector('.password-lock-pin').value === ''"; then
    fail "wrong PIN $i: $(page "$alert_js")"
  fi
done
until_true 30 "$pin_focused_js" || fail "the PIN field did not have the focus for the right PIN"
xdotool type --delay 80 "$pin"
until_true 30 "$pin_field_js === '$pin'" || fail "the right PIN was not typed: $(page "$pin_field_js")"
xdotool key Return
until_true 30 "return document.querySelector('.password-lock-screen [role=alert]')?.textContent === '尝试次数过多，请稍后再试'" \
  && ok "after five wrong PINs even the right one is refused for now" || fail "no lockout: $(page "$alert_js")"
[ "$(page "$locked_js")" = "true" ] && ok "still locked during the lockout" || fail "unlocked during the lockout"

[ $failures -eq 0 ] && echo "all PIN lock host checks passed" || echo "$failures PIN lock host checks failed"
[ $failures -eq 0 ]
