#!/usr/bin/env bash
# The windows' web process runs in WebKit's sandbox, and a file the user
# picks still reaches the page. A window outlives its web
# process: when the process is killed (as a crash
# or the kernel's out-of-memory killer ends it), the main window's page comes
# back and answers, its own close button works, and the popup's page draws
# and dismisses a new card; a page whose process keeps ending is loaded again
# a few times only, and the program says so on standard error. The page is
# driven through the page probe; no service is needed (the sign-in page is
# enough) and no panel runs, so the close ends the program.
#   web_process_host_test.sh <page_probe>
set -uo pipefail
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
wait_no_instance

tmp=$(mktemp -d /tmp/vemora-web-process.XXXXXX)
probe_pid=""
cleanup() { end_host_test "${probe_pid:-}"; }
trap cleanup EXIT
mkdir -p "$tmp/home"

source "$here/web_process_lib.sh"

# card <id> <conversation> <title>: a card of a notification session the
# main page opens.
card() {
  page "const c = (name, args) => window.__vemoraBridge.call(name, 'application/json', {}, JSON.stringify(args));
    const s = await c('set_notification_session', { sessionId: 's:1', hideContent: false });
    const n = await c('show_message_notification', { notification: { id: '$1', conversationId: '$2',
      sessionId: 's:1', title: '$3', body: '一条新消息', unreadCount: 1 } });
    return [s.kind, n.kind]"
}
popup_id() { xdotool search --onlyvisible --name '^言舟 · 新消息$' 2>/dev/null | head -n1; }
# drawn_card <conversation> <title> <file> [<unlike>]: raises a card of that
# conversation until the popup has drawn one (other than the picture in
# <unlike>: a view shows its last picture until its page draws anew), and
# keeps the card's place on the screen (inside the popup's 8 px frame) in
# the file. A busy machine may
# take longer to draw the card than the card stays: a newer card of the
# conversation takes its place and starts its time anew.
drawn_card() {
  local n id x y spread
  for n in $(seq 1 15); do
    local taken
    taken=$(card "$1-$n" "$1" "$2")
    [ "$taken" = '["json","json"]' ] || { echo "the card was not taken: $taken"; return 1; }
    for _ in $(seq 1 10); do
      id=$(popup_id)
      if [ -n "$id" ]; then
        read -r x y <<<"$(xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}')"
        import -window root -crop "344x112+$((x + 8))+$((y + 8))" +repage "$3" 2>/dev/null
        spread=$(identify -format '%[fx:standard_deviation]' "$3" 2>/dev/null)
        if awk "BEGIN {exit !(${spread:-0} > 0.02)}" &&
           { [ -z "${4:-}" ] || [ "$(compare -metric AE "$4" "$3" null: 2>&1)" != 0 ]; }; then
          return 0
        fi
      fi
      sleep 0.2
    done
  done
  return 1
}

# sandboxed <pid>: says why the process runs outside WebKit's sandbox, or nothing:
# a seccomp filter, no new privileges, and pid, network and uts namespaces of
# its own (and a user namespace, which bubblewrap makes for a user other than
# root; under X11 WebKit keeps the host's ipc namespace for shared memory).
sandboxed() {
  local why="" ns
  grep -q '^Seccomp:[[:space:]]*2$' "/proc/$1/status" || why+="seccomp $(awk '/^Seccomp:/ {print $2}' "/proc/$1/status"); "
  grep -q '^NoNewPrivs:[[:space:]]*1$' "/proc/$1/status" || why+="NoNewPrivs $(awk '/^NoNewPrivs:/ {print $2}' "/proc/$1/status"); "
  local spaces="pid net uts"
  [ "$(id -u)" = 0 ] || spaces+=" user"
  for ns in $spaces; do
    [ "$(readlink "/proc/$1/ns/$ns")" != "$(readlink /proc/self/ns/$ns)" ] || why+="the host's $ns namespace; "
  done
  printf '%s' "$why"
}

xdotool mousemove 5 5
start_probe

# The popup's page draws cards before its process goes (then the card goes).
drawn_card before 会话甲 "$tmp/before.png" || die "the popup never drew its first card"
page 'const a = await window.__vemoraBridge.call("dismiss_conversation_notifications", "application/json", {},
  JSON.stringify({ conversationId: "before" })); return a.kind' >/dev/null
for _ in $(seq 1 50); do [ -z "$(popup_id)" ] && break; sleep 0.1; done

# 0. The pages of both windows (the main window, the notification popup that
# has just drawn its card; the hidden popup's view shares the main view's
# process) decode what others send inside WebKit's sandbox.
pids=$(web_processes)
outside=""
for p in $pids; do
  why=$(sandboxed "$p")
  [ -n "$why" ] && outside+="$p ($why) "
done
if [ -n "$pids" ] && [ -z "$outside" ]; then
  ok "the web processes of both windows run in WebKit's sandbox: $(for p in $pids; do printf '%s ' "$p:$(awk '/^Seccomp:|^NoNewPrivs:/ {printf "%s%s", $1, $2}' "/proc/$p/status")"; done)"
