#!/usr/bin/env bash
# Chunk uploads that go wrong on the way, in the real program (the page probe)
# against the stand-in, as our webview meets them:
#   1. 苏晴 (10002) signs in once so her device key is published, and out.
#   2. 林舟 (10001) sends a file while the connection of its chunk is cut: the
#      row says "网络连接失败，请检查网络后重试" on screen; its retry sends it.
#   3. A chunk the service takes and never answers: the row fails by itself
#      after the idle deadline with its retry, and the retry sends the file.
#   transfer_failures_host_test.sh <page_probe> <service address the client was built with> [screenshot folder]
set -uo pipefail
exe=$1 api=$2 shots=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
require_stand_in "$api"

tmp=$(mktemp -d /tmp/vemora-transfer-failures.XXXXXX)
[ -n "$shots" ] && mkdir -p "$shots"
service_pid=""
cleanup() { end_host_test "${PROBE_PID:-}"; }
trap cleanup EXIT

start_stand_in || die "the stand-in did not start: $(cat "$tmp/service.log")"
home=$tmp/home
mkdir -p "$home/data" "$home/config" "$home/cache"

page_timeout=60
run_probe "$exe" "$home"

# control <method> <route> [JSON body]: the stand-in's test control.
control() {
  node -e 'const [m, u, b] = process.argv.slice(1);
    fetch(u, { method: m, headers: b ? { "Content-Type": "application/json" } : {}, body: b || undefined })
      .then(async (r) => { if (!r.ok) { console.error(r.status, await r.text()); process.exit(1); } })' \
    "$1" "$control$2" "${3:-}"
}

# send_file <name>: picks a small text file of that name into the composer and sends it.
send_file() {
  attach_file "$1" "new File(['言舟 ' + '$1'.repeat(50)], '$1', { type: 'text/plain' })"
  click_send
}

# The failed row of file $1 shows text $2 under it, and its retry button.
row_failed_with() {
  until_true "$3" "const row = [...document.querySelectorAll('.direct-progress')].find((r) => r.textContent.includes('$1'));
    return !!row && !!row.querySelector('.transfer-progress-overlay[data-state=failed]')
      && row.querySelector('.upload-error')?.textContent === '$2' && !!row.querySelector('button[aria-label=\"重试\"]')"
}
row_text() { page "return [...document.querySelectorAll('.direct-progress')].map((r) => r.textContent).join(' | ')"; }

retry_until_sent() {
  page "[...document.querySelectorAll('.direct-progress')].find((r) => r.textContent.includes('$1')).querySelector('button[aria-label=\"重试\"]').click(); return true" \
    >/dev/null || die "no retry on the row of $1"
  until_true 30 "return ![...document.querySelectorAll('.direct-progress')].some((r) => r.textContent.includes('$1'))
      && [...document.querySelectorAll('.message-row.mine')].some((r) => r.textContent.includes('$1'))" \
    || die "the retry did not send $1: $(row_text)"
}

# 1. 苏晴 publishes her device key.
sign_in 10002
wait_key_published || die "苏晴's device key was never published"
sign_out
sign_in 10001
open_conversation 苏晴

# 2. The connection under the chunk is cut (the stand-in drops it unanswered).
control POST /stall '{"path":"/files/*/chunks/*","method":"PUT","times":1,"delayMs":0,"drop":true}' \
  || die "the stand-in took no stall rule"
send_file 断线测试.txt
row_failed_with 断线测试.txt 网络连接失败，请检查网络后重试 30 \
  || die "a cut connection does not say so on the row: $(row_text)"
shot upload-connection-cut
ok "a cut connection under a chunk shows 网络连接失败，请检查网络后重试 with its retry"
retry_until_sent 断线测试.txt
ok "and its retry sends the file"

# 3. The chunk is taken and never answered (held until the rules are cleared).
control POST /stall '{"path":"/files/*/chunks/*","method":"PUT","times":1}' || die "the stand-in took no stall rule"
send_file 无应答测试.txt
until_true 20 "return [...document.querySelectorAll('.direct-progress')].some((r) => r.textContent.includes('无应答测试.txt'))" \
  || die "the row never showed"
row_failed_with 无应答测试.txt 文件发送失败，请重试 90 \
  || die "a chunk never answered leaves the row running: $(row_text)"
ok "a chunk the service never answers fails the row by itself, with its retry"
control DELETE /rules
retry_until_sent 无应答测试.txt
ok "and its retry sends the file"
echo "ok: cut and unanswered chunk uploads end in a retryable failure in the real window"
