# Shared by the host tests (and host benchmarks) that run the real program
# or the page probe against the stand-in service (source it). The stand-in
# listens on the port the client was built with, so only one such test can
# run at a time; a busy port means another one runs and the test skips
# (under CI=true it fails instead: see skip_host_test).
source "$(dirname "${BASH_SOURCE[0]}")/program_instance.sh"
host_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# A test's verdicts (a test may define its own after sourcing this): ok and
# fail print one line, fail also counts it in `failures`, and die ends the
# test at once with the program's last error lines ($tmp/app.err).
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
die() { echo "FAIL: $*"; echo "program stderr: $(tail -20 "$tmp/app.err" 2>/dev/null)"; exit 1; }

# stand_in_port <API address>: sets `port` to the loopback port of that address
# (the stand-in's form, http://127.0.0.1:N/api/v1); prints nothing and fails
# when it is not a loopback stand-in.
stand_in_port() {
  port=$(sed -E -n 's#^http://127\.0\.0\.1:([0-9]+)/api/v1/*$#\1#p' <<<"$1")
  [ -n "$port" ]
}

# skip_host_test <what is missing>: ends a test that cannot run here. It says
# which part it lacks; under CI=true that is a failure (exit 1: the run must
# not pass on a test that did not run), elsewhere a skip (exit 77, the tests'
# SKIP_RETURN_CODE).
skip_host_test() {
  echo "SKIP: $*"
  if [ "${CI:-}" = "true" ]; then
    echo "FAIL: a real-window test that cannot run fails the run under CI=true"; exit 1
  fi
  exit 77
}

# require_stand_in <service address>: sets `port`, or skips the test (see
# skip_host_test) when the stand-in cannot run there; then waits for no
# instance to run.
require_stand_in() {
  if ! stand_in_port "$1"; then
    skip_host_test "the client was built for $1, not a loopback stand-in"
  fi
  if [ ! -d "$host_root/dev-service/node_modules" ]; then
    skip_host_test "dev-service/node_modules is missing"
  fi
  if listening "$port"; then
    skip_host_test "something already listens on 127.0.0.1:$port"
  fi
  wait_no_instance
}

# start_stand_in [extra service options]: the stand-in on $port, logging to
# $tmp/service.log, in a process group of its own so npm and the server end
# together. Sets `service_pid` and `control`; fails when it does not listen
# within 60 s.
start_stand_in() {
  setsid bash -c 'cd "$1/dev-service" && shift && exec npm start --silent -- "$@"' \
    _ "$host_root" --port "$port" --pow-difficulty 8 --test-control "$@" >"$tmp/service.log" 2>&1 &
  service_pid=$!
  control="http://127.0.0.1:$port/__control"
  for _ in $(seq 1 300); do listening "$port" && return 0; sleep 0.2; done
  return 1
}

# end_host_test [pid...]: the cleanup: ends the given processes (empty ones
# are passed over), then the stand-in, and removes $tmp.
end_host_test() {
  local pid
  for pid in "$@"; do [ -n "$pid" ] && kill "$pid" 2>/dev/null; done
  [ -n "${service_pid:-}" ] && kill -- "-$service_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$tmp"
}

# exec_in_home <folder> [VAR=value...] <command...>: replaces the shell by the
# command with that folder as its home and XDG folders, so nothing of the
# user's own profile is read or written.
exec_in_home() {
  local home=$1; shift
  exec env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_CONFIG_HOME="$home/config" "$@"
}

# ctl <method> <route> [JSON body]: a call of the stand-in's control routes (after
# start_stand_in); prints the answer, fails on an error status.
ctl() {
  node -e '
    const [url, method, body] = process.argv.slice(1);
    fetch(url, { method, headers: body ? { "Content-Type": "application/json" } : {}, body: body || undefined })
      .then(async (r) => { const t = await r.text(); if (!r.ok) { console.error(t); process.exit(1); } process.stdout.write(t); },
            (e) => { console.error(String(e)); process.exit(1); });' "$control$2" "$1" "${3:-}"
}

# direct_conversation <number> <number>: prints the id of the direct
# conversation between the two users (empty when there is none).
direct_conversation() {
  ctl GET /state | node -e '
    let t = ""; process.stdin.on("data", (c) => (t += c)).on("end", () => {
      const s = JSON.parse(t);
      const [a, b] = process.argv.slice(1).map((n) => s.users.find((u) => u.accountNumber === n)?.id);
      const c = s.conversations.find((c) => c.kind === "DIRECT" && c.members.includes(a) && c.members.includes(b));
      if (c) process.stdout.write(c.id);
    });' "$1" "$2"
}

