#!/usr/bin/env bash
# Received files whose names hold characters other file systems reserve, in
# the real window (the page probe) against the stand-in:
#   1. 苏晴 (10002) signs in once so her device key is published, and out.
#   2. 林舟 (10001) sends "notes: final?.txt" and a picture
#      "Screenshot 2025-01-01 10:30:00.png".
#   3. 苏晴 signs in again: saves the text file through the message menu and
#      the real save dialog, the picture from its preview's "另存为", copies
#      the text file to the clipboard, and asks to see it in its folder where
#      no file manager is on the bus and no application opens folders.
# Saved and copied files hold the bytes sent under the names sent; the folder
# request answers "无法打开文件所在目录" under the card.
#   received_names_host_test.sh <page_probe> <service address the client was built with>
set -uo pipefail
exe=$1 api=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
require_stand_in "$api"
command -v xclip >/dev/null || skip_host_test "xclip is missing"

tmp=$(mktemp -d /tmp/vemora-names.XXXXXX)
service_pid=""
cleanup() { end_host_test "${PROBE_PID:-}"; }
trap cleanup EXIT

start_stand_in || die "the stand-in did not start: $(cat "$tmp/service.log")"

home=$tmp/home out=$tmp/saved
mkdir -p "$home/data" "$home/config" "$home/cache" "$out"
text_name='notes: final?.txt'
picture_name='Screenshot 2025-01-01 10:30:00.png'
printf 'line one 言舟\nline "two" <a|b> *\n' >"$tmp/original.txt"
# A 1x1 PNG.
printf '%s' 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=' \
  | base64 -d >"$tmp/original.png"

page_timeout=60
run_probe "$exe" "$home"

# send_file <name> <mime> <file>: picks the file in the composer and sends it.
send_file() {
  attach_file "$1" "new File([bytes], $(node -e 'process.stdout.write(JSON.stringify(process.argv[1]))' "$1"), { type: '$2' })" \
    "const bytes = Uint8Array.from(atob('$(base64 -w0 "$3")'), (c) => c.charCodeAt(0));"
  click_send
  until_true 30 "return !document.querySelector('.direct-progress') && [...document.querySelectorAll('.message-row.mine .file-card-name')].some((n) => n.title === $(node -e 'process.stdout.write(JSON.stringify(process.argv[1]))' "$1"))" \
    || die "$1 was not sent"
}

# wait_for_copy <file> <original>: up to 20 s for the file to hold the original's bytes.
wait_for_copy() {
  for _ in $(seq 1 80); do cmp -s "$1" "$2" && return 0; sleep 0.25; done
  return 1
}

# 1. 苏晴 publishes her device key.
sign_in 10002
until_true 20 'return !!document.querySelector(".conversation-row")' || die "苏晴's list never showed"
sign_out
ok "苏晴 signed in once and out"

# 2. 林舟 sends both files.
sign_in 10001
open_conversation 苏晴
send_file "$text_name" text/plain "$tmp/original.txt"
send_file "$picture_name" image/png "$tmp/original.png"
ok "林舟 sent \"$text_name\" and \"$picture_name\""
sign_out

# 3. 苏晴 receives them.
sign_in 10002
open_conversation 林舟
until_true 30 "return !!$(received_card_of "$text_name") && !!$(received_card_of "$picture_name")" || die "苏晴 does not see both files"
# A scroll of the list closes an open message menu, and the list moves while
# the conversation settles: when the picture's preview comes in and when the
# unread divider goes once both files are read. So the menus open once the
# preview is drawn, the divider gone and the list's own frames after that
# have run (it follows its content a frame later; the scroll event comes with
# the frame after).
until_true 30 "const preview = $(received_card_of "$picture_name")?.querySelector('img.file-preview');
  if (!preview?.complete || preview.naturalWidth === 0 || document.querySelector('.message-unread-divider')) return false;
  for (let i = 0; i < 3; i++) await new Promise((frame) => requestAnimationFrame(frame));
  return true" || die "the conversation never settled: $(page "return document.querySelector('.message-list')?.textContent ?? ''")"

