#!/usr/bin/env bash
# The identity-key file across a restart of the keyring service, on a private
# session bus with a keyring of its own (the session's keyring is not touched):
# runs the KeyringRestarted tests, which ask this script to restart the
# service, unlocked or locked, on the same keyring file.
#   keyring_restart_host_test.sh <keyring_protection_test>
set -uo pipefail
test_exe=$1
for tool in dbus-daemon gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
tmp=$(mktemp -d /tmp/vemora-keyring-restart.XXXXXX)
source "$(cd "$(dirname "$0")" && pwd)/private_keyring.sh"
start_private_bus
mkdir -p "$tmp/home"
export DBUS_SESSION_BUS_ADDRESS="$bus" XDG_RUNTIME_DIR="$tmp/runtime"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL

# The test asks for a restart, unlocked or locked, on the same keyring file:
# unlocked with the keyring's password, locked as after a login that did not
# unlock it.
cat >"$tmp/restart" <<SCRIPT
#!/usr/bin/env bash
set -e
tmp=$tmp
source "$(cd "$(dirname "$0")" && pwd)/private_keyring.sh"
stop_keyring
if [ "\$1" = unlocked ]; then start_keyring "\$tmp/home" restart; else start_keyring "\$tmp/home" ""; fi \\
  || { echo "the keyring service did not start" >&2; exit 1; }
SCRIPT
chmod +x "$tmp/restart"

cleanup() {
  stop_keyring
  stop_private_bus
  rm -rf "$tmp"
}
trap cleanup EXIT
start_keyring "$tmp/home" restart || { echo "the keyring service did not start" >&2; exit 1; }
VEMORA_KEYRING_RESTART="$tmp/restart" "$test_exe" --gtest_filter='KeyringRestarted.*'
