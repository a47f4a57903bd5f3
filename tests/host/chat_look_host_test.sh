#!/usr/bin/env bash
# What the chat pane draws in the real window, checked on the drawn page:
#   1. a conversation whose every message is unread opens with the unread
#      divider in view;
#   2. a long contact name in the header, and a long sender name in a group
#      with its owner tag, show their first characters and end in an ellipsis
#      on one line, at the smallest window and at the usual one;
#   3. an upload in one's own (accent-coloured) bubble shows its bar and its
#      figures in colours that stand out from the bubble, on the screenshot;
#   4. a ".png" that is no picture shows the card's own failure line inline,
#      not a broken picture.
# With CHAT_LOOK_SCREENSHOT_DIR set, pictures are kept there (to look at; never committed).
#   chat_look_host_test.sh <page_probe> <service address the client was built with>
set -uo pipefail
exe=$1 api=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
require_stand_in "$api"

tmp=$(mktemp -d /tmp/vemora-chat-look.XXXXXX)
shots=${CHAT_LOOK_SCREENSHOT_DIR:-}
[ -n "$shots" ] && mkdir -p "$shots"
service_pid="" PROBE_PID=""
cleanup() { end_host_test "${PROBE_PID:-}"; }
trap cleanup EXIT

start_stand_in || die "the stand-in did not start: $(cat "$tmp/service.log")"

# A contact whose name fits no header: 56 characters.
long_name="朝阳区望京科技园产品设计部李华的工作账号请勿在非工作时间发送消息谢谢理解与配合祝大家工作顺利生活愉快万事如意心想事成"
long_name=${long_name:0:56}
[ "${#long_name}" -eq 56 ] || die "the long name is ${#long_name} characters"
ctl POST /users "{\"accountNumber\":\"20101\",\"password\":\"vemora-demo\",\"displayName\":\"$long_name\"}" >/dev/null \
  || die "could not add the long-named user"
direct=$(ctl POST /contacts '{"a":"10001","b":"20101"}' | node -e 'let s="";process.stdin.on("data",(c)=>s+=c).on("end",()=>process.stdout.write(JSON.parse(s).conversationId))')
[ -n "$direct" ] || die "no direct conversation with the long-named user"
# More messages than one screen holds, none of them read yet.
for i in $(seq 1 30); do
  ctl POST /post "{\"as\":\"20101\",\"conversationId\":\"$direct\",\"text\":\"未读消息 $i\"}" >/dev/null || die "could not post message $i"
done

mkdir -p "$tmp/home"
page_console=$tmp/console.log
page_timeout=60
run_probe "$exe" "$tmp/home" VEMORA_WEBVIEW_CONSOLE=1
# 苏晴 publishes her device key, so that files can be sent to her.
sign_in 10002
wait_key_published || die "苏晴's device key was never published"
sign_out
sign_in 10001
ok "signed in"

resize() {
  xdotool windowsize "$window" "$1" "$2"
  until_true 30 "return innerWidth === $1 && innerHeight === $2" \
    || die "the window did not take $1 x $2 (the page has $(page 'return innerWidth + " x " + innerHeight'))"
}
look() { [ -n "$shots" ] && window_still "$window" "$shots/$1.png"; return 0; }
open_row() {
  page "[...document.querySelectorAll('.conversation-row')].find((r) => r.textContent.includes('$1')).click(); return true" \
    >/dev/null || die "no conversation row $1"
}

# ----- 1. The unread divider of a conversation read not at all.
open_row "${long_name:0:10}"
until_true 30 'return !!document.querySelector(".message-unread-divider") && document.querySelectorAll(".message-row").length >= 30' \
  || die "the unread conversation did not open with its divider"
divider_in_view='const d = document.querySelector(".message-unread-divider"), l = document.querySelector(".message-list");
  if (!d || !l) return "gone";
  const r = d.getBoundingClientRect(), box = l.getBoundingClientRect();
  return r.top >= box.top - 1 && r.bottom <= box.bottom ? "" : "divider at " + Math.round(r.top) + ".." + Math.round(r.bottom) + ", list shows " + Math.round(box.top) + ".." + Math.round(box.bottom) + " (scrolled " + Math.round(l.scrollTop) + ")";'
