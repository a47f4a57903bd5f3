#!/usr/bin/env bash
# Builds the program and its tests: CMake builds the host and, through it, the
# web client (npm run build in web/), which it packs into the executable.
#   BUILD_DIR    build folder (default build)
#   BUILD_TYPE   CMake build type (default RelWithDebInfo)
#   VITE_VEMORA_API_BASE  the service's full API address the web client is built
#                         with, used as given (default http://127.0.0.1:47800/api/v1)
#   BUILD_TARGET one target to build instead of everything (e.g. vemora-desktop)
#   VEMORA_WERROR ON: compiler warnings fail the build (the test command sets it)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
BUILD_DIR=${BUILD_DIR:-build}
if [ ! -d web/node_modules ] && [ -f web/package.json ]; then
  echo "build: web/node_modules is missing: run 'bash scripts/setup.sh' first" >&2
  exit 1
fi
generator=()
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S . -B "$BUILD_DIR" "${generator[@]}" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DVEMORA_API_BASE="${VITE_VEMORA_API_BASE:-http://127.0.0.1:47800/api/v1}" \
  -DVEMORA_WERROR="${VEMORA_WERROR:-OFF}" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
echo "build: $BUILD_DIR/vemora-desktop"
