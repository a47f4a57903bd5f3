#!/usr/bin/env bash
# Generates the TypeScript code of the protocol schema for the stand-in service
# and for the web client from the one .proto under proto/.
#   proto/generate.sh            writes dev-service/src/gen and web/src/service/gen
#   proto/generate.sh OUT_DIR    writes OUT_DIR/dev-service and OUT_DIR/web instead
# Needs `npm ci` in dev-service/ (buf and protoc-gen-es are its devDependencies).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/dev-service/node_modules/.bin"
if [ ! -x "$bin/buf" ] || [ ! -x "$bin/protoc-gen-es" ]; then
  echo "generate: run 'npm ci' in dev-service/ first" >&2
  exit 1
fi
if [ $# -ge 1 ]; then
  service_out="$1/dev-service"
  web_out="$1/web"
else
  service_out="$root/dev-service/src/gen"
  web_out="$root/web/src/service/gen"
fi
template=$(cat <<JSON
{"version":"v2","plugins":[
 {"local":"$bin/protoc-gen-es","out":"$service_out","opt":["target=ts"]},
 {"local":"$bin/protoc-gen-es","out":"$web_out","opt":["target=ts"]}
]}
JSON
)
rm -rf "$service_out/vemora" "$web_out/vemora"
cd "$root/proto"
"$bin/buf" generate --template "$template" .