if until_true 15 "return (() => { $divider_in_view })() === ''"; then
  ok "the unread divider is in view"
else
  fail "the unread divider is out of view: $(page "$divider_in_view")"
fi
look unread-divider

# ----- 2. Long names: the start shows, the end is cut with an ellipsis, on one line.
# name_js <selector of the element holding the name>: "" when its first
# character is drawn inside the box that clips it, the text is cut at its end
# with an ellipsis, and it stays on one line.
name_js() {
  echo "const holder = [...document.querySelectorAll('$1')].pop(); if (!holder) return 'no $1';
    const walker = document.createTreeWalker(holder, NodeFilter.SHOW_TEXT);
    let text = walker.nextNode(); while (text && text.textContent.trim() === '') text = walker.nextNode();
    if (!text) return 'no text in $1';
    let clip = text.parentElement;
    while (clip !== holder && getComputedStyle(clip).overflow === 'visible') clip = clip.parentElement;
    const box = clip.getBoundingClientRect(), range = document.createRange();
    range.setStart(text, 0); range.setEnd(text, 1);
    const first = range.getBoundingClientRect();
    range.setStart(text, text.length - 1); range.setEnd(text, text.length);
    const last = range.getBoundingClientRect();
    const style = getComputedStyle(clip), lines = Math.round(box.height / parseFloat(getComputedStyle(text.parentElement).lineHeight || '20'));
    if (first.left < box.left - 0.5 || first.right > box.right + 0.5)
      return 'the first character is drawn at ' + Math.round(first.left) + '..' + Math.round(first.right) + ', outside ' + Math.round(box.left) + '..' + Math.round(box.right);
    if (clip.scrollWidth <= clip.clientWidth) return 'the whole name fits (' + clip.scrollWidth + ' <= ' + clip.clientWidth + ' px)';
    if (style.textOverflow !== 'ellipsis') return 'cut without an ellipsis (' + style.textOverflow + ')';
    if (first.top !== last.top) return 'the name wraps onto more lines';
    return '';"
}
expect_name() {
  local answer
  answer=$(page "$(name_js "$1")")
  if [ "$answer" = '""' ]; then ok "$2"; else fail "$2: $answer"; fi
}
for size in "1280 800" "400 600"; do
  read -r w h <<<"$size"
  resize "$w" "$h"
  until_true 30 'const b = document.querySelector(".conversation-header .conversation-contact-name"); return !!b && b.getBoundingClientRect().width > 0' \
    || fail "at $w x $h no contact name in the header"
  expect_name '.conversation-header .conversation-contact-name' "at $w x $h the header shows the start of the long name"
  look "header-${w}x${h}"
done
resize 1280 800

# The long-named contact joins the group and becomes its owner, then speaks in it.
page '[...document.querySelectorAll(".conversation-row")].find((r) => r.textContent.includes("周末徒步")).click(); return true' >/dev/null
until_true 30 'return !!document.querySelector("[aria-label=\"查看周末徒步的群信息\"]")' || die "the group did not open"
page 'document.querySelector("[aria-label=\"查看周末徒步的群信息\"]").click(); return true' >/dev/null
until_true 30 'return document.querySelectorAll(".group-member-row").length === 3' || die "the group information did not open"
page 'document.querySelector(".group-info-add-entry").click(); return true' >/dev/null
until_true 30 'return document.querySelectorAll(".group-add-list .ui-selection-option").length === 1' || die "the add panel did not list the contact"
page 'document.querySelector(".group-add-list .ui-selection-option").click(); return true' >/dev/null
until_true 30 'const b = document.querySelector(".group-add-submit"); return !!b && !b.disabled' || die "the contact could not be chosen"
page 'document.querySelector(".group-add-submit").click(); return true' >/dev/null
until_true 30 'return document.querySelectorAll(".group-member-row").length === 4' || die "the contact did not join"
page "document.querySelector('[aria-label=\"转让群主给$long_name\"]').click(); return true" >/dev/null || die "no transfer button"
until_true 30 'return !!document.querySelector(".ui-confirm")' || die "the transfer asked nothing"
page '[...document.querySelectorAll(".ui-confirm button")].find((b) => b.textContent.trim() === "转让").click(); return true' >/dev/null
until_true 30 'return !document.querySelector(".ui-confirm") && !!document.querySelector(".group-info-footer") && document.querySelector(".group-info-footer").textContent.includes("你是成员")' \
  || die "the ownership did not move"
