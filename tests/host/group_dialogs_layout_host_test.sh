#!/usr/bin/env bash
# The group dialogs in the real window at the window sizes people use, from
# the smallest the window allows (400 x 600) up: every member and contact row
# can be scrolled to and is drawn where a click reaches it (not squeezed to
# nothing, not under the sticky footer), the lists keep room for rows, and the
# create button is whole. With GROUP_LAYOUT_SCREENSHOT_DIR set, a picture of
# each dialog at each size is kept there (to look at; never committed).
#   group_dialogs_layout_host_test.sh <page_probe> <service address the client was built with>
set -uo pipefail
exe=$1 api=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
require_stand_in "$api"

tmp=$(mktemp -d /tmp/vemora-group-layout.XXXXXX)
shots=${GROUP_LAYOUT_SCREENSHOT_DIR:-}
[ -n "$shots" ] && mkdir -p "$shots"
service_pid="" PROBE_PID=""
cleanup() { end_host_test "${PROBE_PID:-}"; }
trap cleanup EXIT

start_stand_in || die "the stand-in did not start: $(cat "$tmp/service.log")"

# Enough contacts that no list fits its dialog at any of the sizes below.
contacts=24
for i in $(seq 1 $contacts); do
  number=$((20000 + i))
  ctl POST /users "{\"accountNumber\":\"$number\",\"password\":\"vemora-demo\",\"displayName\":\"同事$i\"}" >/dev/null \
    || die "could not add the user $number"
  ctl POST /contacts "{\"a\":\"10001\",\"b\":\"$number\"}" >/dev/null || die "could not make $number a contact"
done

mkdir -p "$tmp/home"
page_console=$tmp/console.log
run_probe "$exe" "$tmp/home" VEMORA_WEBVIEW_CONSOLE=1
sign_in 10001
ok "signed in"

# resize <width> <height>: the window at that size, once the page has it too.
resize() {
  xdotool windowsize "$window" "$1" "$2"
  until_true 30 "return innerWidth === $1 && innerHeight === $2" \
    || die "the window did not take $1 x $2 (the page has $(page 'return innerWidth + " x " + innerHeight'))"
}

# The topmost open dialog, for the scripts below.
top_js='const d = [...document.querySelectorAll("dialog[open]")].pop();'
# reachable_js <selector>: each matching element of the topmost dialog is
# brought to the middle of each box around it that the user can scroll (as a
# wheel would; scrollIntoView would also move boxes that clip without
# scrolling), then must be what a click at its top, middle and bottom would
# hit. Answers "" or the first that is not.
reachable_js() {
  echo "$top_js if (!d) return 'no dialog';
    const all = [...d.querySelectorAll('$1')];
    if (all.length === 0) return 'none of $1';
    for (const [i, e] of all.entries()) {
      for (let box = e.parentElement; box && box !== document.body; box = box.parentElement) {
        const o = getComputedStyle(box).overflowY;
        if ((o === 'auto' || o === 'scroll') && box.scrollHeight > box.clientHeight) {
          const r = e.getBoundingClientRect(), b = box.getBoundingClientRect();
          box.scrollTop += (r.top + r.height / 2) - (b.top + b.height / 2);
        }
      }
      for (let box = e.parentElement; box; box = box.parentElement) {
        const o = getComputedStyle(box).overflowY;
        if (box.scrollTop !== 0 && o !== 'auto' && o !== 'scroll') {
          const how = '$1 #' + i + ' shows only when a box that cannot be scrolled (' + box.className + ') is moved by ' + box.scrollTop + ' px (' + box.scrollHeight + ' px in ' + box.clientHeight + ')';
          box.scrollTop = 0;
          return how;
        }
      }
      const r = e.getBoundingClientRect();
      if (r.height < 8 || r.width < 8) return '$1 #' + i + ' is ' + Math.round(r.width) + ' x ' + Math.round(r.height) + ' px';
      const x = r.left + r.width / 2;
      for (const y of [r.top + 3, r.top + r.height / 2, r.bottom - 3]) {
        const hit = document.elementFromPoint(x, y);
        if (!hit || !e.contains(hit)) {
          return '$1 #' + i + ' at y ' + Math.round(y) + ' is covered by ' + (hit ? hit.className || hit.tagName : 'nothing');
        }
      }
    }
    return '';"
}
# expect_reachable <selector> <what>: see reachable_js.
expect_reachable() {
  local answer
  answer=$(page "$(reachable_js "$1")")
  if [ "$answer" = '""' ]; then ok "$2"; else fail "$2: $answer"; fi
}
# expect_height_at_least <selector> <px> <what>
expect_height_at_least() {
  local h
  h=$(page "$top_js const e = d?.querySelector('$1'); return e ? Math.round(e.getBoundingClientRect().height) : -1")
  if [ "${h:--1}" -ge "$2" ] 2>/dev/null; then ok "$3 ($h px)"; else fail "$3: $h px"; fi
}
# whole_js <selector>: as drawn (nothing scrolled for it), the element lies inside the window and its dialog, and
# clicks at its four inner corners and its middle all reach it.
whole_js() {
  echo "$top_js const e = d?.querySelector('$1'); if (!e) return 'no $1';
    const r = e.getBoundingClientRect(), box = d.getBoundingClientRect();
    if (r.top < box.top || r.bottom > box.bottom || r.bottom > innerHeight || r.right > innerWidth)
      return '$1 at ' + Math.round(r.top) + '..' + Math.round(r.bottom) + ' outside its dialog ' + Math.round(box.top) + '..' + Math.round(box.bottom);
    for (const [x, y] of [[r.left + 3, r.top + 3], [r.right - 3, r.top + 3], [r.left + 3, r.bottom - 3], [r.right - 3, r.bottom - 3], [(r.left + r.right) / 2, (r.top + r.bottom) / 2]]) {
      const hit = document.elementFromPoint(x, y);
      if (!hit || !e.contains(hit)) return 'a click at ' + Math.round(x) + ',' + Math.round(y) + ' reaches ' + (hit ? hit.className || hit.tagName : 'nothing');
    }
    return '';"
}
expect_whole() {
  local answer
  answer=$(page "$(whole_js "$1")")
  if [ "$answer" = '""' ]; then ok "$2"; else fail "$2: $answer"; fi
}
click_js() { echo "const all = document.querySelectorAll('$1'); const e = all[all.length - 1]; if (!e) return false; e.click(); return true"; }
close_top() {
  local open
  open=$(page 'return document.querySelectorAll("dialog[open]").length')
  page "$top_js d?.querySelector('.ui-modal-close')?.click(); return true" >/dev/null
  until_true 30 "return document.querySelectorAll('dialog[open]').length < $open" || fail "the dialog did not close"
}
# look <name>: once the window stands still, a picture of it.
look() { [ -n "$shots" ] && window_still "$window" "$shots/$1.png"; return 0; }

