#!/usr/bin/env bash
# The PIN lock in the real window, signed in against the stand-in service.
# The lock's settings are stored in the page's local storage the way the
# client stores them (PIN 2580 hashed here with PBKDF2, one minute, shortcut
# on); everything after that is real input (XTEST) and real focus changes:
#   - focus leaves the window for 40 s and comes back without any input: the
#     minute starts again from the focus, and the idle timer then locks;
#   - the right PIN unlocks; the shortcut Ctrl + Alt + L locks at once;
#   - each wrong PIN is refused and five of them refuse even the right one.
# The page is looked at through the page probe (the program with a script
# channel into its page).
#   lock_host_test.sh <page_probe> <service address the client was built with>
set -uo pipefail
exe=$1 api=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
port=$(sed -E -n 's#^http://127\.0\.0\.1:([0-9]+)/?$#\1#p' <<<"$api")
if [ -z "$port" ]; then
  echo "SKIP: the client was built for $api, not a loopback stand-in"; exit 77
fi
if [ ! -d "$root/dev-service/node_modules" ]; then
  echo "SKIP: dev-service/node_modules is missing"; exit 77
fi
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
if listening "$port"; then
  echo "SKIP: something already listens on 127.0.0.1:$port"; exit 77
fi
source "$here/program_instance.sh"
wait_no_instance

