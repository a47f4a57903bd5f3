#!/usr/bin/env bash
# The crypto benchmark in Chromium and WebKitGTK inside a private desktop session.
#   bash bench/crypto/run.sh [--devices N] [--only chromium|webkitgtk]
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/env.sh
exec bash scripts/with-session.sh node bench/crypto/run.mjs "$@"
