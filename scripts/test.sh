#!/usr/bin/env bash
# Runs every test: C++ unit and real-host tests, the stand-in's contract suite,
# the web client's unit and browser tests. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build} bash scripts/build.sh

status=0
run() { echo "== $*"; "$@" || status=1; }

run bash scripts/with-session.sh ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$(nproc)"
if [ -f dev-service/package.json ]; then run bash -c 'cd dev-service && npm test'; fi
if [ -f web/package.json ]; then run bash scripts/with-session.sh bash -c 'cd web && npm test'; fi
exit $status
