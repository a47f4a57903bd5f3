#!/usr/bin/env bash
# The file transfer's pipelines in the real program, through the page probe:
# a 64 MiB file is put on the clipboard (as the file manager's Copy does) and
# read through the host's attachment handle in 4 MiB windows, hashed with
# BLAKE3 and sealed with AES-GCM chunk by chunk, against AES-GCM alone on the
# same bytes; the download side opens the chunks, hashes them and keeps one
# blob per chunk, against AES-GCM alone. Medians of 5 rounds. Goal: each
# pipeline at least 0.5× of AES-GCM alone. The host's own ranged reads
# (attachment and stored download) are timed on their own too.
#   bash scripts/with-session.sh bash bench/transfer_host_bench.sh build/tests/host/page_probe
set -uo pipefail
probe=${1:?usage: $0 <page_probe>}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tests/host/host_lib.sh"
tmp=$(mktemp -d /tmp/vemora-transfer-bench.XXXXXX)
cleanup() { end_host_test "${PROBE_PID:-}" "${clip_pid:-}"; }
trap cleanup EXIT
die() { echo "FAIL: $*"; tail -5 "$tmp/app.err" 2>/dev/null; exit 1; }

node "$root/bench/pageScriptBundle.mjs" e2e/fixtures/transferBench.ts vemoraTransferBench >"$tmp/bench.js" || die "the bench script did not build"
head -c $((64 * 1024 * 1024)) /dev/urandom >"$tmp/bench.bin"
printf 'file://%s\n' "$tmp/bench.bin" | xclip -selection clipboard -t text/uri-list -loops 1 &
clip_pid=$!

mkdir -p "$tmp/home"
coproc PROBE { exec_in_home "$tmp/home" "$probe" 2>"$tmp/app.err"; }
probe_in=${PROBE[1]} probe_out=${PROBE[0]}
page_timeout=300
for _ in $(seq 1 150); do [ "$(page 'return document.readyState === "complete"' 2>/dev/null)" = "true" ] && break; sleep 0.2; done
result=$(page "$(cat "$tmp/bench.js"); return await vemoraTransferBench.run(5)") || die "the benchmark did not run"
node -e '
  const r = JSON.parse(process.argv[1]);
  console.log(`file: ${r.megabytes} MB in 4 MiB chunks (medians of 5 rounds)`);
  console.log(`upload   (host read + BLAKE3 + AES-GCM): ${r.uploadMBps} MB/s; AES-GCM alone ${r.uploadAesOnlyMBps} MB/s; ratio ${r.uploadRatio} (goal >= 0.5)`);
  console.log(`download (AES-GCM + BLAKE3 + chunk blobs): ${r.downloadMBps} MB/s; AES-GCM alone ${r.downloadAesOnlyMBps} MB/s; ratio ${r.downloadRatio} (goal >= 0.5)`);
  console.log(`host reads alone: attachment ${r.hostReadAttachmentMBps} MB/s, stored download ${r.hostReadStoredMBps} MB/s; share of the upload time: ${r.uploadHostReadShare}`);
' "$result"
