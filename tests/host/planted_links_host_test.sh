#!/usr/bin/env bash
# "另存为" into a folder every user may write to, where another local user has
# put a link under the name the file is saved as, aimed at a file of ours.
# In the real window (the page probe) against the stand-in:
#   1. 苏晴 (10002) signs in once so her device key is published, and out.
#   2. 林舟 (10001) sends "季度报告.txt".
#   3. A second local user (made here, removed at the end) links
#      "季度报告.txt" to 苏晴's ~/notes.txt in a sticky folder (mode 1777,
#      as /tmp) and in a folder open to all without the sticky bit.
#   4. 苏晴 saves the file into each through the message menu and the real
#      save dialog, and agrees when it asks to replace.
# Before that, with the open folder as the desktop's download folder, the page
# saves a file (an <a download> of a blob, as "保存到本机" does) where the other
# user has linked the name WebKit writes a download under first
# ("清单.txt.wkdownload") to 苏晴's ~/todo.txt: ~/todo.txt keeps its bytes.
# ~/notes.txt keeps its bytes both times. In the sticky folder the kernel lets
# no user but root replace another user's entry: the save says it failed and
# the link stays (as root the link is replaced). In the other folder the link
# itself is replaced by the saved file.
#   planted_links_host_test.sh <page_probe> <service address the client was built with>
set -uo pipefail
exe=$1 api=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
require_stand_in "$api"
[ "$(id -u)" = 0 ] || skip_host_test "a second local user can only be made as root"
command -v useradd >/dev/null && command -v runuser >/dev/null || skip_host_test "useradd or runuser is missing"

tmp=$(mktemp -d /tmp/vemora-links.XXXXXX)
service_pid=""
other="vlink$$"
other="${other:0:31}"
shared_sticky="" shared_open=""
cleanup() {
  end_host_test "${PROBE_PID:-}"
  [ -n "$shared_sticky" ] && rm -rf "$shared_sticky"
  [ -n "$shared_open" ] && rm -rf "$shared_open"
  id "$other" >/dev/null 2>&1 && userdel "$other" 2>/dev/null
}
trap cleanup EXIT

useradd --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$other" || die "could not make the user $other"
shared_sticky=$(mktemp -d /tmp/vemora-shared-sticky.XXXXXX) && chmod 1777 "$shared_sticky"
shared_open=$(mktemp -d /tmp/vemora-shared-open.XXXXXX) && chmod 0777 "$shared_open"

start_stand_in || die "the stand-in did not start: $(cat "$tmp/service.log")"

home=$tmp/home
mkdir -p "$home/data" "$home/config" "$home/cache"
name='季度报告.txt'
printf 'the sender chose these bytes\n' >"$tmp/original.txt"
printf "the user's own notes\n" >"$home/notes.txt"
cp "$home/notes.txt" "$tmp/notes.before"
printf "the user's own list\n" >"$home/todo.txt"
cp "$home/todo.txt" "$tmp/todo.before"
# The open folder is the desktop's download folder.
echo "XDG_DOWNLOAD_DIR=\"$shared_open\"" >"$home/config/user-dirs.dirs"

page_timeout=60
run_probe "$exe" "$home"

# save_replacing <folder>: in the save dialog, puts the folder before the
# proposed name and saves; then agrees to replace in the question that follows.
save_replacing() {
  local dialog question="" id
  save_dialog_into "$1"
  dialog=$save_dialog
  # The question whether to replace: another window of the probe.
  for _ in $(seq 1 60); do
    for id in $(xdotool search --onlyvisible --pid "$PROBE_PID" 2>/dev/null); do
      case $id in "$window" | "$dialog") continue ;; esac
      xwininfo -id "$id" 2>/dev/null | grep -q 'Width: 1280' && continue
      [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "page-probe-decoy" ] && continue
      question=$id
    done
    [ -n "$question" ] && break
    sleep 0.25
  done
  [ -n "$question" ] || die "the save dialog did not ask whether to replace $1/$name"
  activate_window "$question" || die "the question did not get the focus"
  # Its default answer is to replace.
  xdotool key Return
}
# card_error: the error text under the card (a JSON string; "" for none).
card_error() { page "return $(received_card_of "$name").querySelector('.file-card-error')?.textContent ?? ''"; }

# 0. A file the page saves into the download folder.
until_true 60 'return document.readyState === "complete" && !!document.querySelector(".login-page")' \
  || die "the sign-in page never showed"
runuser -u "$other" -- ln -s "$home/todo.txt" "$shared_open/清单.txt.wkdownload" || die "$other could not link the download's name"
page "const a = document.createElement('a'); a.href = URL.createObjectURL(new Blob(['downloaded bytes']));
  a.download = '清单.txt'; document.body.appendChild(a); a.click(); a.remove(); return true" >/dev/null \
  || die "the page could not start the download"
