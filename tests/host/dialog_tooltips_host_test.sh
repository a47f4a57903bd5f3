#!/usr/bin/env bash
# The hover tip of a button that opens a dialog, in the real window with the
# real pointer (XTEST): the tip shows while the pointer rests on the button,
# and once the dialog is open it is no longer drawn over it, whether a real
# click opened it (the toolkit puts tips away on a press) or the button was
# activated with the pointer resting and no press in the window (the page's
# own click(), as any activation that is no press: the web view then keeps
# the tip until the pointer moves). With TOOLTIPS_SCREENSHOT_DIR set, a
# picture of each open dialog is kept there.
#   dialog_tooltips_host_test.sh <page_probe> <service address the client was built with>
set -uo pipefail
exe=$1 api=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
require_stand_in "$api"

tmp=$(mktemp -d /tmp/vemora-tooltips.XXXXXX)
shots=${TOOLTIPS_SCREENSHOT_DIR:-}
[ -n "$shots" ] && mkdir -p "$shots"
service_pid="" PROBE_PID=""
cleanup() { end_host_test "${PROBE_PID:-}"; }
trap cleanup EXIT

start_stand_in || die "the stand-in did not start: $(cat "$tmp/service.log")"
mkdir -p "$tmp/home"
page_console=$tmp/console.log
run_probe "$exe" "$tmp/home" VEMORA_WEBVIEW_CONSOLE=1
sign_in 10001
ok "signed in"

# The program's visible windows other than the main window and the probe's
# decoy: the hover tip is such a window of its own.
tip_windows() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$PROBE_PID" 2>/dev/null); do
    [ "$id" = "$window" ] && continue
    [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "page-probe-decoy" ] && continue
    echo "$id"
  done
}
# until_shell <seconds> <command...>: waits for the command to succeed.
until_shell() {
  local end=$((SECONDS + $1)); shift
  while [ $SECONDS -le $end ]; do "$@" && return 0; sleep 0.2; done
  return 1
}
tip_shown() { [ -n "$(tip_windows)" ]; }
tip_gone() { [ -z "$(tip_windows)" ]; }

# check_tip <css selector of the button> <what> <picture name> [activate]:
# rests the pointer on the button until its tip shows, clicks it (with
# "activate": the page's click(), the pointer resting), waits for a dialog,
# and then for the tip to be gone; closes the dialog with Escape.
check_tip() {
  local at
  at=$(page "const e = document.querySelector('$1'); if (!e) return ''; const r = e.getBoundingClientRect();
    return Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2)")
  at=${at//\"/}
  [ -n "$at" ] || { fail "$2: no button $1"; return; }
  xdotool mousemove --window "$window" 5 300
  until_shell 10 tip_gone || { fail "$2: a tip was already showing"; return; }
  # shellcheck disable=SC2086
  xdotool mousemove --window "$window" $at
  if ! until_shell 20 tip_shown; then
    # A pointer that arrived without moving over the button shows no tip: nudge it.
    # shellcheck disable=SC2086
    xdotool mousemove_relative 1 0
    until_shell 20 tip_shown || { fail "$2: its tip never showed"; return; }
  fi
  if [ "${4:-}" = activate ]; then
    page "document.querySelector('$1').click(); return true" >/dev/null
  else
    xdotool click 1
  fi
  until_true 30 'return document.querySelectorAll("dialog[open]").length > 0' || { fail "$2: the click opened no dialog"; return; }
  if until_shell 10 tip_gone; then ok "$2: the tip goes when its dialog opens"
  else fail "$2: the tip stays drawn over its dialog"; fi
  [ -n "$shots" ] && window_still "$window" "$shots/$3.png"
  xdotool key Escape
  until_true 30 'return document.querySelectorAll("dialog[open]").length === 0' || fail "$2: Escape did not close the dialog"
}

for how in click activate; do
  check_tip '[aria-label="设置"]' "settings ($how)" "settings-$how" "$how"
  check_tip '[aria-label="创建群聊"]' "create group ($how)" "create-group-$how" "$how"
  check_tip '[aria-label="局域网传输"]' "direct transfer ($how)" "lan-$how" "$how"
done
open_conversation "周末徒步"
for how in click activate; do
  check_tip '[aria-label="查看周末徒步的群信息"]' "group information ($how)" "group-info-$how" "$how"
done
open_conversation "苏晴"
for how in click activate; do
  check_tip '.conversation-header .conversation-contact-name' "user details ($how)" "user-details-$how" "$how"
done

if [ "$failures" -ne 0 ]; then
  echo "page console: $(tail -30 "$tmp/console.log" 2>/dev/null)"
  exit 1
fi