# The stand-in's request log (JSON), empty when it does not answer.
requests() {
  node -e 'fetch(process.argv[1]).then((r) => r.text()).then((t) => process.stdout.write(t), () => {})' "$control/requests"
}

# Waits up to 30 s for the page to have fetched its proof-of-work challenge.
wait_challenge() {
  for _ in $(seq 1 150); do
    requests | grep -q '"path":"/api/v1/auth/pow/challenge","status":200' && return 0
    sleep 0.2
  done
  return 1
}

# Waits up to 30 s for the stand-in to have taken a device key (a signed-in
# page publishes its own).
wait_key_published() {
  for _ in $(seq 1 150); do
    requests | grep -q -E '"method":"PUT","path":"/api/v1/devices/key","status":20[0-9]' && return 0
    sleep 0.2
  done
  return 1
}

# How many sign-in requests the stand-in has answered.
login_requests() { requests | grep -o '"path":"/api/v1/auth/login"' | wc -l; }

# type_sign_in <window>: signs in as 10001 with real pointer and key events
# (XTEST) into the focused window: a click in the number field (the form's
# column is centred in the right half of the window), then Tab to the
# password field and Return to submit. The events reach the page in order,
# so the keys follow the click's focus; the form is sent only once the page
# has solved its challenge, so while no sign-in request comes, Return is
# pressed again now and then.
type_sign_in() {
  local before i
  before=$(login_requests)
  xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1"
  for i in $(seq 1 100); do [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] && break; sleep 0.1; done
  xdotool mousemove --window "$1" 960 384 click 1
  xdotool type --delay 60 "10001"
  xdotool key Tab
  xdotool type --delay 60 "vemora-demo"
  xdotool key Return
  for i in $(seq 1 120); do
    [ "$(login_requests)" -gt "$before" ] && return 0
    sleep 0.25
    [ $((i % 40)) -eq 0 ] && xdotool key Return
  done
  return 0
}

# window_still <X window> [picture file]: waits up to 30 s for two pictures of
# the window in a row to be alike (it has painted what it was doing, and an
# animation has ended); keeps the last picture in the file when one is named.
window_still() {
  local end=$((SECONDS + 30)) previous="" now
  while [ $SECONDS -lt $end ]; do
    now=$(import -window "$1" -depth 8 rgba:- 2>/dev/null | md5sum)
    if [ -n "$previous" ] && [ "$now" = "$previous" ]; then
      [ -n "${2:-}" ] && import -window "$1" "$2" 2>/dev/null
      return 0
    fi
    previous=$now
  done
  return 1
}

# Prints the X id of the page probe's visible main window ($PROBE_PID),
# waiting up to 30 s; prints nothing when none shows. The probe's windows
# carry its own class, so the main window is found by its size.
probe_window() {
  for _ in $(seq 1 150); do
    for id in $(xdotool search --onlyvisible --pid "$PROBE_PID" 2>/dev/null); do
      xwininfo -id "$id" 2>/dev/null | grep -q 'Width: 1280' && { echo "$id"; return 0; }
    done
    sleep 0.2
  done
}

# run_probe <page probe> <home folder> [VAR=value...]: starts the probe with
# that home (exec_in_home), its stderr in $tmp/app.err, and its script channel
# on $probe_in / $probe_out (PROBE_PID is its process); sets `window` to its
# main window, or ends the test when none shows.
run_probe() {
  local exe=$1 home=$2
  shift 2
  coproc PROBE { exec_in_home "$home" "$@" "$exe" 2>"$tmp/app.err"; }
  probe_in=${PROBE[1]} probe_out=${PROBE[0]}
  window=$(probe_window)
  [ -n "$window" ] || die "no main window"
}

# shot <name>: a picture of the main window as $shots/<name>.png when a
# screenshot folder is set in `shots`; nothing otherwise.
shot() { [ -n "${shots:-}" ] && import -window "$window" "$shots/$1.png" 2>/dev/null; return 0; }

# page <async function body>: runs it in the probe's page (channel on
# $probe_in / $probe_out) and prints the JSON of its result; fails when the
# probe does not answer within ${page_timeout:-30} s. The probe reads one line
# per script: line breaks become blanks (no // comments in scripts). What else
# the probe prints (the page's console, with VEMORA_WEBVIEW_CONSOLE set) is
# appended to the file $page_console when that is set, else dropped.
page() {
  printf '%s\n' "${1//$'\n'/ }" >&"$probe_in" || return 1
  local line
  while IFS= read -r -t "${page_timeout:-30}" line <&"$probe_out"; do
    case $line in
      "PROBE "*) line=${line#PROBE }; break ;;
      *) [ -n "${page_console:-}" ] && printf '%s\n' "$line" >>"$page_console" ;;
    esac
  done
  node -e 'const a = JSON.parse(process.argv[1]); if ("error" in a) { console.error(a.error); process.exit(1); }
    process.stdout.write(JSON.stringify(a.ok));' "$line"
}

