#!/usr/bin/env bash
# Builds the web client (npm run build in web/) and packs web/dist into a C++
# source file. Called by the CMake build whenever the web sources change.
#   build-web.sh <web-folder> <packer> <output.cpp>
# VITE_VEMORA_API_BASE (default http://127.0.0.1:47800/api/v1) is the service's
# full API address the client is built with, used as given.
set -euo pipefail
web=$1 packer=$2 output=$3
source "$(dirname "$0")/../scripts/env.sh"

if [ ! -d "$web/node_modules" ]; then
  echo "error: $web/node_modules is missing: run 'bash scripts/setup.sh' first" >&2
  exit 1
fi
export VITE_VEMORA_API_BASE=${VITE_VEMORA_API_BASE:-http://127.0.0.1:47800/api/v1}

# Several build folders may share one source tree: build and pack one at a time
# so no packer reads a half-written dist.
exec 9>"$web/node_modules/.vemora-dist.lock"
flock 9
(cd "$web" && npm run build --silent)
"$packer" "$web/dist" "$output" packed_web_assets