# ----- The create dialog.
open_create() {
  page "$(click_js '[aria-label="创建群聊"]')" >/dev/null || die "no create-group button"
  until_true 30 "return document.querySelectorAll('.create-group-contact-list .ui-selection-option').length >= $((contacts + 2))" \
    || die "the create dialog did not list the contacts"
}
for size in "400 600" "800 600"; do
  read -r w h <<<"$size"
  resize "$w" "$h"
  open_create
  look "create-${w}x${h}"
  if [ "$w" -le 700 ]; then
    expect_height_at_least '.create-group-contact-list' 220 "at $w x $h the create dialog's contact list keeps 220 px"
  fi
  expect_reachable '.create-group-contact-list .ui-selection-option' "at $w x $h every contact row can be scrolled to and clicked"
  expect_whole '.group-submit' "at $w x $h the create button is whole"
  close_top
done

# Many contacts chosen on a wide, low window: the chips scroll inside the
# side pane, which keeps the create button whole.
resize 1000 600
open_create
page "$top_js d.querySelectorAll('.create-group-contact-list .ui-selection-option').forEach((b) => b.click()); return true" >/dev/null
until_true 30 "$top_js return d.textContent.includes('$((contacts + 3))/5000 人')" || fail "the contacts were not all chosen"
look "create-1000x600-all-chosen"
expect_whole '.group-submit' "at 1000 x 600 with every contact chosen the create button is whole"
expect_reachable '.create-group-chips .ui-selection-chip' "at 1000 x 600 every chosen contact's chip can be scrolled to"
expect_reachable '.create-group-contact-list .ui-selection-option' "at 1000 x 600 every contact row can be scrolled to and clicked"
close_top

# ----- The group's information, with every contact made a member first.
resize 1280 800
open_conversation "周末徒步"
page "$(click_js '[aria-label="查看周末徒步的群信息"]')" >/dev/null
until_true 30 "$top_js return !!d && d.querySelectorAll('.group-member-row').length === 3" || die "the group information did not list its members"
page "$(click_js '.group-info-add-entry')" >/dev/null
until_true 30 "return document.querySelectorAll('.group-add-list .ui-selection-option').length === $contacts" \
  || die "the add panel did not list the contacts"
page "$top_js d.querySelectorAll('.group-add-list .ui-selection-option').forEach((b) => b.click()); return true" >/dev/null
until_true 30 "$top_js return d.textContent.includes('已选择 $contacts 位联系人') && !d.querySelector('.group-add-submit').disabled" \
  || die "the contacts were not all chosen in the add panel"
page "$top_js d.querySelector('.group-add-submit').click(); return true" >/dev/null
until_true 30 "return document.querySelectorAll('.group-member-row').length === $((contacts + 3))" \
  || die "the contacts did not become members"
close_top
ok "the group has $((contacts + 3)) members"

for size in "860 600" "800 600" "400 600" "1280 800"; do
  read -r w h <<<"$size"
  resize "$w" "$h"
  page "$(click_js '[aria-label="查看周末徒步的群信息"]')" >/dev/null
  until_true 30 "$top_js return !!d && d.querySelectorAll('.group-member-row').length === $((contacts + 3))" \
    || die "the group information did not open at $w x $h"
  look "group-info-${w}x${h}"
  if [ "$w" -le 860 ]; then
    expect_height_at_least '.group-info-member-list' 220 "at $w x $h the member list keeps 220 px"
  fi
  expect_reachable '.group-member-row .group-member-profile' "at $w x $h every member can be opened"
  expect_reachable '.group-member-row .group-member-action' "at $w x $h every member's owner and remove buttons can be clicked"
  expect_reachable '.group-info-content .auto-delete-setting-control' "at $w x $h the auto-delete slider is not covered"
  expect_reachable '.group-info-content .auto-delete-setting-steps' "at $w x $h the auto-delete steps are not covered"
  expect_whole '.group-leave-button' "at $w x $h the dissolve button is whole"
  close_top
done

if [ "$failures" -ne 0 ]; then
  echo "page console: $(tail -30 "$tmp/console.log" 2>/dev/null)"
  exit 1
fi
