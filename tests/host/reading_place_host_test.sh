#!/usr/bin/env bash
# The reading place of a conversation in the real program, looked at through
# the page probe against the stand-in: 林舟 (10001) reads his chat with 顾远
# to its end, a picture near the end of it, opens another conversation, and
# comes back after 顾远 wrote again. The picture's bytes are held back by the
# stand-in until the returning view has been placed, so the picture's card
# surely grows afterwards: the view must still end at the bottom, with the new
# message in view and read (its unread badge gone).
#   reading_place_host_test.sh <page_probe> <service address the client was built with>
set -uo pipefail
exe=$1 api=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
require_stand_in "$api"

tmp=$(mktemp -d /tmp/vemora-reading-place.XXXXXX)
service_pid=""
cleanup() { end_host_test "${PROBE_PID:-}"; }
trap cleanup EXIT

start_stand_in || die "the stand-in did not start: $(cat "$tmp/service.log")"

# 顾远 is a new contact of 林舟, so the conversation holds only what is sent here;
# enough of 林舟's own messages to fill the list, none of them unread.
ctl POST /users '{"accountNumber":"10011","password":"vemora-demo","displayName":"顾远"}' >/dev/null \
  || die "could not add 顾远"
conversation=$(ctl POST /contacts '{"a":"10001","b":"10011"}' | node -e '
  let t = ""; process.stdin.on("data", (c) => (t += c)).on("end", () => process.stdout.write(JSON.parse(t).conversationId));')
[ -n "$conversation" ] || die "no conversation with 顾远"
# 顾远's device publishes its key, so files can be sealed for him.
node --input-type=module -e '
  import { generateKeyPairSync } from "node:crypto";
  const { signInPeer } = await import(process.argv[1]);
  const peer = await signInPeer(process.argv[2], "10011");
  const publicKey = generateKeyPairSync("x25519").publicKey.export({ format: "jwk" }).x;
  await peer.request("PUT", "/devices/key", { publicKey });' "$host_root/web/e2e/peers.mjs" "http://127.0.0.1:$port" \
  || die "顾远's device did not publish its key"
for i in $(seq 1 24); do
  ctl POST /post "{\"as\":\"10001\",\"conversationId\":\"$conversation\",\"text\":\"往事第 $i 条\"}" >/dev/null \
    || die "the control post did not go through"
done

coproc PROBE { exec_in_home "$tmp/home" "$exe" 2>"$tmp/app.err"; }
probe_in=${PROBE[1]} probe_out=${PROBE[0]}
page_timeout=60
window=$(probe_window)
[ -n "$window" ] || die "no main window"

until_true 30 'return !!document.querySelector(".login-page form") && /已通过安全验证/.test(document.body.textContent)' \
  || die "the sign-in page never got its proof of work"
type_sign_in "$window" || die "the sign-in was not typed"
until_true 30 'return !!document.querySelector(".conversation-row")' || die "10001 did not sign in"

open_conversation() {
  page "[...document.querySelectorAll('.conversation-row')].find((r) => r.textContent.includes('$1')).click(); return true" \
    >/dev/null || die "no conversation row $1"
  until_true 15 "return !!document.querySelector('.conversation-header')?.textContent.includes('$1')
    && !!document.querySelector('.message-list [data-message-id]')" || die "the conversation with $1 did not open"
}
# True once the list has neither moved nor changed its size for 10 animation frames in a row.
at_rest='return await new Promise((resolve) => {
  const list = document.querySelector(".message-list"); if (!list) return resolve(false);
  let last = null, still = 0;
  const step = () => {
    const now = `${list.scrollTop}:${list.scrollHeight}:${list.clientHeight}`;
    still = now === last ? still + 1 : 0; last = now;
    if (still >= 10) resolve(true); else requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
})'
from_bottom='const l = document.querySelector(".message-list"); return Math.round(l.scrollHeight - l.scrollTop - l.clientHeight)'
new_in_view='const list = document.querySelector(".message-list").getBoundingClientRect();
  const m = [...document.querySelectorAll(".message-list [data-message-id]")].pop().getBoundingClientRect();
  return m.top >= list.top && m.bottom <= list.bottom'
badge_of() {
  page "const row = [...document.querySelectorAll('.conversation-row')].find((r) => r.textContent.includes('$1'));
    return row?.querySelector('.unread-badge')?.textContent ?? ''"
}

