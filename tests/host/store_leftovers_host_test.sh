#!/usr/bin/env bash
# A download whose store was cut off part-way leaves a temporary file in the
# downloaded-file store; the program removes such leftovers when it starts,
# and never a temporary file that a store of another running instance still
# writes (held here by this test, with the lock such a store holds), never a
# received file whose sender named it like a temporary one, and nothing
# reached through a link (a file folder linked to another profile's). No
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
head -c 2097152 /dev/zero >"$store/content.tmpK1lled"
printf 'repo' >"$store/filename.tmpR3cord"
# What an earlier version's store of the same file left in `content` when it
# was killed: the first bytes of the file.
printf 'the whole' >"$store/content/.tmpK1ll3d"
# A store still running elsewhere: its temporary file open and locked.
printf 'being written' >"$store/content.tmpRunnin"
exec 9<"$store/content.tmpRunnin"
flock -x 9 || die "could not lock the running store's file"
# A received file its sender named like a temporary file.
named="$home/data/com.vemora.desktop/attachments/user_1/file-2"
mkdir -p "$named/content"
printf 'the sender named me' >"$named/content/.tmpAbc123"
printf '.tmpAbc123' >"$named/filename"
# A file folder that is a link to another profile's, with what would be
# leftovers in this store.
other="$tmp/other-profile/attachments/user_1/file-9"
mkdir -p "$other/content"
printf 'the whole file' >"$other/content/report.pdf"
printf 'report.pdf' >"$other/filename"
printf 'the' >"$other/content/.tmpAbc123"
printf 'partial' >"$other/content.tmpAbc123"
ln -s "$other" "$home/data/com.vemora.desktop/attachments/user_1/file-3"
other_before=$(cd "$other" && find . -type f -exec sha256sum {} + | sort)

run_probe "$exe" "$home"
until_true 60 'return document.readyState === "complete" && !!document.querySelector(".login-page")' \
  || die "the sign-in page never showed"

[ ! -e "$store/content.tmpK1lled" ] && ok "the leftover of a killed store is gone" \
  || fail "the leftover of a killed store is still there: $(ls -la "$store")"
[ ! -e "$store/content/.tmpK1ll3d" ] && ok "the leftover an earlier version left in content is gone" \
  || fail "the leftover an earlier version left in content is still there: $(ls -la "$store/content")"
[ ! -e "$store/filename.tmpR3cord" ] && ok "the leftover record is gone" || fail "the leftover record is still there"
[ "$(cat "$store/content.tmpRunnin" 2>/dev/null)" = "being written" ] \
  && ok "the file a running store writes is untouched" || fail "the file a running store writes was touched"
[ "$(cat "$store/content/report.pdf")" = "the whole file" ] && [ "$(cat "$store/filename")" = "report.pdf" ] \
  && ok "the stored file and its record are kept" || fail "the stored file or its record changed"
[ "$(cat "$named/content/.tmpAbc123" 2>/dev/null)" = "the sender named me" ] \
  && ok "a received file named .tmpAbc123 is kept" || fail "the received file named .tmpAbc123 was removed: $(ls -la "$named/content")"
[ "$(cd "$other" && find . -type f -exec sha256sum {} + | sort)" = "$other_before" ] \
  && ok "nothing in the other profile's folder behind the link was touched" \
  || fail "the other profile's folder behind the link changed: $(cd "$other" && find . -type f)"
exec 9<&-

[ $failures -eq 0 ] && echo "all store-leftover host checks passed" || echo "$failures store-leftover host checks failed"
[ $failures -eq 0 ]
