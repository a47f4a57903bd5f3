#!/usr/bin/env bash
# The chosen theme from the first picture of the window on: the user switches
# the theme on the sign-in page with the pointer and quits from the icon's
# menu; at the next start every picture of the window, from the moment it
# maps until the page has drawn, is in that theme's colours, never the
# other's (light, then back to dark).
#   theme_start_host_test.sh <page_probe> <instance_test_helper> <folder for the screenshots>
# Keeps first-<theme>.png (the first picture after the map) in that folder.
set -uo pipefail
probe=$1 helper=$2 shots=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
mkdir -p "$shots"
rm -f "$shots"/*.png

tmp=$(mktemp -d "${TMPDIR:-/tmp}/theme-start-i.XXXXXX")
watcher_pid="" PROBE_PID=""
probe_pid=""
cleanup() { end_host_test "$probe_pid" "$watcher_pid"; }
trap cleanup EXIT
wait_for() {
  local i end=$((SECONDS + (${limit:-100} + 9) / 10))
  for ((i = 0; i < ${limit:-100} || SECONDS < end; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

: >"$tmp/items"
"$helper" watcher "$tmp/items" >"$tmp/watcher.out" 2>"$tmp/watcher.err" &
watcher_pid=$!
wait_for grep -qs ready "$tmp/watcher.out" || die "the stand-in panel did not start"
mkdir -p "$tmp/home"

# The brightness (0..1) of one pixel of a picture.
brightness() { convert "$1" -crop "1x1+$2+$3" -colorspace Gray -format '%[fx:p{0,0}.intensity]' info: 2>/dev/null; }
# quit: "退出" from the icon's menu, and the program ends.
quit() {
  local item
  item=$(tail -n1 "$tmp/items" | cut -d' ' -f1)
  gdbus call --session --dest "$item" --object-path /MenuBar \
    --method com.canonical.dbusmenu.Event 2 clicked "<''>" 0 >/dev/null 2>&1 || true
  limit=300 wait_for eval '! kill -0 "$probe_pid" 2>/dev/null' || die "退出 did not end the program"
  wait "$probe_pid" 2>/dev/null
  probe_pid=""
}
# choose <theme>: a start, the pointer on the sign-in page's theme switch until the page is in it, then 退出.
choose() {
  : >"$tmp/items"
  run_probe "$probe" "$tmp/home"
  probe_pid=$PROBE_PID
  limit=300 wait_for test -s "$tmp/items" || die "the icon did not register with the panel"
  until_true 60 'return !!document.querySelector(".login-page .theme-toggle, .login-page [aria-label^=\"切换到\"]")' ||
    die "the sign-in page has no theme switch"
  if [ "$(page 'return document.documentElement.dataset.theme')" != "\"$1\"" ]; then
    local r x y w h
    r=$(page 'const r = document.querySelector(".login-page [aria-label^=\"切换到\"]").getBoundingClientRect();
      return [r.x, r.y, r.width, r.height].map(Math.round).join(" ")') || die "no theme switch"
    read -r x y w h <<<"${r//\"/}"
    xdotool windowactivate --sync "$window" 2>/dev/null || true
    xdotool mousemove --window "$window" $((x + w / 2)) $((y + h / 2)) click 1
    until_true 30 "return document.documentElement.dataset.theme === '$1' && localStorage.getItem('vemora-theme') === '$1'" ||
      die "the click on the switch did not choose the $1 theme"
  fi
  ok "the $1 theme is chosen"
  quit
}
# starts_in <theme>: the next start, pictures of the window from its first map
# until the page has drawn in that theme; none of them in the other theme.
starts_in() {
  local theme=$1 id="" n=0 first="" wrong="" b
  : >"$tmp/items"
  coproc PROBE { exec_in_home "$tmp/home" "$probe" 2>"$tmp/app.err"; }
  probe_in=${PROBE[1]} probe_out=${PROBE[0]} probe_pid=$PROBE_PID
  local end=$((SECONDS + 60))
  while [ -z "$id" ] && [ $SECONDS -lt $end ]; do
    for w in $(xdotool search --onlyvisible --pid "$probe_pid" 2>/dev/null); do
      xwininfo -id "$w" 2>/dev/null | grep -q 'Width: 1280' && id=$w
    done
  done
  [ -n "$id" ] || die "$theme: no main window"
  window=$id
  local drawn=0
  end=$((SECONDS + 90))
  while [ $SECONDS -lt $end ]; do
    import -window "$id" "$tmp/shot.png" 2>/dev/null || continue
    n=$((n + 1))
    [ -z "$first" ] && { first=yes; cp "$tmp/shot.png" "$shots/first-$theme.png"; }
    # The title bar's middle and the window's lower left corner.
    for point in "640 20" "20 780"; do
      b=$(brightness "$tmp/shot.png" $point)
      [ -n "$b" ] || continue
      if [ "$theme" = light ] && awk "BEGIN {exit !($b < 0.5)}"; then wrong="picture $n at ($point) has brightness $b"; fi
      if [ "$theme" = dark ] && awk "BEGIN {exit !($b > 0.5)}"; then wrong="picture $n at ($point) has brightness $b"; fi
    done
    if [ -n "$wrong" ]; then
      cp "$tmp/shot.png" "$shots/wrong-$theme.png"
      break
    fi
    # Once the page has drawn in the theme, one more picture, then stop.
    [ "$drawn" = 1 ] && break
    [ "$(page_timeout=5 page "return document.documentElement.dataset.theme === '$theme' && !!document.querySelector('.login-page form')" 2>/dev/null)" = true ] && drawn=1
  done
  if [ -n "$wrong" ]; then
    fail "with the $theme theme chosen, the window shows the other theme's colour: $wrong (see $shots/wrong-$theme.png)"
  elif [ "$drawn" = 1 ]; then
    ok "with the $theme theme chosen, all $n pictures from the first map until the page was drawn are in its colours"
  else
    die "$theme: the page never drew in the $theme theme (the choice was not kept)"
  fi
  limit=300 wait_for test -s "$tmp/items" || die "the icon did not register with the panel"
  quit
}

choose light
starts_in light
choose dark
starts_in dark

[ "$failures" -eq 0 ] || exit 1
echo "all checks passed (pictures in $shots)"
