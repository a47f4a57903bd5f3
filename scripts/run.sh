#!/usr/bin/env bash
# Sets up and builds the program, starts the local stand-in of the messaging
# service in the background and runs the program in the current graphical
# session. The stand-in stops when the program exits.
#   bash scripts/run.sh             in a desktop session (DISPLAY or WAYLAND_DISPLAY set)
#   bash scripts/run.sh --virtual   in a private virtual screen instead (no desktop
#                                   needed); a screenshot goes to build/screenshot.png
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
virtual=false
case "${1:-}" in
  --virtual) virtual=true ;;
  "") ;;
  *) echo "usage: bash scripts/run.sh [--virtual]" >&2; exit 2 ;;
esac
if ! $virtual && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: the program needs a graphical session, and none is set (DISPLAY, WAYLAND_DISPLAY)." >&2
  echo "run: start it from a terminal of your desktop, or use 'bash scripts/run.sh --virtual'." >&2
  exit 1
fi

bash scripts/setup.sh
source scripts/env.sh  # a Node.js that setup may just have fetched
BUILD_DIR=${BUILD_DIR:-build}
export BUILD_DIR
BUILD_TARGET=vemora-desktop bash scripts/build.sh

api=${VITE_VEMORA_API_BASE:-http://127.0.0.1:47800/api/v1}
# The stand-in serves its API under /api/v1: only an address of that form on
# the loopback is one it can stand in for.
port=$(sed -E -n 's#^http://127\.0\.0\.1:([0-9]+)/api/v1/*$#\1#p' <<<"$api")
service_pid=""
stop_service() {
  if [ -n "$service_pid" ]; then
    kill -- "-$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    service_pid=""
  fi
}
trap stop_service EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
if [ -z "$port" ]; then
  echo "run: the client talks to $api; no stand-in service is started"
elif listening "$port"; then
  echo "run: something already listens on 127.0.0.1:$port; using it as the service"
else
  echo "run: starting the stand-in service on 127.0.0.1:$port (log: $BUILD_DIR/dev-service.log)"
  # A process group of its own, so stopping it ends npm and the server below it.
  setsid bash -c 'cd dev-service && exec npm start --silent -- --port "$1"' _ "$port" \
    >"$BUILD_DIR/dev-service.log" 2>&1 &
  service_pid=$!
  for _ in $(seq 1 150); do
    listening "$port" && break
    kill -0 "$service_pid" 2>/dev/null || { cat "$BUILD_DIR/dev-service.log" >&2; echo "run: the stand-in service did not start" >&2; exit 1; }
    sleep 0.2
  done
  listening "$port" || { echo "run: the stand-in service did not start listening" >&2; exit 1; }
fi

exe="$BUILD_DIR/vemora-desktop"
if $virtual; then
  echo "run: starting Vemora in a private virtual screen (Ctrl-C ends it)"
  bash scripts/with-session.sh bash -c '
    "$1" & app=$!
    sleep 10
    import -window root "$2" 2>/dev/null && echo "run: screenshot in $2"
    wait $app' _ "$exe" "$BUILD_DIR/screenshot.png"
else
  echo "run: starting Vemora"
  "$exe"
fi