page 'const d = [...document.querySelectorAll("dialog[open]")].pop(); d.querySelector(".ui-modal-close").click(); return true' >/dev/null
until_true 30 'return document.querySelectorAll("dialog[open]").length === 0' || die "the group information did not close"
group=$(ctl GET /state | node -e 'let s="";process.stdin.on("data",(c)=>s+=c).on("end",()=>process.stdout.write(JSON.parse(s).conversations.find((c)=>c.name==="周末徒步").id))')
ctl POST /post "{\"as\":\"20101\",\"conversationId\":\"$group\",\"text\":\"大家好\"}" >/dev/null || die "could not post in the group"
until_true 30 'return [...document.querySelectorAll(".message-sender")].some((s) => s.querySelector(".message-sender-title"))' \
  || die "the owner's message did not show with its tag"
for size in "1280 800" "400 600"; do
  read -r w h <<<"$size"
  resize "$w" "$h"
  expect_name '.message-sender .message-sender-name' "at $w x $h the sender line shows the start of the long name"
  tag=$(page 'const t = [...document.querySelectorAll(".message-sender-title")].pop(), n = t.previousElementSibling;
    const r = t.getBoundingClientRect(), s = n.getBoundingClientRect();
    return t.getClientRects().length === 1 && r.height < 2 * parseFloat(getComputedStyle(t).fontSize) + 4 && Math.abs((r.top + r.bottom) - (s.top + s.bottom)) < 4
      ? "" : "the tag is " + Math.round(r.width) + " x " + Math.round(r.height) + " px beside a name " + Math.round(s.height) + " px high"')
  if [ "$tag" = '""' ]; then ok "at $w x $h the owner tag stays one line beside the name"; else fail "at $w x $h $tag"; fi
  look "group-sender-${w}x${h}"
done
resize 1280 800

# ----- 3. An upload in one's own bubble, held after its first chunk.
open_row 苏晴
until_true 30 'return !!document.querySelector(".conversation-header") && document.querySelector(".conversation-header").textContent.includes("苏晴")' \
  || die "the conversation with 苏晴 did not open"
ctl POST /stall '{"path":"/files/*/chunks/1","method":"PUT"}' >/dev/null || die "could not hold the second chunk"
attach_file "the big file" "new File([new Uint8Array(10 * 1024 * 1024).fill(65)], '上传进度.txt', { type: 'text/plain' })"
click_send
until_true 60 'const p = document.querySelector(".direct-progress .transfer-progress-percent"); return !!p && parseInt(p.textContent, 10) > 0' \
  || die "the upload showed no progress: $(page 'return document.querySelector(".direct-progress")?.textContent ?? "no upload row"')"
# The speed shows only while bytes move; held, the row may have dropped it, so
# a figure of that kind is put in its place to read the colour it gets there.
page 'const row = document.querySelector(".direct-progress .transfer-progress-row");
  if (!row.querySelector(".transfer-progress-rate")) { const s = document.createElement("span"); s.className = "transfer-progress-rate"; s.textContent = "1.0 MB/s · 剩余 9 秒"; row.querySelector(".transfer-progress-percent").after(s); }
  return true' >/dev/null
page 'document.querySelector(".direct-progress").scrollIntoView({ block: "center" }); return true' >/dev/null
window_still "$window" "$tmp/upload.png" || die "the window never held still"
[ -n "$shots" ] && cp "$tmp/upload.png" "$shots/upload-own-bubble.png"
# Where to look, in window pixels: the bubble's own colour at its top-left
# corner (inside the border), the middle of the filled part of the bar, and
# the colours the page gives the figures.
places=$(page 'const row = document.querySelector(".direct-progress"), bubble = row.querySelector(".message-bubble");
  const bar = row.querySelector(".transfer-progress-bar").getBoundingClientRect(), b = bubble.getBoundingClientRect();
  const colour = (sel) => getComputedStyle(row.querySelector(sel)).color;
  return [Math.round(b.left + 6), Math.round(b.top + 6), Math.round(bar.left + bar.width / 2), Math.floor(bar.top + bar.height / 2),
    getComputedStyle(bubble).backgroundColor, colour(".transfer-progress-rate"), colour(".file-card-size"), colour(".transfer-progress-percent")].join(";")')
places=${places//\"/}
IFS=';' read -r bx by fx fy bubble_css rate_css size_css percent_css <<<"$places"
pixel() { convert "$tmp/upload.png" -crop "1x1+$1+$2" -depth 8 txt:- | sed -n 2p | grep -o '#[0-9A-Fa-f]\{6\}'; }
bubble_px=$(pixel "$bx" "$by") bar_px=$(pixel "$fx" "$fy")
# contrast <colour> <background>: the contrast ratio of a colour (#rrggbb, rgb(...) or
# rgba(...), laid over the background) and an opaque background.
contrast() {
  node -e 'const parse = (t) => t.startsWith("#") ? [...[1, 3, 5].map((i) => parseInt(t.slice(i, i + 2), 16)), 1] : [...t.match(/[\d.]+/g).map(Number), 1].slice(0, 4);
    const back = parse(process.argv[2]), front = parse(process.argv[1]);
    const seen = front.slice(0, 3).map((v, i) => v * front[3] + back[i] * (1 - front[3]));
    const lum = (c) => { const [r, g, b] = c.map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; }); return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
    const [a, b] = [lum(seen), lum(back.slice(0, 3))].sort((x, y) => y - x);
    process.stdout.write(((a + 0.05) / (b + 0.05)).toFixed(2));' "$1" "$2"
}
# at_least <ratio> <minimum>
at_least() { node -e 'process.exit(Number(process.argv[1]) >= Number(process.argv[2]) ? 0 : 1)' "$1" "$2"; }
ratio=$(contrast "$bar_px" "$bubble_px")
if at_least "$ratio" 3; then ok "the filled bar ($bar_px) stands out from the bubble ($bubble_px): $ratio:1"
else fail "the filled bar ($bar_px) hardly differs from the bubble ($bubble_px): $ratio:1"; fi
for figure in "speed:$rate_css" "size:$size_css" "percent:$percent_css"; do
  ratio=$(contrast "${figure#*:}" "$bubble_css")
  if at_least "$ratio" 3; then ok "the ${figure%%:*} (${figure#*:}) reads on the bubble ($bubble_css): $ratio:1"
  else fail "the ${figure%%:*} (${figure#*:}) hardly reads on the bubble ($bubble_css): $ratio:1"; fi
done
ctl DELETE /rules >/dev/null
page 'document.querySelector(".direct-progress button[aria-label=\"终止\"]")?.click(); return true' >/dev/null

# ----- 4. A ".png" that is no picture.
attach_file "the false picture" "new File([new TextEncoder().encode('这不是图片，只是文字。')], '假图片.png', { type: 'image/png' })"
click_send
until_true 60 'return [...document.querySelectorAll(".message-row:not(.direct-progress) .file-card-name")].some((n) => n.title === "假图片.png")' \
  || die "the false picture was not sent"
card_js='const card = [...document.querySelectorAll(".message-row:not(.direct-progress) .file-transfer-card")].find((c) => c.querySelector(".file-card-name")?.title === "假图片.png");
  if (!card) return "no card";
  const broken = [...card.querySelectorAll("img")].find((i) => i.complete && i.naturalWidth === 0 && i.getBoundingClientRect().height > 0);
  if (broken) return "a broken picture is drawn";
  return card.textContent.includes("当前格式无法预览") ? "" : "no failure line yet";'
if until_true 30 "return (() => { $card_js })() === ''"; then
  ok "the false picture shows the card's failure line, no broken picture"
else
  fail "the false picture: $(page "$card_js")"
fi
page 'const card = [...document.querySelectorAll(".file-transfer-card")].pop(); card.scrollIntoView({ block: "center" }); return true' >/dev/null
look false-picture

if [ "$failures" -ne 0 ]; then
  echo "page console: $(tail -30 "$tmp/console.log" 2>/dev/null)"
  exit 1
fi
