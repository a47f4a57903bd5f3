# Sourced by the scripts (and the build's web step): puts the Node.js that
# scripts/setup.sh fetched into PATH when the system's one is too old.
_vemora_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ -x "$_vemora_root/.cache/node/bin/node" ]; then
  case ":$PATH:" in
    *":$_vemora_root/.cache/node/bin:"*) ;;
    *) export PATH="$_vemora_root/.cache/node/bin:$PATH" ;;
  esac
fi
unset _vemora_root
