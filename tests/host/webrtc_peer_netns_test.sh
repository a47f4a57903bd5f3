#!/usr/bin/env bash
# Runs the peer-connection test inside a network namespace it makes for
# itself: loopback and one veth pair with private addresses, nothing joined to
# the machine's own interfaces, so no packet can leave. Skips (skip_host_test)
# only when this machine cannot make a namespace (not root, no `ip`).
set -uo pipefail
binary=$1
source "$(dirname "$0")/host_lib.sh"
ns="vemora-peer-$$-$RANDOM"
if ! command -v ip >/dev/null || ! ip netns add "$ns" 2>/dev/null; then
  skip_host_test "network namespaces cannot be made here (not root, or no ip)"
fi
trap 'ip netns del "$ns" 2>/dev/null' EXIT
set -e
ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 || true
ip netns exec "$ns" sysctl -qw net.ipv6.conf.default.disable_ipv6=1 || true
ip -n "$ns" link set lo up
ip -n "$ns" link add vl0 type veth peer name vl1
ip -n "$ns" addr add 10.213.1.1/24 dev vl0
ip -n "$ns" addr add 10.213.1.2/24 dev vl1
ip -n "$ns" link set vl0 up
ip -n "$ns" link set vl1 up
set +e
ip netns exec "$ns" "$binary" "${@:2}"
