#!/usr/bin/env bash
# A download whose store was cut off part-way leaves a temporary file in the
# downloaded-file store; the program removes such leftovers when it starts,
# and never a temporary file that a store of another running instance still
# writes (held here by this test, with the lock such a store holds). No
# service is needed: the sign-in page is enough.
#   store_leftovers_host_test.sh <page_probe>
set -uo pipefail
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
wait_no_instance

tmp=$(mktemp -d /tmp/vemora-store-leftovers.XXXXXX)
PROBE_PID=""
cleanup() { end_host_test "${PROBE_PID:-}"; }
trap cleanup EXIT

home="$tmp/home"
store="$home/data/com.vemora.desktop/attachments/user_1/file-1"
mkdir -p "$store/content"
printf 'the whole file' >"$store/content/report.pdf"
printf 'report.pdf' >"$store/filename"
# What a store killed part-way leaves: 2 MiB of a bigger file, and a record's.
head -c 2097152 /dev/zero >"$store/content/.tmpK1lled"
printf 'repo' >"$store/filename.tmpR3cord"
# A store still running elsewhere: its temporary file open and locked.
printf 'being written' >"$store/content/.tmpRunnin"
exec 9<"$store/content/.tmpRunnin"
flock -x 9 || die "could not lock the running store's file"

run_probe "$exe" "$home"
until_true 60 'return document.readyState === "complete" && !!document.querySelector(".login-page")' \
  || die "the sign-in page never showed"

[ ! -e "$store/content/.tmpK1lled" ] && ok "the leftover of a killed store is gone" \
  || fail "the leftover of a killed store is still there: $(ls -la "$store/content")"
[ ! -e "$store/filename.tmpR3cord" ] && ok "the leftover record is gone" || fail "the leftover record is still there"
[ "$(cat "$store/content/.tmpRunnin" 2>/dev/null)" = "being written" ] \
  && ok "the file a running store writes is untouched" || fail "the file a running store writes was touched"
[ "$(cat "$store/content/report.pdf")" = "the whole file" ] && [ "$(cat "$store/filename")" = "report.pdf" ] \
  && ok "the stored file and its record are kept" || fail "the stored file or its record changed"
exec 9<&-

[ $failures -eq 0 ] && echo "all store-leftover host checks passed" || echo "$failures store-leftover host checks failed"
[ $failures -eq 0 ]
