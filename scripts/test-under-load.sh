#!/usr/bin/env bash
# Runs tests while stress-ng keeps every core busy: the tests wait for the
# states they need, so they must pass on a machine with other work on it.
#   test-under-load.sh [more ctest arguments, e.g. -R voice_host]
#       the real-window tests (ctest label host, inside scripts/with-session.sh),
#       with CPU workers alone; build first (scripts/build.sh). A test that
#       cannot run here fails the run (CI=true), as a skip would prove nothing.
#   test-under-load.sh --all [command...]
#       the whole test command (scripts/test.sh, or the command given) under
#       CPU, I/O, memory and disk stress from its first step to its last.
#   BUILD_DIR     build folder (default build)
#   LOAD_WORKERS  stress-ng CPU workers (default: one per core, nproc; with
#                 --all twice that)
#   LOAD_DIR      where the disk workers write (default: a new folder in /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
BUILD_DIR=${BUILD_DIR:-build}
command -v stress-ng >/dev/null || { echo "test-under-load: stress-ng is missing: run 'bash scripts/setup.sh'" >&2; exit 1; }

all=false
if [ "${1:-}" = "--all" ]; then
  all=true
  shift
fi
cores=$(nproc)
if $all; then
  workers=${LOAD_WORKERS:-$((2 * cores))}
  load_dir=${LOAD_DIR:-$(mktemp -d /tmp/vemora-load.XXXXXX)}
  # Two CPU workers a core, and I/O, memory and disk workers beside them; the
  # memory workers take a quarter of the memory between them.
  load=(stress-ng --cpu "$workers" --io "$cores" --vm 2 --vm-bytes 12% --hdd 2 --hdd-bytes 256m
    --temp-path "$load_dir" --timeout 0 --quiet)
  command=("$@")
  [ ${#command[@]} -gt 0 ] || command=(bash scripts/test.sh)
else
  [ -f "$BUILD_DIR/CTestTestfile.cmake" ] || { echo "test-under-load: no build in $BUILD_DIR: run 'bash scripts/build.sh'" >&2; exit 1; }
  workers=${LOAD_WORKERS:-$cores}
  load=(stress-ng --cpu "$workers" --timeout 0 --quiet)
  command=(bash scripts/with-session.sh ctest --test-dir "$BUILD_DIR" -L host --output-on-failure "$@")
fi

# In a process group of its own, so its workers end with it, whenever the
# command ends (no time limit of its own: the load lasts as long as the command).
setsid "${load[@]}" >/dev/null 2>&1 &
stress_pid=$!
stop_load() {
  kill -- "-$stress_pid" 2>/dev/null
  wait "$stress_pid" 2>/dev/null
  if $all && [ -z "${LOAD_DIR:-}" ]; then rm -rf "$load_dir"; fi
  return 0
}
trap stop_load EXIT
echo "test-under-load: ${load[*]} ($cores cores); at the start:$(uptime | sed 's/.*load average/ load average/')"

start=$SECONDS
status=0
CI=true "${command[@]}" || status=$?
echo "test-under-load: at the end:$(uptime | sed 's/.*load average/ load average/')"
echo "test-under-load: '${command[*]}' took $((SECONDS - start)) s under load, exit status $status"
exit $status
