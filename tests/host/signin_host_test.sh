#!/usr/bin/env bash
# The real program signs in against the stand-in service: the packed client
# solves the proof of work inside the web view, the user types the number and
# the password, and the service sees the sign-in from the asset origin.
#   signin_host_test.sh <vemora-desktop> <service address the client was built with>
set -uo pipefail
exe=$1 api=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
require_stand_in "$api"

tmp=$(mktemp -d /tmp/vemora-signin.XXXXXX)
service_pid="" app_pid=""
cleanup() { end_host_test "$app_pid"; }
trap cleanup EXIT

start_stand_in || { echo "FAIL: the stand-in did not start: $(cat "$tmp/service.log")"; exit 1; }

mkdir -p "$tmp/home"
exec_in_home "$tmp/home" "$exe" >"$tmp/app.out" 2>"$tmp/app.err" &
app_pid=$!
window=$(main_window_id)
[ -n "$window" ] || { echo "FAIL: no main window: $(cat "$tmp/app.err")"; exit 1; }

# The page asks for its challenge as soon as it shows; wait for that (the
# form is sent once the page has solved it: type_sign_in sees to that).
wait_challenge || { echo "FAIL: the page never asked for a challenge: $(requests) $(cat "$tmp/app.err")"; exit 1; }

# Real pointer and key events into the focused window.
type_sign_in "$window" || { echo "FAIL: the sign-in was not typed"; echo "program stderr: $(tail -20 "$tmp/app.err")"; exit 1; }

signed_in=false
for _ in $(seq 1 100); do
  if requests | node -e '
      let text = ""; process.stdin.on("data", (c) => (text += c)).on("end", () => {
        const { requests } = JSON.parse(text || "{}");
        const ok = (requests ?? []).some((r) => r.method === "POST" && r.path === "/api/v1/auth/login"
          && r.status === 200 && r.origin === "vemora://app");
        process.exit(ok ? 0 : 1);
      });'; then signed_in=true; break; fi
  sleep 0.2
done
shot="${SIGNIN_SCREENSHOT:-}"
if [ -n "$shot" ]; then window_still "$window" "$shot" || echo "note: the window did not hold still for its picture"; fi
if $signed_in; then
  echo "ok: signed in from the real window (POST /auth/login 200 from vemora://app)"
else
  echo "FAIL: no successful sign-in; requests: $(requests)"
  echo "program stderr: $(tail -20 "$tmp/app.err")"
  exit 1
fi
