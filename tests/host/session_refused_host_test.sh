#!/usr/bin/env bash
# A session the service ends, in the real window: with every token of the
# user expired (and, in a second round, with the service having lost its
# sessions) and the realtime connection cut, the first refused refresh brings
# the sign-in page back within seconds, instead of the window reconnecting
# until the next 12-minute refresh; and the refusals stop there.
#   session_refused_host_test.sh <page_probe> <service address the client was built with>
set -uo pipefail
exe=$1 api=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
require_stand_in "$api"

tmp=$(mktemp -d /tmp/vemora-session-refused.XXXXXX)
service_pid="" PROBE_PID=""
cleanup() { end_host_test "${PROBE_PID:-}"; }
trap cleanup EXIT

start_stand_in || die "the stand-in did not start: $(cat "$tmp/service.log")"
mkdir -p "$tmp/home"
run_probe "$exe" "$tmp/home"

signin_js='return !!document.querySelector(".login-page form")'
refused_refreshes() {
  requests | node -e '
    let t = ""; process.stdin.on("data", (d) => (t += d)).on("end", () => {
      const log = JSON.parse(t || "[]"); const list = Array.isArray(log) ? log : log.requests ?? [];
      process.stdout.write(String(list.filter((r) => r.path === "/api/v1/auth/refresh" && r.status === 401).length));
    });'
}

for round in "expire-tokens" "expire-tokens-of-everyone"; do
  sign_in 10001
  until_true 30 'return !document.body.textContent.includes("正在重连")' || fail "$round: never connected"
  before=$(refused_refreshes)
  case $round in
    expire-tokens) ctl POST /expire-tokens '{"user":"10001","kind":"all"}' >/dev/null || die "could not expire the tokens" ;;
    *) ctl POST /expire-tokens '{"kind":"all"}' >/dev/null || die "could not expire every token" ;;
  esac
  ctl POST /drop-sockets '{"user":"10001"}' >/dev/null || die "could not cut the realtime connection"
  # Reconnecting, a poll or any other request meets the refusal within seconds.
  if until_true 20 "$signin_js && !document.querySelector('.app-shell.authenticated')"; then
    ok "$round: the sign-in page shows after the refusal"
  else
    fail "$round: still signed in 20 s after the refusal ($(page 'return document.body.textContent.slice(0, 120)'))"
  fi
  shot "$round"
  # A few more seconds of the sign-in page: no refresh is tried any more.
  n1=$(refused_refreshes)
  until_true 10 'return !!document.querySelector(".login-page form") && /已通过安全验证/.test(document.body.textContent)' \
    || fail "$round: the sign-in page solved no new proof of work"
  n2=$(refused_refreshes)
  [ "$n2" -eq "$n1" ] && [ $((n1 - before)) -le 3 ] \
    && ok "$round: $((n1 - before)) refused refresh(es), none after the sign-in page" \
    || fail "$round: refused refreshes: $((n1 - before)) until the sign-in page, $((n2 - n1)) after"
done

[ $failures -eq 0 ] && echo "all session-end host checks passed" || echo "$failures session-end host checks failed"
[ $failures -eq 0 ]
