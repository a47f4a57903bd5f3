#!/usr/bin/env bash
# The real program signs in against the stand-in service: the packed client
# solves the proof of work inside the web view, the user types the number and
# the password, and the service sees the sign-in from the asset origin.
#   signin_host_test.sh <vemora-desktop> <service address the client was built with>
set -uo pipefail
exe=$1 api=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
port=$(sed -E -n 's#^http://127\.0\.0\.1:([0-9]+)/?$#\1#p' <<<"$api")
if [ -z "$port" ]; then
  echo "SKIP: the client was built for $api, not a loopback stand-in"; exit 77
fi
if [ ! -d "$root/dev-service/node_modules" ]; then
  echo "SKIP: dev-service/node_modules is missing"; exit 77
fi
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
if listening "$port"; then
  echo "SKIP: something already listens on 127.0.0.1:$port"; exit 77
fi
source "$here/program_instance.sh"
wait_no_instance

tmp=$(mktemp -d /tmp/vemora-signin.XXXXXX)
service_pid="" app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$service_pid" ] && kill -- "-$service_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

# The stand-in in a process group of its own, so npm and the server end together.
setsid bash -c 'cd "$1/dev-service" && exec npm start --silent -- --port "$2" --pow-difficulty 8 --test-control' \
  _ "$root" "$port" >"$tmp/service.log" 2>&1 &
service_pid=$!
for _ in $(seq 1 300); do listening "$port" && break; sleep 0.2; done
listening "$port" || { echo "FAIL: the stand-in did not start: $(cat "$tmp/service.log")"; exit 1; }
control="http://127.0.0.1:$port/__control"

mkdir -p "$tmp/home"
env HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/data" XDG_CACHE_HOME="$tmp/home/cache" \
  XDG_CONFIG_HOME="$tmp/home/config" "$exe" >"$tmp/app.out" 2>"$tmp/app.err" &
app_pid=$!
window=$(main_window_id)
[ -n "$window" ] || { echo "FAIL: no main window: $(cat "$tmp/app.err")"; exit 1; }

# The page asks for its challenge as soon as it shows; wait for that, then
# give the solve (difficulty 8: a few hundred hashes) a moment.
requests() {
  node -e 'fetch(process.argv[1]).then((r) => r.text()).then((t) => process.stdout.write(t), () => {})' "$control/requests"
}
for _ in $(seq 1 150); do
  requests | grep -q '"path":"/api/v1/auth/pow/challenge","status":200' && break
  sleep 0.2
done
requests | grep -q '"path":"/api/v1/auth/pow/challenge","status":200' \
  || { echo "FAIL: the page never asked for a challenge: $(requests) $(cat "$tmp/app.err")"; exit 1; }
sleep 2

# Real pointer and key events (XTEST) into the focused window: a click in the
# number field (the form's column is centred in the right half of the window),
# then Tab to the password field and Return to submit.
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
sleep 0.5
xdotool mousemove --window "$window" 960 384 click 1
sleep 0.3
xdotool type --delay 60 "10001"
xdotool key Tab
xdotool type --delay 60 "vemora-demo"
xdotool key Return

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
if [ -n "$shot" ]; then sleep 1; import -window "$window" "$shot" 2>/dev/null; fi
if $signed_in; then
  echo "ok: signed in from the real window (POST /auth/login 200 from vemora://app)"
else
  echo "FAIL: no successful sign-in; requests: $(requests)"
  echo "program stderr: $(tail -20 "$tmp/app.err")"
  exit 1
fi
