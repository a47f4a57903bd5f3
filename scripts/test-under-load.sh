#!/usr/bin/env bash
# Runs the real-window tests (ctest label host, inside scripts/with-session.sh)
# while stress-ng keeps every core busy: they wait for the states they need,
# so they must pass on a machine with other work on it. A test that cannot
# run here fails the run (CI=true), as a skip would prove nothing. Build first
# (scripts/build.sh).
#   test-under-load.sh [more ctest arguments, e.g. -R voice_host]
#   BUILD_DIR     build folder (default build)
#   LOAD_WORKERS  stress-ng CPU workers (default: one per core, nproc)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
BUILD_DIR=${BUILD_DIR:-build}
command -v stress-ng >/dev/null || { echo "test-under-load: stress-ng is missing: run 'bash scripts/setup.sh'" >&2; exit 1; }
[ -f "$BUILD_DIR/CTestTestfile.cmake" ] || { echo "test-under-load: no build in $BUILD_DIR: run 'bash scripts/build.sh'" >&2; exit 1; }

workers=${LOAD_WORKERS:-$(nproc)}
load=(stress-ng --cpu "$workers" --timeout 7200s --quiet)
# In a process group of its own, so its workers end with it.
setsid "${load[@]}" >/dev/null 2>&1 &
stress_pid=$!
trap 'kill -- "-$stress_pid" 2>/dev/null; wait "$stress_pid" 2>/dev/null' EXIT
echo "test-under-load: ${load[*]} ($(nproc) cores); at the start:$(uptime | sed 's/.*load average/ load average/')"

start=$SECONDS
status=0
CI=true bash scripts/with-session.sh ctest --test-dir "$BUILD_DIR" -L host --output-on-failure "$@" || status=$?
echo "test-under-load: at the end:$(uptime | sed 's/.*load average/ load average/')"
echo "test-under-load: host tests took $((SECONDS - start)) s under load, exit status $status"
exit $status
