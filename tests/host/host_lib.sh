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
# password field and Return to submit. Pointer and key events reach the page
# through queues of their own, so a key typed right after the click may
# arrive before the click's focus: the keys wait until the number field shows
# the focus, and the number is checked in the field before the form goes.
# With the page probe's channel open ($probe_in) the page itself says so
# (document.activeElement, the fields' values, the solved challenge); in the
# plain program the field's own picture shows its focus ring, and the number
# is copied out of the field through the clipboard (a password field never
# gives its value away: the service's answer judges it). The form is sent
# only once the page has solved its challenge; without a channel into the
# page, while no sign-in request comes, Return is pressed again now and then
# (a form that cannot be sent yet ignores it). Fails (1) naming the step that
# did not happen.
type_sign_in() {
  local before i
  before=$(login_requests)
  if [ -n "${probe_in:-}" ]; then
    until_true 60 "return !!document.querySelector('.login-page input[name=accountNumber]')" \
      || { echo "type_sign_in: no sign-in form"; return 1; }
  fi
  activate_window "$1" || { echo "type_sign_in: the window did not get the focus"; return 1; }
  if [ -n "${probe_in:-}" ]; then
    type_into "$number_field_js" 10001 || { echo "type_sign_in: the number field did not take 10001"; return 1; }
    xdotool key Tab
    until_true 30 "return document.activeElement === $password_field_js" \
      || { echo "type_sign_in: Tab did not reach the password field"; return 1; }
    xdotool key ctrl+a
    xdotool type --delay 60 "vemora-demo"
    until_true 30 "return $password_field_js.value === 'vemora-demo'" \
      || { echo "type_sign_in: the password field does not hold the password"; return 1; }
    until_true 60 "$pow_solved_js" || { echo "type_sign_in: the challenge was never solved"; return 1; }
    xdotool key Return
    for i in $(seq 1 150); do
      [ "$(login_requests)" -gt "$before" ] && return 0
      sleep 0.2
    done
    echo "type_sign_in: the form was not sent"; return 1
  fi
  click_to_focus "$1" 960 384 "$number_field_crop" || { echo "type_sign_in: the number field never showed the focus"; return 1; }
  xdotool type --delay 60 "10001"
  field_copy_is "10001" || { echo "type_sign_in: the number field holds '$(xclip -o -selection clipboard 2>/dev/null)', not 10001"; return 1; }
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
# The sign-in form's fields, for the page probe.
number_field_js='document.querySelector(".login-page input[name=accountNumber]")'
password_field_js='document.querySelector(".login-page input[name=password]")'
# Where the sign-in page's number field is in the 1280 x 800 window, with its
# border and focus ring (WxH+X+Y).
number_field_crop=352x52+784+358

# crop_picture <X window> <WxH+X+Y>: a digest of that part of the window's picture.
crop_picture() { import -window "$1" -crop "$2" +repage -depth 8 rgba:- 2>/dev/null | md5sum; }
# still_picture <X window> <WxH+X+Y>: waits up to 30 s for two looks in a row
# at that part of the window to be alike, and prints its digest.
still_picture() {
  local end=$((SECONDS + 30)) previous="" now
  while [ $SECONDS -lt $end ]; do
    now=$(crop_picture "$1" "$2")
    [ -n "$previous" ] && [ "$now" = "$previous" ] && { echo "$now"; return 0; }
    previous=$now
  done
  return 1
}
# click_to_focus <X window> <x> <y> [WxH+X+Y]: for windows the test cannot
# look into: rests the pointer at (x, y) of the window, waits for that part
# of its picture (the whole window unless given) to hold still, clicks, and
# waits up to 60 s for the picture to change: the field there shows the
# focus (its ring, its caret). Fails when it never does.
click_to_focus() {
  local area=${4:-1280x800+0+0} before end=$((SECONDS + 60))
  xdotool mousemove --window "$1" "$2" "$3"
  before=$(still_picture "$1" "$area") || return 1
  xdotool click 1
  while [ $SECONDS -le $end ]; do
    [ "$(crop_picture "$1" "$area")" != "$before" ] && return 0
    sleep 0.1
  done
  return 1
}
# field_copy_is <text>: selects all of the focused field and copies it (real
# keys, so they come after the keys typed before), then waits up to 30 s for
# the clipboard to hold the text.
field_copy_is() {
  local i
  printf 'nothing copied' | xclip -selection clipboard -loops 1 -quiet >/dev/null 2>&1 &
  xdotool key ctrl+a ctrl+c
  for i in $(seq 1 150); do
    [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$1" ] && return 0
    sleep 0.2
  done
  return 1
}

# settled_point <JS expression of an element>: sets `settled_at` to "x y",
# the middle of the element in the page, once it lies at the same place on
# two looks an animation frame apart and is the topmost element there (a list
# that is still scrolling or loading moves it); fails, with `settled_at`
# empty, when that does not happen within the probe's answer time. Arms a
# note of the next pointer press on the element (see pressed_js). (It sets a
# variable rather than printing: the probe's channel is not open in a
# subshell of a subshell, so `page` is never called in a pipeline in one.)
settled_point() {
  settled_at=$(page "const find = () => $1;
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    let before = '';
    for (let i = 0; i < 200; i++) {
      const e = find();
      const r = e?.getBoundingClientRect();
      const place = r && r.width > 0 && r.height > 0 ? [r.left, r.top, r.width, r.height].join(' ') : '';
      if (place && place === before) {
        const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);
        const hit = document.elementFromPoint(x, y);
        if (hit && e.contains(hit)) {
          window.__testPressed = false;
          e.addEventListener('pointerdown', () => { window.__testPressed = true; }, { once: true, capture: true });
          return x + ' ' + y;
        }
      }
      before = place;
      await frame();
    }
    return '';" 2>/dev/null)
  settled_at=${settled_at//\"/}
  [ -n "$settled_at" ]
}
# An open conversation's rows have come to rest, for until_true: the unread
# divider goes a while after the messages in view were read, and the rows
# below it move up then; a click aimed before that lands on another row.
rows_at_rest_js='return !!document.querySelector(".message-list") && !document.querySelector(".message-unread-divider")'
# The element settled_point looked at has had a pointer press since, for until_true.
pressed_js='return window.__testPressed === true'

# click_settled <JS expression of an element> [button]: a real click (button
# 1 unless given) at the element's middle once it has settled there
# (settled_point), then waits for the page to have had the press on it.
# Fails when the element never settles or the press went elsewhere.
click_settled() {
  settled_point "$1" || return 1
  # shellcheck disable=SC2086
  xdotool mousemove --window "$window" $settled_at click "${2:-1}"
  until_true 30 "$pressed_js"
}

# type_text <delay in ms> <text>: types the text with real key events (XTEST)
# into the focused window. xdotool types a character the keyboard map lacks
# (Chinese text) by binding it to a scratch keycode for that one key and
# unbinding it right after; a window that reads its keys late, on a busy
# machine, then finds the keycode bound to the next character or to nothing
# and drops or changes characters. So each such character is first bound to a
# spare keycode of its own, and stays bound while the text is typed.
type_text() {
  local delay=$1 text=$2 bindings=""
  # Text the keyboard map holds (plain ASCII) needs no binding.
  [ -z "$(printf '%s' "$text" | LC_ALL=C tr -d ' -~')" ] && { xdotool type --delay "$delay" "$text"; return; }
  bindings=$(xmodmap -pke | node -e '
    let map = ""; process.stdin.on("data", (c) => (map += c)).on("end", () => {
      const wanted = [...new Set([...process.argv[1]].filter((c) => c.codePointAt(0) > 0x7e))];
      // Spare keycodes: nothing bound, or one character bound by an earlier call.
      const spare = [];
      for (const line of map.split("\n")) {
        const m = /^keycode\s+(\d+)\s*=\s*(.*)$/.exec(line);
        if (m && Number(m[1]) >= 100 && (m[2].trim() === "" || /^(U[0-9A-F]{4,6}\s*)+$/.test(m[2].trim())))
          spare.push(Number(m[1]));
      }
      const hex = (c) => "U" + c.codePointAt(0).toString(16).toUpperCase().padStart(4, "0");
      const lines = wanted.slice(0, spare.length).map((c, i) => `keycode ${spare[i]} = ${hex(c)} ${hex(c)}`);
      process.stdout.write(lines.join("\n"));
    });' "$text") || return 1
  if [ -n "$bindings" ]; then printf '%s\n' "$bindings" | xmodmap - || return 1; fi
  xdotool type --delay "$delay" "$text"
}

# type_into <JS expression of a field> <text>: a real click into the field,
# and once it has the focus (document.activeElement) its content selected and
# the text typed over it with real keys; fails unless the field then holds
# exactly the text.
type_into() {
  click_settled "$1" || return 1
  until_true 30 "return document.activeElement === ($1)" || return 1
  xdotool key ctrl+a
  type_text 40 "$2"
  until_true 30 "return ($1)?.value === '$2'"
}

# activate_window <X window>: asks the window manager to activate the window
# and waits up to 60 s for it to have the input focus (xdotool's own --sync
# gives up after a time of its own); fails when it does not get it.
activate_window() {
  local end=$((SECONDS + 60))
  xdotool windowactivate "$1" 2>/dev/null || xdotool windowfocus "$1" 2>/dev/null
  while [ $SECONDS -le $end ]; do
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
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
  activate_window "$window" || die "the window did not get the focus"
  until_true 30 'return document.hasFocus()' || die "the page did not get the focus"
  type_into "$number_field_js" "$1" || die "the number field did not take $1"
  xdotool key Tab
  until_true 30 "return document.activeElement === $password_field_js" || die "Tab did not reach the password field"
  xdotool key ctrl+a
  xdotool type --delay 30 "vemora-demo"
  until_true 30 "return $password_field_js.value === 'vemora-demo'" || die "the password field does not hold the password"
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

# js_text <text>: the text as a JavaScript string literal.
js_text() { node -e 'process.stdout.write(JSON.stringify(process.argv[1]))' "$1"; }

# received_card_of <file name>: the row of a received file card of that
# name, as a page expression.
received_card_of() {
  printf '[...document.querySelectorAll(".message-row.theirs")].find((r) => [...r.querySelectorAll(".file-card-name")].some((n) => n.title === %s))' \
    "$(js_text "$1")"
}

# file_menu_item <file name> <label>: runs that item of the received card's
# message menu.
file_menu_item() {
  page "const row = $(received_card_of "$1");
    const bubble = row.querySelector('.message-bubble');
    const box = bubble.getBoundingClientRect();
    bubble.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.x + 20, clientY: box.y + 10 }));
    return true" >/dev/null || die "no card of $1"
  until_true 10 "return [...document.querySelectorAll('[role=menuitem]')].some((m) => m.textContent === '$2')" \
    || die "no $2 in the menu of $1"
  page "[...document.querySelectorAll('[role=menuitem]')].find((m) => m.textContent === '$2').click(); return true" >/dev/null
}

# save_dialog_into <folder>: in the save dialog that shows, puts the folder
# before the proposed name and saves; sets `save_dialog` to its X id.
save_dialog_into() {
  save_dialog=$(save_dialog_window)
  [ -n "$save_dialog" ] || die "no save dialog"
  activate_window "$save_dialog" || die "the save dialog did not get the focus"
  xdotool key Home
  xdotool type --delay 10 "$1/"
  xdotool key Return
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