else
  fail "web processes outside the sandbox: ${outside:-none}; processes: ${pids:-none}; $(grep -i sandbox "$tmp/app.err")"
fi

# 0b. A file the user picks reaches the sandboxed page with all its bytes:
# the page itself cannot see the user's files; the chooser runs outside the
# sandbox and the bytes come to the page through WebKit's other processes.
# The file input is clicked for real (WebKit opens a chooser only for a
# user's click); the probe answers the chooser with the file.
printf '从本机选的文件 %s\n' "$(head -c 3000 /dev/urandom | base64 -w0)" >"$tmp/home/chosen.txt"
chosen_text=$(cat "$tmp/home/chosen.txt")
page "const i = document.createElement('input'); i.type = 'file'; i.id = 'probe-file';
  i.style.cssText = 'position:fixed;left:400px;top:300px;width:300px;height:80px;z-index:2147483647';
  window.__picked = null;
  i.addEventListener('change', async () => {
    try { window.__picked = await i.files[0].text(); } catch (e) { window.__picked = 'failed: ' + e; } });
  document.body.appendChild(i); return true" >/dev/null || die "no file input in the page"
[ "$(page "!choose-file $tmp/home/chosen.txt")" = true ] || die "the probe took no file to choose"
window=$(PROBE_PID=$probe_pid probe_window)
[ -n "$window" ] || die "no main window"
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowraise "$window"
xdotool mousemove --window "$window" 460 340 click 1
if until_true 30 'return window.__picked !== null' &&
   [ "$(page 'return window.__picked')" = "$(node -e 'process.stdout.write(JSON.stringify(process.argv[1] + "\n"))' "$chosen_text")" ]; then
  ok "a file picked in the file chooser reaches the sandboxed page with all its bytes"
else
  fail "the file picked in the file chooser: the page got $(page 'return window.__picked === null ? null : window.__picked.slice(0, 80)' 2>/dev/null)"
fi
page "document.getElementById('probe-file').remove(); return true" >/dev/null

# 1. The web process is killed: the main page is loaded again and answers.
kill_pages
if page_timeout=5 until_true 60 "$sign_in_shown" &&
   [ "$(page 'return (await window.__vemoraBridge.call("get_device_name", "application/json", {}, "{}")).kind')" = '"json"' ] &&
   grep -q "window \`main\`: the web process of its page ended (it crashed or was killed); loading the page again" "$tmp/app.err"; then
  ok "after its web process was killed the main window's page is back and calls the host"
else
  fail "the main window's page did not come back after its web process was killed: $(tail -3 "$tmp/app.err")"
fi

# 2. A new card is drawn by the popup's page and goes by itself after its
# time (the page's own timer: the card of a page that does not run stays,
# perhaps with the old page's last picture): the popup's page is back too.
if drawn_card after 会话乙 "$tmp/after.png" "$tmp/before.png"; then
  gone=""
  for _ in $(seq 1 300); do [ -z "$(popup_id)" ] && { gone=yes; break; }; sleep 0.1; done
  [ -n "$gone" ] && ok "the popup's page draws a new card after the kill, and the card goes by itself" ||
    fail "the card after the kill never went by itself: the popup's page does not run"
else
  fail "the popup did not draw the card after the kill"
fi

# 3. The page's own close button: with no panel to hide into, the program ends normally.
window=$(PROBE_PID=$probe_pid probe_window)
[ -n "$window" ] || die "no main window"
# (Raised first: the probe's decoy window may cover the button.)
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowraise "$window"
xdotool mousemove --window "$window" 1257 21 click 1
ended="" status=""
for _ in $(seq 1 100); do kill -0 "$probe_pid" 2>/dev/null || { ended=yes; break; }; sleep 0.1; done
if [ -n "$ended" ]; then
  wait "$probe_pid" 2>/dev/null
  status=$?
fi
if [ -n "$ended" ] && [ "$status" = 0 ]; then
  ok "the page's own close button ends the program (exit code 0)"
else
  fail "the page's close button after the kill: ended ${ended:-no}, exit code ${status:-none}"
  kill "$probe_pid" 2>/dev/null
fi
probe_pid=""

# 4. A page whose process keeps ending is loaded again three times, then left
# alone with a line on standard error; the program runs on.
start_probe
for round in 1 2 3; do
  kill_pages
  page_timeout=5 until_true 60 "$sign_in_shown" || { fail "the page did not come back after kill $round"; break; }
done
kill_pages
given_up=""
for _ in $(seq 1 100); do
  grep -q "the page is not loaded again" "$tmp/app.err" && { given_up=yes; break; }
  sleep 0.1
done
if [ -n "$given_up" ] && [ "$(grep -c 'window `main`: .*loading the page again' "$tmp/app.err")" = 3 ] &&
   grep -q 'window `main`: .*not loaded again' "$tmp/app.err" && kill -0 "$probe_pid" 2>/dev/null; then
  ok "after three new starts within a minute the page is left alone, said on standard error: $(grep 'window `main`: .*not loaded again' "$tmp/app.err")"
else
  fail "a page that keeps ending: given up ${given_up:-no}; stderr: $(grep 'web process' "$tmp/app.err")"
fi

[ "$failures" -eq 0 ]
