#!/usr/bin/env bash
# What the user saves on this computer, in the real window with the data
# folder on a small tmpfs: a message deleted here ("删除") and the PIN lock
# turned on (PIN twice, then the switch).
#   1. With the disk full: each change either fails with its text (the
#      deletion's under the menu items, the lock's in its dialog, the switch
#      staying off) or, when it shows as done, is still there after the
#      program ended on the full disk and started again.
#   2. With space: both show as done and are still there after the program
#      and its web processes were killed right after.
# The page is looked at through the page probe; the input is real (XTEST).
#   local_saves_host_test.sh <page_probe> <service address the client was built with>
set -uo pipefail
exe=$1 api=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
require_stand_in "$api"
[ "$(id -u)" -eq 0 ] || skip_host_test "mounting a tmpfs needs root"

tmp=$(mktemp -d /tmp/vemora-local-saves.XXXXXX)
service_pid="" PROBE_PID="" mounted=""
cleanup() {
  end_program
  [ -n "$mounted" ] && umount "$mounted"
  end_host_test
}
trap cleanup EXIT

home="$tmp/home"
mkdir -p "$home/data"
mount -t tmpfs -o size=48m,mode=0700 tmpfs "$home/data" || skip_host_test "no tmpfs could be mounted"
mounted="$home/data"
start_stand_in || die "the stand-in did not start: $(cat "$tmp/service.log")"

# end_program [KILL]: ends the probe (and, with KILL, its web processes with
# it at once) and waits until every one of them is gone.
end_program() {
  [ -n "${probe_pid:-}" ] || return 0
  local kids signal=${1:-TERM}
  kids=$(pgrep -P "$probe_pid" 2>/dev/null)
  if [ "$signal" = KILL ]; then kill -KILL "$probe_pid" $kids 2>/dev/null; else kill -TERM "$probe_pid" 2>/dev/null; fi
  for _ in $(seq 1 150); do
    kill -0 "$probe_pid" 2>/dev/null || break
    sleep 0.2
  done
  for pid in $kids; do
    for _ in $(seq 1 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  done
  wait "$probe_pid" 2>/dev/null
  probe_pid=""
}
start_program() {
  run_probe "$exe" "$home"
  probe_pid=$PROBE_PID
  sign_in 10001
  open_conversation 苏晴
  until_true 30 'return document.querySelectorAll(".message-list [data-message-id]").length >= 1' \
    || die "the conversation's messages did not show"
  until_true 30 "$rows_at_rest_js" || die "the conversation's unread divider never went"
}
fill_disk() { dd if=/dev/zero of="$home/data/fill" bs=64k 2>/dev/null; sync; }
free_disk() { rm -f "$home/data/fill"; }

# click_on <selector> [button]: a real click at the middle of the element once
# it has settled there (click_settled).
click_on() { click_settled "document.querySelector('$1')" "${2:-1}"; }
shown_js() { echo "return !!document.querySelector('.message-list [data-message-id=\"$1\"]')"; }
hidden_js() { echo "return !document.querySelector('.message-list [data-message-id=\"$1\"]')"; }

# delete_message <id>: right-click on its bubble, then "删除"; prints "done"
# (the message left the list) or "failed: <text under the items>".
delete_message() {
  click_on "[data-message-id=\"$1\"] .message-bubble" 3 || { echo "no bubble"; return; }
  until_true 15 'return !!document.querySelector(".message-context-menu-item")' || { echo "no menu"; return; }
  page '[...document.querySelectorAll(".message-context-menu-item")].find((b) => b.textContent.includes("删除")).setAttribute("data-test-delete", ""); return true' >/dev/null
  click_on '[data-test-delete]'
  until_true 30 "$(hidden_js "$1") || !!document.querySelector('.message-context-menu-error')" >/dev/null
  if [ "$(page "$(shown_js "$1")")" = "false" ]; then echo "done"
  else
    local text
    text=$(page 'return document.querySelector(".message-context-menu-error")?.textContent ?? ""')
    echo "failed: ${text//\"/}"
  fi
  shot "deletion-$1"
  if [ "$(page 'return !!document.querySelector(".message-context-menu")')" = "true" ]; then
    until_true 15 'return document.activeElement?.closest(".message-context-menu") !== null' >/dev/null
    xdotool key Escape
    until_true 15 'return !document.querySelector(".message-context-menu")' >/dev/null
  fi
}

switch_js='document.querySelector(".password-lock-modal [role=switch]")'
open_lock_dialog() {
  click_on 'button[aria-label="设置"]' || die "no settings button"
  until_true 15 'return !!document.querySelector(".settings-action-row")' || die "the settings did not open"
  page '[...document.querySelectorAll(".settings-action-row")].find((b) => b.textContent.includes("密码锁定")).setAttribute("data-test-lock", ""); return true' >/dev/null
  click_on '[data-test-lock]'
  until_true 15 "return !!$switch_js" || die "the lock dialog did not open"
}
close_dialogs() {
  for _ in 1 2 3; do
    [ "$(page 'return !!document.querySelector("dialog.ui-modal[open]")')" = "true" ] || break
    xdotool key Escape
    until_true 5 'return document.querySelectorAll("dialog.ui-modal[open]").length < 2' >/dev/null
  done
}
# turn_lock_on: PIN 2580 twice, then the switch; prints "on" or "failed: <notice>".
turn_lock_on() {
  open_lock_dialog
  type_into "document.querySelector('.password-lock-modal input[placeholder=\"4 位或 6 位数字\"]')" 2580 \
    || die "the PIN field did not take 2580"
  type_into "document.querySelector('.password-lock-modal input[placeholder=\"再次输入 PIN\"]')" 2580 \
    || die "the confirmation field did not take 2580"
  click_on '.password-lock-modal [role=switch]'
  until_true 60 "return $switch_js.getAttribute('aria-checked') === 'true' || !!document.querySelector('.password-lock-modal .ui-notice, .password-lock-modal [role=alert]')" >/dev/null
  if [ "$(page "return $switch_js.getAttribute('aria-checked')")" = '"true"' ]; then echo "on"
  else
    local text
    text=$(page 'return document.querySelector(".password-lock-modal .ui-notice, .password-lock-modal [role=alert]")?.textContent ?? ""')
    echo "failed: ${text//\"/}"
  fi
  shot "lock-switch-${1:-}"
  close_dialogs
}
lock_switch_after_start() {
  open_lock_dialog
  page "return $switch_js.getAttribute('aria-checked')"
  close_dialogs
}

start_program
message_ids=$(page 'return [...document.querySelectorAll(".message-list [data-message-id]")].map((n) => n.dataset.messageId).join(" ")')
message_ids=${message_ids//\"/}
read -r first second _ <<<"$message_ids"
[ -n "${second:-}" ] || die "fewer than two messages: $message_ids"

# 1. A full disk.
fill_disk
deleted=$(delete_message "$first")
locked=$(turn_lock_on full-disk)
echo "on the full disk: deletion $deleted; PIN lock $locked"
shot full-disk
case $deleted in
  done | "failed: 删除失败：无法保存本地记录，请检查本地存储后重试") ;;
  *) fail "the deletion on the full disk ended as: $deleted" ;;
