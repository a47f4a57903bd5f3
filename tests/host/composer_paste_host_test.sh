#!/usr/bin/env bash
# Pasting into the composer in the real program, with the real X clipboard
# (xclip) and real keys (XTEST), signed in against the stand-in service:
#   - text on the clipboard: Ctrl+V puts it at the caret, and typing goes on
#     after it; Shift+Insert (the webview's own paste event) does the same;
#   - a file copied as a file (text/uri-list, as file managers offer it):
#     Ctrl+V inserts no text (not the file's address either) and the file
#     becomes an attachment draft of the conversation, shown in the tray.
# The page is looked at through the page probe.
#   composer_paste_host_test.sh <page_probe> <service address the client was built with>
set -uo pipefail
exe=$1 api=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
command -v xclip >/dev/null || skip_host_test "xclip is missing"
require_stand_in "$api"

tmp=$(mktemp -d /tmp/vemora-paste.XXXXXX)
service_pid="" PROBE_PID="" clip_pid=""
cleanup() { end_host_test "$clip_pid" "${PROBE_PID:-}"; }
trap cleanup EXIT

start_stand_in || die "the stand-in did not start: $(cat "$tmp/service.log")"

mkdir -p "$tmp/home"
coproc PROBE { exec_in_home "$tmp/home" "$exe" 2>"$tmp/app.err"; }
probe_in=${PROBE[1]} probe_out=${PROBE[0]}

# The clipboard's owner: one xclip serving one target (clip -t TARGET) until the
# next one takes over; returns once the clipboard hands out that content.
clip() {
  [ -n "$clip_pid" ] && kill "$clip_pid" 2>/dev/null && wait "$clip_pid" 2>/dev/null
  xclip -quiet -selection clipboard "$@" <"$tmp/clip" >/dev/null 2>&1 &
  clip_pid=$!
  local i
  for i in $(seq 1 150); do
    xclip -o -selection clipboard -t "$2" 2>/dev/null | cmp -s - "$tmp/clip" && return 0
    sleep 0.1
  done
  fail "the clipboard never served $2"
}
value_js='return document.querySelector(".composer textarea")?.value ?? null'
json() { node -e 'process.stdout.write(JSON.stringify(process.argv[1]))' "$1"; }

window=$(probe_window)
[ -n "$window" ] || die "no main window"
until_true 30 'return !!document.querySelector(".login-page form")' || die "the sign-in page never showed"
wait_challenge
until_true 30 "$pow_solved_js" || die "the page did not solve its challenge"
type_sign_in "$window" || die "the sign-in was not typed"
until_true 30 'return !!document.querySelector(".app-shell.authenticated .conversation-row")' \
  || die "no conversation list after signing in: $(requests)"

# Open the conversation with 苏晴 and put the real focus in the text area with a real click.
page 'const row = [...document.querySelectorAll(".conversation-row")].find((r) => r.textContent.includes("苏晴"));
  row.click(); return true' >/dev/null || die "no row for 苏晴"
until_true 30 'return !!document.querySelector(".composer textarea")' \
  || die "no composer: $(page 'return document.querySelector("main")?.innerHTML.slice(0, 3000) ?? null')"
box=$(page 'const r = document.querySelector(".composer textarea").getBoundingClientRect();
  return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]')
x=$(node -e 'process.stdout.write(String(JSON.parse(process.argv[1])[0]))' "$box")
y=$(node -e 'process.stdout.write(String(JSON.parse(process.argv[1])[1]))' "$box")
xdotool mousemove --window "$window" "$x" "$y" click 1
until_true 30 'return document.activeElement === document.querySelector(".composer textarea")' \
  || die "the text area did not take the focus"
ok "signed in, the conversation open and its text area focused"

# 1. Text: Ctrl+V at the caret, typing goes on after it; Shift+Insert too.
xdotool type --delay 40 "ab"
xdotool key Left
printf '%s' '剪贴板的文字 Vemora' >"$tmp/clip"
clip -t UTF8_STRING
xdotool key ctrl+v
if until_true 30 "return document.querySelector('.composer textarea').value === $(json 'a剪贴板的文字 Vemorab')"; then
  ok "Ctrl+V put the clipboard's text at the caret"
else
  fail "after Ctrl+V the text is $(page "$value_js")"
fi
xdotool type --delay 40 "z"
want='a剪贴板的文字 Vemorazb'
until_true 30 "return document.querySelector('.composer textarea').value === $(json "$want")" \
  && ok "the caret stood after the pasted text" || fail "typing after the paste gave $(page "$value_js")"
xdotool key End
xdotool key shift+Insert
want="${want}剪贴板的文字 Vemora"
if until_true 30 "return document.querySelector('.composer textarea').value === $(json "$want")"; then
  ok "Shift+Insert pasted the text once"
else
  fail "after Shift+Insert the text is $(page "$value_js")"
fi

# 2. A file copied as a file: its address on the clipboard as text/uri-list.
page 'document.querySelector(".composer textarea").select(); return true' >/dev/null
xdotool key BackSpace
until_true 30 "$(printf '%s' 'return document.querySelector(".composer textarea").value === ""')" \
  || fail "the text area was not emptied"
mkdir -p "$tmp/files"
printf 'quarterly figures\n' >"$tmp/files/季度报告.txt"
uri="file://$(node -e 'process.stdout.write(process.argv[1].split("/").map(encodeURIComponent).join("/"))' "$tmp/files/季度报告.txt")"
printf '%s\r\n' "$uri" >"$tmp/clip"
clip -t text/uri-list
found=$(page 'const a = await window.__vemoraBridge.call("clipboard_files", "application/json", {}, "{}");
  return JSON.parse(a.text).map((e) => [e.name, e.size, e.error])')
[ "$found" = '[["季度报告.txt",18,null]]' ] && ok "the host sees the copied file" || fail "the host found $found"
xdotool key ctrl+v
if until_true 30 'const t = document.querySelector(".composer-attachments .composer-attachment");
    return !!t && t.title === "季度报告.txt" && t.textContent.includes("0.02 KB")'; then
  ok "the file is an attachment draft in the tray"
else
  fail "no attachment draft for the file: $(page 'return document.querySelector(".composer")?.textContent ?? null')"
fi
# (Read once the paste has been handled: the draft above is its outcome.)
[ "$(page "$value_js")" = '""' ] && ok "pasting the file inserted no text" \
  || fail "pasting the file inserted $(page "$value_js")"

[ "$failures" -eq 0 ] || { echo "program stderr: $(tail -20 "$tmp/app.err")"; exit 1; }
echo "ok: pasting text and a file in the real window"