tmp=$(mktemp -d /tmp/vemora-lock.XXXXXX)
service_pid="" PROBE_PID=""
cleanup() {
  [ -n "${PROBE_PID:-}" ] && kill "$PROBE_PID" 2>/dev/null
  [ -n "$service_pid" ] && kill -- "-$service_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
die() { echo "FAIL: $*"; echo "program stderr: $(tail -20 "$tmp/app.err" 2>/dev/null)"; exit 1; }

setsid bash -c 'cd "$1/dev-service" && exec npm start --silent -- --port "$2" --pow-difficulty 8 --test-control' \
  _ "$root" "$port" >"$tmp/service.log" 2>&1 &
service_pid=$!
for _ in $(seq 1 300); do listening "$port" && break; sleep 0.2; done
listening "$port" || die "the stand-in did not start: $(cat "$tmp/service.log")"
control="http://127.0.0.1:$port/__control"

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
coproc PROBE { exec env HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/data" XDG_CACHE_HOME="$tmp/home/cache" \
  XDG_CONFIG_HOME="$tmp/home/config" "$exe" 2>"$tmp/app.err"; }
probe_in=${PROBE[1]} probe_out=${PROBE[0]}

# page <async function body>: prints the JSON of its result; fails when the probe does not answer.
page() {
  printf '%s\n' "$1" >&"$probe_in" || return 1
  local line
  while IFS= read -r -t 30 line <&"$probe_out"; do
    case $line in "PROBE "*) line=${line#PROBE }; break ;; esac
  done
  node -e 'const a = JSON.parse(process.argv[1]); if ("error" in a) { console.error(a.error); process.exit(1); }
    process.stdout.write(JSON.stringify(a.ok));' "$line"
}
# until <seconds> <function body answering true or false>: true once it answers true.
until_true() {
  local end=$((SECONDS + $1))
  while [ $SECONDS -le $end ]; do
    [ "$(page "$2" 2>/dev/null)" = "true" ] && return 0
    sleep 0.25
  done
  return 1
}
locked_js='return !!document.querySelector(".password-lock-screen")'
signed_in_js='return !!document.querySelector(".app-shell.authenticated")'
alert_js='return [...document.querySelectorAll(".password-lock-screen [role=alert]")].map((n) => n.textContent).join("|")'

# The probe's windows carry its own class, so the main window is found by its size.
window=""
for _ in $(seq 1 150); do
  for id in $(xdotool search --onlyvisible --pid "$PROBE_PID" 2>/dev/null); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Width: 1280' && { window=$id; break 2; }
  done
  sleep 0.2
done
[ -n "$window" ] || die "no main window"
until_true 30 'return !!document.querySelector(".login-page form")' || die "the sign-in page never showed"
[ "$(page "localStorage.setItem('vemora:password-lock:$user_id', '$settings'); return true")" = "true" ] \
  || die "could not store the lock settings"

requests() {
  node -e 'fetch(process.argv[1]).then((r) => r.text()).then((t) => process.stdout.write(t), () => {})' "$control/requests"
}
for _ in $(seq 1 150); do
  requests | grep -q '"path":"/api/v1/auth/pow/challenge","status":200' && break
  sleep 0.2
done
sleep 2
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
sleep 0.5
xdotool mousemove --window "$window" 960 384 click 1
sleep 0.3
xdotool type --delay 60 "10001"
xdotool key Tab
xdotool type --delay 60 "vemora-demo"
xdotool key Return
# From here on the pointer rests outside every window of the program.
xdotool mousemove 1910 1070
until_true 30 "$signed_in_js" || die "no sign-in: $(requests)"
ok "signed in; lock settings of $user_id in local storage"
[ "$(page "$locked_js")" = "false" ] && ok "a new sign-in starts unlocked" || fail "locked right after signing in"

# 1. Focus away for 40 s, back without input: the minute counts from the focus.
decoy=$(xdotool search --name '^page-probe-decoy$' | head -n1)
[ -n "$decoy" ] || die "no decoy window"
xdotool windowactivate --sync "$decoy"
until_true 5 'return !document.hasFocus()' && ok "the window lost the focus" || fail "the page still has the focus"
sleep 40
xdotool windowactivate --sync "$window"
back=$SECONDS
until_true 5 'return document.hasFocus()' || fail "the focus did not come back"
sleep 25
# 65 s after the last input, 25 s after the focus came back.
[ "$(page "$locked_js")" = "false" ] && ok "regaining the focus restarted the minute" \
  || fail "locked 65 s after the last input although the focus came back 25 s ago"
if until_true 45 "$locked_js"; then
  waited=$((SECONDS - back))
  if [ $waited -ge 58 ] && [ $waited -le 63 ]; then ok "the idle timer locked ${waited} s after the focus came back"
  else fail "the idle timer locked ${waited} s after the focus came back (wanted about 60)"; fi
else
  fail "the idle timer never locked"
fi
[ "$(page 'return sessionStorage.getItem("vemora:password-lock-state:'"$user_id"'")')" = '"locked"' ] \
  && ok "the locked marker is in session storage" || fail "no locked marker"
[ "$(page "$signed_in_js && !document.querySelector('.chat-shell')")" = "true" ] \
  && ok "only the lock screen is drawn" || fail "the signed-in screens are still there"

# 2. The right PIN unlocks (the PIN field has the focus at once).
xdotool type --delay 80 "$pin"
xdotool key Return
until_true 10 "return !document.querySelector('.password-lock-screen') && !!document.querySelector('.chat-shell')" \
  && ok "the right PIN unlocks" || fail "the right PIN did not unlock: $(page "$alert_js")"

# 3. The shortcut locks at once.
xdotool key ctrl+alt+l
until_true 3 "$locked_js" && ok "Ctrl + Alt + L locks" || fail "the shortcut did not lock"

# 4. Wrong PINs: each refused and the field emptied; five refuse even the right one.
pin_field_js='return document.querySelector(".password-lock-pin")?.value'
for i in 1 2 3 4 5; do
  xdotool type --delay 80 "0000"
  # Typed before it is sent, so an emptied field below is this attempt's answer.
  until_true 5 "$pin_field_js === '0000'" || fail "wrong PIN $i was not typed: $(page "$pin_field_js")"
  xdotool key Return
  if ! until_true 5 "return document.querySelector('.password-lock-screen [role=alert]')?.textContent === 'PIN 不正确，请重新输入' && document.querySelector('.password-lock-pin').value === ''"; then
    fail "wrong PIN $i: $(page "$alert_js")"
  fi
done
xdotool type --delay 80 "$pin"
xdotool key Return
until_true 5 "return document.querySelector('.password-lock-screen [role=alert]')?.textContent === '尝试次数过多，请稍后再试'" \
  && ok "after five wrong PINs even the right one is refused for now" || fail "no lockout: $(page "$alert_js")"
[ "$(page "$locked_js")" = "true" ] && ok "still locked during the lockout" || fail "unlocked during the lockout"

[ $failures -eq 0 ] && echo "all PIN lock host checks passed" || echo "$failures PIN lock host checks failed"
[ $failures -eq 0 ]
