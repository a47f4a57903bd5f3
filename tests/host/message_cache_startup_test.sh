#!/usr/bin/env bash
# Start-up on a damaged messages.sqlite3: the real executable must exit with
# code 101, name the database error on standard error, and leave the file
# exactly as it was. Run inside the test session (a display is needed).
#   message_cache_startup_test.sh <path of vemora-desktop>
set -euo pipefail

exe=${1:?usage: $0 <vemora-desktop>}
work=$(mktemp -d /tmp/vemora-message-cache-startup.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Private folders, and a bus of our own so no running instance takes the launch.
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

data_dir="$XDG_DATA_HOME/com.vemora.desktop"
db="$data_dir/messages.sqlite3"
mkdir -p "$data_dir"
yes 'this file is not a database' | head -c 8192 >"$db" || true
before=$(sha256sum <"$db")

set +e
timeout 90 dbus-run-session -- "$exe" >"$work/stdout" 2>"$work/stderr" </dev/null
code=$?
set -e

fail() {
  echo "FAIL: $*"
  echo "--- stderr"; cat "$work/stderr"
  exit 1
}
[ "$code" -eq 101 ] || fail "exit code $code, expected 101"
grep -qF "file is not a database" "$work/stderr" || fail "the database error is not on standard error"
[ "$(sha256sum <"$db")" = "$before" ] || fail "messages.sqlite3 was changed"
for side in "$db-wal" "$db-shm" "$db-journal"; do
  [ ! -e "$side" ] || fail "$(basename "$side") was created"
done
echo "PASS: exit 101 with: $(grep -F "file is not a database" "$work/stderr" | head -n 1)"

# A link in the database's place (planted while the folder was open to others,
# say): the program neither opens nor creates what it names, and says so.
rm -f "$db"
mkdir -p "$work/elsewhere"
ln -s "$work/elsewhere/notes.sqlite3" "$db"
set +e
timeout 90 dbus-run-session -- "$exe" >"$work/stdout" 2>"$work/stderr" </dev/null
code=$?
set -e
[ "$code" -eq 101 ] || fail "with a link in the database's place: exit code $code, expected 101"
grep -qF "is a symbolic link" "$work/stderr" || fail "the link is not named on standard error"
[ -z "$(ls -A "$work/elsewhere")" ] || fail "something was written where the link points: $(ls -A "$work/elsewhere")"
[ -L "$db" ] || fail "the link was replaced"
echo "PASS: a linked database: exit 101 with: $(grep -F "symbolic link" "$work/stderr" | head -n 1)"
