#!/usr/bin/env bash
# Direct transfer between the real window and Chromium inside a private network
# namespace (lan_host_test.mjs does the work). The stand-in runs on the
# namespace's own loopback, so the machine's port the client was built for
# need not be free; the program still needs the session bus to itself.
#   lan_host_test.sh <page_probe> <service address the client was built with> [screenshot folder]
set -uo pipefail
exe=$1 api=$2 shots=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
if ! stand_in_port "$api"; then
  skip_host_test "the client was built for $api, not a loopback stand-in"
fi
for dir in dev-service web; do
  if [ ! -d "$host_root/$dir/node_modules" ]; then skip_host_test "$dir/node_modules is missing"; fi
done
wait_no_instance
exec node "$here/lan_host_test.mjs" "$exe" "$api" "$shots"
