#!/usr/bin/env bash
# Runs every test: the C++ unit tests and the real-host tests (in a private
# desktop session: Xvfb, D-Bus, window manager, keyring), the stand-in's
# contract suite and the web client's unit and browser tests. Installs what is
# missing and builds first. Exits non-zero when any suite fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
bash scripts/setup.sh
source scripts/env.sh  # a Node.js that setup may just have fetched
export BUILD_DIR=${BUILD_DIR:-build}
# The static check: the C++ builds with its chosen warnings as errors.
VEMORA_WERROR=ON bash scripts/build.sh

status=0
run() {
  echo "== $*"
  if "$@"; then echo "== passed: $*"; else echo "== FAILED: $*"; status=1; fi
}

# The C++ layout against .clang-format.
run bash scripts/lint.sh

# Unit tests in parallel; the host tests share the session and take turns.
run bash scripts/with-session.sh ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)"
# The fuzz targets (clang, libFuzzer, ASan, UBSan) a few seconds each, so they keep building.
run bash scripts/fuzz.sh --smoke
if [ -f dev-service/package.json ]; then run bash -c 'cd dev-service && npm test'; fi
if [ -f web/package.json ]; then run bash scripts/with-session.sh bash -c 'cd web && npm test'; fi
[ $status -eq 0 ] && echo "== all tests passed" || echo "== some tests FAILED"
exit $status
