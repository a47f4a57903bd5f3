#!/usr/bin/env bash
# Installs everything the project needs on a Debian 12 machine (run as root):
# the Debian packages of scripts/debian-packages.txt and the npm packages of
# each JavaScript project (web/, dev-service/). Safe to run again: what is
# already there is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=$(grep -v '^\s*#' scripts/debian-packages.txt | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
missing=""
for p in $packages; do
  case $p in
    # A Node.js from elsewhere (with its own npm) serves as well as Debian's.
    nodejs) command -v node >/dev/null && continue ;;
    npm) command -v npm >/dev/null && continue ;;
  esac
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed' || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "setup: installing Debian packages:$missing"
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null; then sudo=sudo; else
      echo "setup: these packages are missing and installing them needs root: run 'bash scripts/setup.sh' as root" >&2
      exit 1
    fi
  else
    sudo=""
  fi
  export DEBIAN_FRONTEND=noninteractive
  # Another apt may hold the lock for a while: wait for it rather than fail.
  $sudo apt-get -o DPkg::Lock::Timeout=300 update -qq
  $sudo apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends $missing >/dev/null
fi

# The web client's build tools need Node.js 20.19 or newer; Debian 12 ships 18.
# When the system's Node.js is older, a Node.js 22 from the npm registry goes
# into .cache/node and the scripts put it first in PATH (scripts/env.sh).
node_ok() {
  node -e 'const [a, b] = process.versions.node.split(".").map(Number);
    process.exit((a === 20 && b >= 19) || (a === 22 && b >= 12) || a >= 23 ? 0 : 1)' 2>/dev/null
}
source scripts/env.sh
if ! node_ok; then
  case $(uname -m) in
    x86_64) platform=linux-x64 ;;
    aarch64) platform=linux-arm64 ;;
    *) echo "setup: Node.js $(node --version 2>/dev/null) is too old and no newer one is known for $(uname -m)" >&2; exit 1 ;;
  esac
  echo "setup: Node.js $(node --version 2>/dev/null || echo none) is too old for the web client's build; fetching Node.js 22 from the npm registry"
  rm -rf .cache/node && mkdir -p .cache/node/bin
  (cd .cache/node && npm install --no-save --no-package-lock --no-audit --no-fund --loglevel=error \
    "node-$platform@22.22.0" >/dev/null)
  ln -sf "../node_modules/node-$platform/bin/node" .cache/node/bin/node
  source scripts/env.sh
  node_ok || { echo "setup: the fetched Node.js does not run" >&2; exit 1; }
fi

# npm packages: installed from each lockfile, again only when node_modules no
# longer matches it (npm keeps node_modules/.package-lock.json of what it put there).
in_sync() {
  (cd "$1" && node -e '
    const want = require("./package-lock.json").packages || {};
    const have = require("./node_modules/.package-lock.json").packages || {};
    // Optional packages of other platforms are absent by design.
    const ok = Object.keys(want).every(k => k === "" || (have[k] ? have[k].version === want[k].version : want[k].optional)) &&
      Object.keys(have).every(k => want[k]);
    process.exit(ok ? 0 : 1);' 2>/dev/null)
}
for project in web dev-service; do
  [ -f "$project/package.json" ] || continue
  if [ -f "$project/package-lock.json" ]; then
    in_sync "$project" && continue
    echo "setup: npm packages of $project"
    (cd "$project" && npm ci --no-audit --no-fund --loglevel=error)
  elif [ ! -d "$project/node_modules" ]; then
    echo "setup: npm packages of $project"
    (cd "$project" && npm install --no-audit --no-fund --loglevel=error)
  fi
done
