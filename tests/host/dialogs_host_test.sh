#!/usr/bin/env bash
# The settings, contact and group dialogs in the real window, signed in
# against the stand-in service: each one opens over the signed-in layout with
# its own content. With DIALOGS_SCREENSHOT_DIR set, a picture of the window
# is taken with each dialog open (to look at; never committed).
# The page is driven through the page probe (the program with a script
# channel into its page); typing and the sign-in are real input (XTEST).
#   dialogs_host_test.sh <page_probe> <service address the client was built with>
set -uo pipefail
exe=$1 api=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
require_stand_in "$api"

tmp=$(mktemp -d /tmp/vemora-dialogs.XXXXXX)
shots=${DIALOGS_SCREENSHOT_DIR:-}
[ -n "$shots" ] && mkdir -p "$shots"
service_pid="" PROBE_PID=""
cleanup() { end_host_test "${PROBE_PID:-}"; }
trap cleanup EXIT

start_stand_in || die "the stand-in did not start: $(cat "$tmp/service.log")"

mkdir -p "$tmp/home"
# The page's console goes to the probe's output: kept, to show when a dialog fails.
page_console=$tmp/console.log
coproc PROBE { exec_in_home "$tmp/home" VEMORA_WEBVIEW_CONSOLE=1 "$exe" 2>"$tmp/app.err"; }
probe_in=${PROBE[1]} probe_out=${PROBE[0]}

# click <css selector>: a click on the last matching element (the topmost dialog's).
# (Not in a pipeline: a pipeline's subshell has no access to the probe's descriptors.)
click() {
  [ "$(page "const all = document.querySelectorAll('$1'); const e = all[all.length - 1]; if (!e) return false; e.click(); return true")" = true ]
}
# The titles of the open dialogs, in the order they sit in the page (the last is on top).
open_titles_js='return [...document.querySelectorAll("dialog[open]")].map((d) => d.querySelector(".ui-modal-heading h2")?.textContent ?? d.className).join(" > ")'
# expect_dialog <title> <text inside it> <shot name>: the topmost dialog has that title and text.
expect_dialog() {
  if until_true 30 "const d = [...document.querySelectorAll('dialog[open]')].pop();
      return !!d && d.querySelector('.ui-modal-heading h2')?.textContent === '$1' && d.textContent.includes('$2')"; then
    ok "the dialog \"$1\" shows \"$2\""
  else
    fail "no dialog \"$1\" with \"$2\" (open: $(page "$open_titles_js"))"
  fi
  if [ -n "$shots" ]; then window_still "$window" "$shots/$3.png" || echo "note: the window did not hold still for $3.png"; fi
}
# close_top and cancel_top: the topmost dialog closed by its close button or its
# 取消 button; they return once it has gone.
close_top() {
  local open
  open=$(page 'return document.querySelectorAll("dialog[open]").length')
  page 'const d = [...document.querySelectorAll("dialog[open]")].pop(); d?.querySelector(".ui-modal-close")?.click(); return true' >/dev/null
  dialog_gone "$open"
}
cancel_top() {
  local open
  open=$(page 'return document.querySelectorAll("dialog[open]").length')
  page 'const d = [...document.querySelectorAll("dialog[open]")].pop(); [...d.querySelectorAll("button")].find((b) => b.textContent === "取消").click(); return true' >/dev/null
  dialog_gone "$open"
}
# dialog_gone <how many were open>: waits for one fewer.
dialog_gone() {
  [ "${1:-0}" -gt 0 ] 2>/dev/null || return 0
  until_true 30 "return document.querySelectorAll('dialog[open]').length < $1" \
    || fail "the topmost dialog did not close (open: $(page "$open_titles_js"))"
}

window=$(probe_window)
[ -n "$window" ] || die "no main window"
until_true 30 'return !!document.querySelector(".login-page form")' || die "the sign-in page never showed"
wait_challenge
until_true 30 "$pow_solved_js" || die "the page did not solve its challenge"
type_sign_in "$window" || die "the sign-in was not typed"
xdotool mousemove 1910 1070
until_true 30 'return !!document.querySelector(".conversation-row")' || die "no sign-in: $(requests)"
ok "signed in"

# Settings and the dialogs it opens.
click '[aria-label="设置"]' || fail "no settings button"
expect_dialog "设置" "隐藏通知内容" settings
click '.settings-avatar-edit'
expect_dialog "修改头像" "" avatar-picker
close_top
click '.settings-action-row:nth-child(2)'
expect_dialog "修改密码" "确认新密码" password-change
close_top
click '.settings-logout'
expect_dialog "退出登录" "确定退出当前账号吗？" sign-out-confirm
cancel_top
close_top

# Adding a contact: the number is typed for real into the focused field.
click '[aria-label="添加联系人"]'
until_true 30 "const d = [...document.querySelectorAll('dialog[open]')].pop();
  return !!d && d.contains(document.activeElement) && document.activeElement.tagName === 'INPUT'" \
  || fail "the add-contact dialog has no focused field"
xdotool type --delay 80 "10004"
expect_dialog "添加联系人" "王一帆" add-contact
close_top

# Creating a group with two contacts chosen and a name typed.
click '[aria-label="创建群聊"]'
until_true 30 'return document.querySelectorAll(".create-group-contact-list .ui-selection-option").length >= 2' \
  || fail "the create dialog listed no contacts"
page 'document.querySelectorAll(".create-group-contact-list .ui-selection-option").forEach((b) => b.click()); return true' >/dev/null
page 'document.querySelector(".create-group-name input").focus(); return true' >/dev/null
xdotool type --delay 80 "weekend"
expect_dialog "创建群聊" "3/5000 人" create-group
close_top

# The group's information, its add panel and a confirmation.
page 'const row = [...document.querySelectorAll(".conversation-row")].find((r) => r.textContent.includes("周末徒步")); row.click(); return true' >/dev/null
until_true 30 'return !!document.querySelector("[aria-label=\"查看周末徒步的群信息\"]")' || fail "the group did not open"
click '[aria-label="查看周末徒步的群信息"]'
expect_dialog "群信息" "你是群主" group-info
click '.group-info-add-entry'
expect_dialog "添加成员" "从你的联系人中选择" add-members
close_top
click '[aria-label="转让群主给苏晴"]'
expect_dialog "转让群主" "转让后你将成为普通成员" transfer-owner
cancel_top
click '.group-member-profile[aria-label="查看苏晴的用户详情"]'
expect_dialog "用户详情" "号码" member-details
close_top
close_top

# The other user's details of a direct conversation, with the contact-only features.
page 'const row = [...document.querySelectorAll(".conversation-row")].find((r) => r.textContent.includes("苏晴")); row.click(); return true' >/dev/null
until_true 30 'return !!document.querySelector(".conversation-contact-name")' || fail "the direct conversation did not open"
click '.conversation-contact-name'
expect_dialog "用户详情" "解除好友关系" contact-details
close_top

if [ "$failures" -ne 0 ]; then
  echo "page console: $(tail -30 "$tmp/console.log" 2>/dev/null)"
  exit 1
fi