# The text file, saved through the message menu.
file_menu_item "$text_name" 另存为
save_dialog_into "$out"
wait_for_copy "$out/$text_name" "$tmp/original.txt" \
  || die "\"$out/$text_name\" does not hold the bytes sent: $(ls "$out"); under the card: $(page "return $(received_card_of "$text_name").querySelector('.file-card-error')?.textContent ?? ''")"
ok "\"$text_name\" was proposed under its own name and saved with the bytes sent"

# The picture, saved from its preview.
page "$(received_card_of "$picture_name").querySelector('.file-card-heading').click(); return true" >/dev/null
until_true 20 'return !!document.querySelector(".file-preview-dialog")' || die "the picture's preview did not open"
page '[...document.querySelectorAll(".file-preview-dialog button")].find((b) => b.textContent.trim() === "另存为").click(); return true' \
  >/dev/null || die "no 另存为 in the preview"
save_dialog_into "$out"
wait_for_copy "$out/$picture_name" "$tmp/original.png" \
  || die "\"$out/$picture_name\" does not hold the bytes sent: $(ls "$out"); in the preview: $(page 'return document.querySelector(".file-preview-dialog")?.textContent ?? ""')"
# The save answers once the copy is recorded: its button stops being busy.
until_true 20 'return ![...document.querySelectorAll(".file-preview-dialog button")].some((b) => b.getAttribute("aria-busy") === "true")' \
  || die "the preview's 另存为 never finished"
[ "$(page 'return document.querySelector(".file-preview-dialog .file-preview-error")?.textContent ?? ""')" = '""' ] \
  || die "the preview reports a failure: $(page 'return document.querySelector(".file-preview-dialog .file-preview-error").textContent')"
ok "\"$picture_name\" was saved from its preview with the bytes sent"
page 'document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })); return true' >/dev/null
until_true 10 'return !document.querySelector(".file-preview-dialog")' || die "the preview did not close"

# The text file, copied to the clipboard: a file list of one file under its own name.
file_menu_item "$text_name" 复制
copied=""
for _ in $(seq 1 40); do
  copied=$(xclip -selection clipboard -o -t text/uri-list 2>/dev/null | tr -d '\r' | head -n1)
  case $copied in file://*) break ;; esac
  sleep 0.25
done
path=$(node -e 'process.stdout.write(require("node:url").fileURLToPath(process.argv[1]))' "$copied" 2>/dev/null) \
  || die "the clipboard holds no file: \"$copied\""
[ "$(basename "$path")" = "$text_name" ] || die "the clipboard's file is named $(basename "$path")"
cmp -s "$path" "$tmp/original.txt" || die "the clipboard's file does not hold the bytes sent"
ok "copied to the clipboard as \"$text_name\" with the bytes sent"

# Shown in its folder where nothing can show it.
bus_knows() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method "org.freedesktop.DBus.$1" 2>/dev/null | grep -q "'org.freedesktop.FileManager1'"
}
if bus_knows ListNames || bus_knows ListActivatableNames; then
  echo "note: a file manager serves this session bus; the failed folder request is left out"
elif env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" gio mime inode/directory 2>/dev/null \
  | grep -q 'applications:'; then
  echo "note: an application opens folders here; the failed folder request is left out"
else
  file_menu_item "$text_name" 打开文件所在目录
  until_true 30 "return $(received_card_of "$text_name").querySelector('.file-card-error')?.textContent === '无法打开文件所在目录'" \
    || die "the folder request did not say it failed: \"$(page "return $(received_card_of "$text_name").querySelector('.file-card-error')?.textContent ?? ''")\""
  ok "with no file manager and no folder application, the card says 无法打开文件所在目录"
fi
echo "ok: names this file system holds are saved, saved from the preview and copied with the bytes sent"