downloaded=""
for _ in $(seq 1 120); do
  downloaded=$(grep -lx -F 'downloaded bytes' "$shared_open"/* 2>/dev/null | head -n1)
  [ -n "$downloaded" ] || ! cmp -s "$home/todo.txt" "$tmp/todo.before" && break
  sleep 0.25
done
cmp -s "$home/todo.txt" "$tmp/todo.before" && ok "the download left ~/todo.txt as it was" \
  || fail "after the download ~/todo.txt holds: $(cat "$home/todo.txt")"
if [ -n "$downloaded" ] && [ ! -L "$downloaded" ] && [ "$(stat -c %U "$downloaded")" = "$(id -un)" ]; then
  ok "the download is the file $(basename "$downloaded") of its own"
else
  fail "the download folder holds: $(cd "$shared_open" && stat -c '%n %F %U' * 2>&1 | tr '\n' ' ')"
fi

# 1. 苏晴 publishes her device key.
sign_in 10002
until_true 20 'return !!document.querySelector(".conversation-row")' || die "苏晴's list never showed"
sign_out
# 2. 林舟 sends the file.
sign_in 10001
open_conversation 苏晴
attach_file "$name" "new File([bytes], $(js_text "$name"), { type: 'text/plain' })" \
  "const bytes = Uint8Array.from(atob('$(base64 -w0 "$tmp/original.txt")'), (c) => c.charCodeAt(0));"
click_send
until_true 30 "return !document.querySelector('.direct-progress') && [...document.querySelectorAll('.message-row.mine .file-card-name')].some((n) => n.title === $(js_text "$name"))" \
  || die "$name was not sent"
sign_out
ok "林舟 sent \"$name\""

# 3. The other user's links, aimed at 苏晴's notes.
for folder in "$shared_sticky" "$shared_open"; do
  runuser -u "$other" -- ln -s "$home/notes.txt" "$folder/$name" || die "$other could not link $folder/$name"
done
[ "$(stat -c %U "$shared_sticky/$name")" = "$other" ] || die "the link is not $other's"
ok "$other linked \"$name\" to ~/notes.txt in a sticky folder and in an open one"

# 4. 苏晴 receives the file and saves it into each folder.
sign_in 10002
open_conversation 林舟
until_true 30 "return !!$(received_card_of "$name")" || die "苏晴 does not see $name"
until_true 30 "if (document.querySelector('.message-unread-divider')) return false;
  for (let i = 0; i < 3; i++) await new Promise((frame) => requestAnimationFrame(frame));
  return true" || die "the conversation never settled"

# 4a. The sticky folder. A user other than root may not replace another
# user's entry there: the save says it failed and the link stays. Root may
# (as this test runs): the link itself is replaced. Either way the notes stay.
saved_into() { [ -f "$1/$name" ] && [ ! -L "$1/$name" ] && cmp -s "$1/$name" "$tmp/original.txt"; }
file_menu_item "$name" 另存为
save_replacing "$shared_sticky"
# The save has ended once the card says it failed, the file is there, or the notes changed.
for _ in $(seq 1 120); do
  [ "$(card_error)" != '""' ] || saved_into "$shared_sticky" || ! cmp -s "$home/notes.txt" "$tmp/notes.before" && break
  sleep 0.25
done
cmp -s "$home/notes.txt" "$tmp/notes.before" && ok "after the save into the sticky folder ~/notes.txt holds its own bytes" \
  || fail "after the save into the sticky folder ~/notes.txt holds: $(cat "$home/notes.txt")"
if [ "$(card_error)" = '"文件保存失败，请检查磁盘空间和权限"' ] && [ -L "$shared_sticky/$name" ]; then
  ok "the save into the sticky folder says it failed and the other user's link stays"
elif [ "$(card_error)" = '""' ] && saved_into "$shared_sticky" && [ "$(stat -c %U "$shared_sticky/$name")" = "$(id -un)" ]; then
  ok "in the sticky folder the link was replaced by the saved file, with the bytes sent (as $(id -un))"
else
  fail "the save into the sticky folder: the card says $(card_error), the entry is $(stat -c '%F %U' "$shared_sticky/$name" 2>&1)"
fi
left=$(find "$shared_sticky" "$home" -maxdepth 1 -name '.vemora-save-*')
[ -z "$left" ] || fail "a temporary file was left: $left"

# 4b. The open folder: the link itself is what the save replaces.
file_menu_item "$name" 另存为
save_replacing "$shared_open"
for _ in $(seq 1 120); do
  saved_into "$shared_open" || ! cmp -s "$home/notes.txt" "$tmp/notes.before" && break
  sleep 0.25
done
cmp -s "$home/notes.txt" "$tmp/notes.before" && ok "after the save into the open folder ~/notes.txt holds its own bytes" \
  || fail "after the save into the open folder ~/notes.txt holds: $(cat "$home/notes.txt")"
if [ ! -L "$shared_open/$name" ] && cmp -s "$shared_open/$name" "$tmp/original.txt" && [ "$(stat -c %U "$shared_open/$name")" = "$(id -un)" ]; then
  ok "in the open folder the link was replaced by the saved file, with the bytes sent"
else
  fail "the open folder's entry is now: $(stat -c '%F %U' "$shared_open/$name" 2>&1)"
fi

[ $failures -eq 0 ] && echo "all planted-link host checks passed" || echo "$failures planted-link host checks failed"
[ $failures -eq 0 ]
