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
root=$(cd "$here/../.." && pwd)
port=$(sed -E -n 's#^http://127\.0\.0\.1:([0-9]+)/?$#\1#p' <<<"$api")
if [ -z "$port" ]; then
  echo "SKIP: the client was built for $api, not a loopback stand-in"; exit 77
fi
if [ ! -d "$root/dev-service/node_modules" ]; then
  echo "SKIP: dev-service/node_modules is missing"; exit 77
fi
command -v xclip >/dev/null || { echo "SKIP: xclip is missing"; exit 77; }
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
if listening "$port"; then
  echo "SKIP: something already listens on 127.0.0.1:$port"; exit 77
fi
source "$here/program_instance.sh"
wait_no_instance

tmp=$(mktemp -d /tmp/vemora-paste.XXXXXX)
service_pid="" PROBE_PID="" clip_pid=""
cleanup() {
  [ -n "$clip_pid" ] && kill "$clip_pid" 2>/dev/null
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

mkdir -p "$tmp/home"
coproc PROBE { exec env HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/data" XDG_CACHE_HOME="$tmp/home/cache" \
  XDG_CONFIG_HOME="$tmp/home/config" "$exe" 2>"$tmp/app.err"; }
probe_in=${PROBE[1]} probe_out=${PROBE[0]}

# page <async function body>: prints the JSON of its result; fails when the probe does not answer.
# The probe runs one line per call: a body written over several lines is sent as one.
page() {
  printf '%s\n' "${1//$'\n'/ }" >&"$probe_in" || return 1
  local line
  while IFS= read -r -t 30 line <&"$probe_out"; do
    case $line in "PROBE "*) line=${line#PROBE }; break ;; esac
  done
  node -e 'const a = JSON.parse(process.argv[1]); if ("error" in a) { console.error(a.error); process.exit(1); }
    process.stdout.write(JSON.stringify(a.ok));' "$line"
}
until_true() {
  local end=$((SECONDS + $1))
  while [ $SECONDS -le $end ]; do
    [ "$(page "$2" 2>/dev/null)" = "true" ] && return 0
    sleep 0.25
  done
  return 1
}
# The clipboard's owner: one xclip serving one target until the next one takes over.
clip() {
  [ -n "$clip_pid" ] && kill "$clip_pid" 2>/dev/null && wait "$clip_pid" 2>/dev/null
  xclip -quiet -selection clipboard "$@" <"$tmp/clip" >/dev/null 2>&1 &
  clip_pid=$!
  sleep 0.5
}
value_js='return document.querySelector(".composer textarea")?.value ?? null'
json() { node -e 'process.stdout.write(JSON.stringify(process.argv[1]))' "$1"; }

window=""
for _ in $(seq 1 150); do
  for id in $(xdotool search --onlyvisible --pid "$PROBE_PID" 2>/dev/null); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Width: 1280' && { window=$id; break 2; }
  done
  sleep 0.2
done
[ -n "$window" ] || die "no main window"
until_true 30 'return !!document.querySelector(".login-page form")' || die "the sign-in page never showed"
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
until_true 30 'return !!document.querySelector(".app-shell.authenticated .conversation-row")' \
  || die "no conversation list after signing in: $(requests)"

# Open the conversation with 苏晴 and put the real focus in the text area with a real click.
page 'const row = [...document.querySelectorAll(".conversation-row")].find((r) => r.textContent.includes("苏晴"));
  row.click(); return true' >/dev/null || die "no row for 苏晴"
until_true 10 'return !!document.querySelector(".composer textarea")' \
  || die "no composer: $(page 'return document.querySelector("main")?.innerHTML.slice(0, 3000) ?? null')"
box=$(page 'const r = document.querySelector(".composer textarea").getBoundingClientRect();
  return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]')
x=$(node -e 'process.stdout.write(String(JSON.parse(process.argv[1])[0]))' "$box")
y=$(node -e 'process.stdout.write(String(JSON.parse(process.argv[1])[1]))' "$box")
xdotool mousemove --window "$window" "$x" "$y" click 1
until_true 5 'return document.activeElement === document.querySelector(".composer textarea")' \
  || die "the text area did not take the focus"
ok "signed in, the conversation open and its text area focused"

# 1. Text: Ctrl+V at the caret, typing goes on after it; Shift+Insert too.
xdotool type --delay 40 "ab"
xdotool key Left
printf '%s' '剪贴板的文字 Vemora' >"$tmp/clip"
clip -t UTF8_STRING
xdotool key ctrl+v
if until_true 5 "return document.querySelector('.composer textarea').value === $(json 'a剪贴板的文字 Vemorab')"; then
  ok "Ctrl+V put the clipboard's text at the caret"
else
  fail "after Ctrl+V the text is $(page "$value_js")"
fi
xdotool type --delay 40 "z"
want='a剪贴板的文字 Vemorazb'
[ "$(page "$value_js")" = "$(json "$want")" ] && ok "the caret stood after the pasted text" \
  || fail "typing after the paste gave $(page "$value_js")"
xdotool key End
xdotool key shift+Insert
want="${want}剪贴板的文字 Vemora"
if until_true 5 "return document.querySelector('.composer textarea').value === $(json "$want")"; then
  ok "Shift+Insert pasted the text once"
else
  fail "after Shift+Insert the text is $(page "$value_js")"
fi

# 2. A file copied as a file: its address on the clipboard as text/uri-list.
page 'document.querySelector(".composer textarea").select(); return true' >/dev/null
xdotool key BackSpace
until_true 5 "$(printf '%s' 'return document.querySelector(".composer textarea").value === ""')" \
  || fail "the text area was not emptied"
mkdir -p "$tmp/files"
printf 'quarterly figures\n' >"$tmp/files/季度报告.txt"
uri="file://$(node -e 'process.stdout.write(process.argv[1].split("/").map(encodeURIComponent).join("/"))' "$tmp/files/季度报告.txt")"
printf '%s\r\n' "$uri" >"$tmp/clip"
clip -t text/uri-list
found=$(page 'const r = await fetch("vemora-ipc://app/clipboard_files",
  { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
  return (await r.json()).map((e) => [e.name, e.size, e.error])')
[ "$found" = '[["季度报告.txt",18,null]]' ] && ok "the host sees the copied file" || fail "the host found $found"
xdotool key ctrl+v
sleep 1.5
[ "$(page "$value_js")" = '""' ] && ok "pasting the file inserted no text" \
  || fail "pasting the file inserted $(page "$value_js")"
if until_true 10 'const t = document.querySelector(".composer-attachments .composer-attachment");
    return !!t && t.title === "季度报告.txt" && t.textContent.includes("0.02 KB")'; then
  ok "the file is an attachment draft in the tray"
else
  fail "no attachment draft for the file: $(page 'return document.querySelector(".composer")?.textContent ?? null')"
fi

[ "$failures" -eq 0 ] || { echo "program stderr: $(tail -20 "$tmp/app.err")"; exit 1; }
echo "ok: pasting text and a file in the real window"