# Read tracking counts only while the window is in front.
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
open_conversation 顾远
until_true 15 "$at_rest" || die "the list never came to rest"

# The picture's bytes wait at the stand-in until this test lets them go.
ctl POST /stall '{"path":"/files/*/chunks/*","method":"GET"}' >/dev/null || die "could not hold the picture's bytes"
page "const canvas = document.createElement('canvas'); canvas.width = 600; canvas.height = 400;
  const g = canvas.getContext('2d'); g.fillStyle = '#3a7'; g.fillRect(0, 0, 600, 400);
  g.fillStyle = '#fff'; g.fillRect(100, 100, 400, 200);
  const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
  const input = document.querySelector('.composer .file-transfer input[type=file]');
  const transfer = new DataTransfer();
  transfer.items.add(new File([blob], '山顶.png', { type: 'image/png' }));
  input.files = transfer.files;
  input.dispatchEvent(new Event('change', { bubbles: true }));
  return true" >/dev/null || die "could not pick the picture"
until_true 20 'return !!document.querySelector(".composer-attachment") && !document.querySelector(".composer button[type=submit]").disabled' \
  || die "the picture never reached the drafts"
page 'document.querySelector(".composer button[type=submit]").click(); return true' >/dev/null
until_true 30 'return !document.querySelector(".direct-progress")
  && [...document.querySelectorAll(".message-row.mine .file-card-heading")].some((b) => b.textContent.includes("山顶.png"))' \
  || die "the picture was not sent: $(page 'return (document.querySelector(".direct-progress")?.textContent ?? "") + " | " + document.querySelector(".message-list").textContent.slice(-200)')"
ctl POST /post "{\"as\":\"10001\",\"conversationId\":\"$conversation\",\"text\":\"山顶的照片\"}" >/dev/null
until_true 15 'return [...document.querySelectorAll(".message-list [data-message-id]")].pop()?.textContent.includes("山顶的照片")' \
  || die "the last message did not arrive"
until_true 15 "$at_rest" || die "the list never came to rest"
[ "$(page "$from_bottom")" -le 1 ] || die "the chat was not read to its end: $(page "$from_bottom") px above the bottom"
[ "$(page 'return document.querySelectorAll(".message-list img.file-preview").length')" = 0 ] \
  || die "the picture showed though its bytes were held"
ok "the chat is read to its end, the picture's card still without its picture"

# Away in another conversation, 顾远 writes.
open_conversation 周末徒步
until_true 15 "$at_rest" || die "the group's list never came to rest"
ctl POST /post "{\"as\":\"10011\",\"conversationId\":\"$conversation\",\"text\":\"回来看看这条新消息\"}" >/dev/null
until_true 15 "return [...document.querySelectorAll('.conversation-row')]
  .some((r) => r.textContent.includes('顾远') && r.querySelector('.unread-badge')?.textContent === '1')" \
  || die "the new message gave no unread badge"

# Back: the view is placed first, then the picture's bytes come and its card grows.
open_conversation 顾远
until_true 15 'return [...document.querySelectorAll(".message-list [data-message-id]")].pop()?.textContent.includes("回来看看这条新消息")' \
  || die "the new message is not in the conversation"
until_true 15 "$at_rest" || die "the returning list never came to rest"
[ "$(page "$new_in_view")" = true ] || die "the returning view was not placed with the new message in view"
ctl DELETE /rules >/dev/null || die "could not let the picture's bytes go"
until_true 30 'const img = document.querySelector(".message-list img.file-preview");
  return !!img && img.complete && Math.round(img.getBoundingClientRect().height) === 180' \
  || die "the picture never showed at 180 px: $(page 'return document.querySelector(".file-card-error")?.textContent ?? ""')"
until_true 15 "$at_rest" || die "the list never came to rest after the picture"

left=$(page "$from_bottom")
[ "$left" -le 1 ] && ok "the view ends at the bottom after the picture grew" \
  || fail "the view stands $left px above the bottom after the picture grew"
[ "$(page "$new_in_view")" = true ] && ok "the new message is in view" || fail "the new message is out of view"
until_true 15 "return ![...document.querySelectorAll('.conversation-row')].find((r) => r.textContent.includes('顾远'))
  ?.querySelector('.unread-badge')" && ok "and read: its unread badge is gone" \
  || fail "the unread badge stays: $(badge_of 顾远)"

[ "$failures" -eq 0 ] || exit 1
echo "PASS"
