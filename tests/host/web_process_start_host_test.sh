#!/usr/bin/env bash
# A web process that dies at its launch, before it has told the program who it
# is (a page process that crashes at start, the out-of-memory killer striking
# again right after a reload). WebKitGTK 2.50's UI process takes that for a
# fatal error (g_error in readPIDFromPeer: SIGTRAP, status 133) and nothing
# above WebKit can keep it alive, so this is not among the ctest tests: it
# shows whether the installed WebKitGTK still ends the program there (see
# README.md, "Web processes"). Passes once it does not.
#   bash scripts/with-session.sh bash tests/host/web_process_start_host_test.sh build/tests/host/page_probe
set -uo pipefail
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
wait_no_instance

tmp=$(mktemp -d /tmp/vemora-web-process.XXXXXX)
probe_pid="" watch_pid=""
cleanup() { end_host_test "${probe_pid:-}" "${watch_pid:-}"; }
trap cleanup EXIT
mkdir -p "$tmp/home"

source "$here/web_process_lib.sh"

# 1. A new web process that dies at its launch (a page process that crashes
# at start, the out-of-memory killer striking again), before it has told the
# program who it is: the program lives on, and that start counts as one more
# reload. The watcher kills the windows' new process (the popup's view shares
# the main view's) as soon as it appears.
# alive: whether the program runs; when it ended, `gone` says how.
gone=""
alive() {
  kill -0 "$probe_pid" 2>/dev/null && return 0
  wait "$probe_pid" 2>/dev/null
  gone="the program ended with status $? ($(grep -m1 -E 'ERROR|readPID' "$tmp/app.err"))"
  return 1
}
xdotool mousemove 5 5
start_probe
# watch <how many>: starts the watcher (its lines on fd $watch), once it knows
# the processes already there.
watch() {
  exec {watch}< <(exec node "$here/kill_at_start.mjs" "$probe_pid" "$1")
  watch_pid=$!
  read -r -u "$watch" watching
  [ "$watching" = watching ] || die "the watcher did not start"
}
watch 1
kill_pages
killed=$(cat <&"$watch")
exec {watch}<&-
# back: waits until the page shows again (true) or the program has ended.
back() {
  local end=$((SECONDS + 60))
  while alive && [ $SECONDS -le $end ]; do
    [ "$(page_timeout=5 page "$sign_in_shown" 2>/dev/null)" = true ] && return 0
    sleep 0.25
  done
  return 1
}
if [ "$(grep -c '^killed ' <<<"$killed")" = 1 ] && back && alive &&
   [ "$(page 'return (await window.__vemoraBridge.call("get_device_name", "application/json", {}, "{}")).kind')" = '"json"' ]; then
  ok "the new web process (both windows' pages) killed at its start ($(tr '\n' ' ' <<<"$killed")): the program runs on and the page is back"
else
  fail "web processes killed at their start (${killed//$'\n'/ }): ${gone:-the program runs, but the page did not come back}; stderr: $(grep -E 'web process|ERROR' "$tmp/app.err" | tail -4)"
fi

# 2. Launches that keep failing end the reloads with their line, and the
# program still runs.
if [ -z "$gone" ]; then
  watch 1000
  kill_pages
  given_up=""
  while alive; do
    grep -q 'window `main`: .*not loaded again' "$tmp/app.err" && { given_up=yes; break; }
    sleep 0.1
  done
  kill "$watch_pid" 2>/dev/null
  exec {watch}<&-
  if [ -n "$given_up" ] && alive; then
    ok "launches that keep failing end the reloads: $(grep 'window `main`: .*not loaded again' "$tmp/app.err"); the program runs on"
  else
    fail "launches that keep failing: ${gone:-no line}; stderr: $(grep -E 'web process|ERROR' "$tmp/app.err" | tail -4)"
  fi
fi

[ "$failures" -eq 0 ]
