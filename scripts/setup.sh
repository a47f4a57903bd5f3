#!/usr/bin/env bash
# Installs everything the project needs on a Debian 12 machine (run as root):
# the Debian packages and the npm packages of each JavaScript project.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=$(grep -v '^\s*#' scripts/debian-packages.txt | grep -v '^\s*$' | tr '\n' ' ')
missing=$(dpkg-query -W -f='${Status} ${Package}\n' $packages 2>/dev/null | grep -v '^install ok installed' | awk '{print $NF}' || true)
# dpkg-query prints nothing for packages it has never heard of: check each.
for p in $packages; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed' || missing="$missing $p"
done
if [ -n "$(echo $missing | tr -d ' ')" ]; then
  echo "setup: installing Debian packages:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends $(echo $missing | tr ' ' '\n' | sort -u) >/dev/null
fi

for project in web dev-service; do
  if [ -f "$project/package.json" ]; then
    echo "setup: npm packages of $project"
    (cd "$project" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