# The sign-in page has solved its challenge (its form can be sent), for until_true.
pow_solved_js='return document.body.textContent.includes("已通过安全验证")'

# until_true <seconds> <async function body>: waits for the page to answer true.
until_true() {
  local end=$((SECONDS + $1))
  while [ $SECONDS -le $end ]; do
    [ "$(page "$2" 2>/dev/null)" = "true" ] && return 0
    sleep 0.25
  done
  return 1
}

# attach_file <what> <File expression> [statements before]: puts the File the
# page expression makes (after the statements) into the composer's file input
# and waits for it in the drafts with the send button enabled; ends the test
# (naming <what>) when either fails.
attach_file() {
  page "${3:-}
    const input = document.querySelector('.composer .file-transfer input[type=file]');
    const transfer = new DataTransfer();
    transfer.items.add($2);
    input.files = transfer.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
    return true" >/dev/null || die "could not pick $1"
  until_true 20 'return !!document.querySelector(".composer-attachment") && !document.querySelector(".composer button[type=submit]").disabled' \
    || die "$1 never reached the drafts"
}

# Clicks the composer's send button.
click_send() { page 'document.querySelector(".composer button[type=submit]").click(); return true' >/dev/null; }

# The signed-in window's steps, for tests that run the page probe with its
# main window in `window`:
#   sign_in <number>: waits for the proof of work, types the number and the
#     demo password with real key events, and waits for the conversation list;
#   sign_out: through the settings and its confirmation, back to the sign-in page;
#   open_conversation <name>: opens that conversation from the list.
sign_in() {
  until_true 30 'return !!document.querySelector(".login-page form") && /已通过安全验证/.test(document.body.textContent)' \
    || die "the sign-in page never got its proof of work"
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
  until_true 30 'return document.hasFocus()' || die "the page did not get the focus"
  page 'for (const l of document.querySelectorAll(".login-page input")) { l.value = ""; } return true' >/dev/null
  xdotool mousemove --window "$window" 960 384 click 1
  until_true 30 'return document.activeElement?.tagName === "INPUT"' || die "the click did not reach the number field"
  xdotool key ctrl+a
  xdotool type --delay 30 "$1"
  xdotool key Tab ctrl+a
  xdotool type --delay 30 "vemora-demo"
  xdotool key Return
  until_true 30 'return !!document.querySelector(".conversation-row")' || die "$1 did not sign in"
}
sign_out() {
  page 'document.querySelector("button[aria-label=\"设置\"], button[title=\"设置\"]").click(); return true' >/dev/null \
    || die "no settings button"
  until_true 30 'return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "退出登录")' \
    || die "no sign-out button"
  page '[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "退出登录").click(); return true' >/dev/null
  # Sign-out asks first.
  until_true 30 'return !!document.querySelector(".ui-confirm")' || die "sign-out asked for no confirmation"
  page '[...document.querySelectorAll(".ui-confirm button")].find((b) => b.textContent.trim() === "退出登录").click(); return true' \
    >/dev/null
  until_true 15 'return !!document.querySelector(".login-page form")' || die "the sign-out did not end at the sign-in page"
}
open_conversation() {
  page "[...document.querySelectorAll('.conversation-row')].find((r) => r.textContent.includes('$1')).click(); return true" \
    >/dev/null || die "no conversation row $1"
  until_true 30 "return !!document.querySelector('.conversation-header') && document.querySelector('.conversation-header').textContent.includes('$1')" \
    || die "the conversation with $1 did not open"
}

# save_dialog_window: prints the X id of the probe's save dialog (a visible
# window of $PROBE_PID that is neither the main window nor the decoy), waiting
# up to 15 s; prints nothing when none shows.
save_dialog_window() {
  local id name
  for _ in $(seq 1 60); do
    for id in $(xdotool search --onlyvisible --pid "$PROBE_PID" 2>/dev/null); do
      [ "$id" = "$window" ] && continue
      xwininfo -id "$id" 2>/dev/null | grep -q 'Width: 1280' && continue
      name=$(xdotool getwindowname "$id" 2>/dev/null)
      [ "$name" = "page-probe-decoy" ] && continue
      echo "$id"; return 0
    done
    sleep 0.25
  done
}