esac
case $locked in
  on | "failed: 无法保存本地锁定设置，请检查浏览器存储权限") ;;
  *) fail "the PIN lock on the full disk ended as: $locked" ;;
esac
end_program
free_disk
start_program
# The lock's dialog first: by then the page has read what it keeps.
switch=$(lock_switch_after_start)
if [ "$deleted" = done ]; then
  until_true 15 "$(hidden_js "$first")" && ok "the deletion shown as done on the full disk is kept" \
    || fail "the deletion shown as done on the full disk is gone after the restart"
else
  [ "$(page "$(shown_js "$first")")" = "true" ] && ok "the deletion that failed on the full disk said so, and the message is there" \
    || fail "the deletion said it failed, yet the message is hidden after the restart"
fi
if [ "$locked" = on ]; then
  [ "$switch" = '"true"' ] && ok "the PIN lock shown on, on the full disk, is still on" \
    || fail "the PIN lock shown on, on the full disk, is off after the restart"
else
  [ "$switch" = '"false"' ] && ok "the PIN lock that failed on the full disk said so and is off" \
    || fail "the PIN lock said it failed, yet is $switch after the restart"
fi

# 2. With space: done, and kept though the program is killed right after.
deleted=$(delete_message "$second")
[ "$deleted" = done ] && ok "with space the deletion is done" || fail "with space the deletion ended as: $deleted"
if [ "$switch" = '"true"' ]; then locked=on; else locked=$(turn_lock_on with-space); fi
[ "$locked" = on ] && ok "with space the PIN lock is on" || fail "with space the PIN lock ended as: $locked"
end_program KILL
start_program
[ "$(lock_switch_after_start)" = '"true"' ] && ok "the PIN lock is on after the program was killed" \
  || fail "the PIN lock is off after the program was killed"
until_true 15 "$(hidden_js "$second")" && ok "the deletion is kept after the program was killed" \
  || fail "the deletion is gone after the program was killed"

[ $failures -eq 0 ] && echo "all local-save host checks passed" || echo "$failures local-save host checks failed"
[ $failures -eq 0 ]
