#!/usr/bin/env bash
# File transfer in the real program, looked at through the page probe (the
# program with a script channel into its page) against the stand-in:
#   1. 苏晴 (10002) signs in once so her device key is published, and out.
#   2. 林舟 (10001) sends a 10 MiB text file: paused once its first chunk is
#      up (screenshot of the progress), resumed, sent; then a voice message.
#   3. 苏晴 signs in again: opens the file (stored through the host, opened by
#      the desktop's default application, a recorder here), saves it through
#      the real save dialog, and plays the voice message with a real click.
# The opened and the saved file hold the bytes that were sent.
#   transfer_host_test.sh <page_probe> <service address the client was built with> [screenshot folder]
set -uo pipefail
exe=$1 api=$2 shots=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
require_stand_in "$api"

tmp=$(mktemp -d /tmp/vemora-transfer.XXXXXX)
[ -n "$shots" ] && mkdir -p "$shots"
service_pid=""
cleanup() { end_host_test "${PROBE_PID:-}"; }
trap cleanup EXIT

start_stand_in || die "the stand-in did not start: $(cat "$tmp/service.log")"

# The desktop's default application for text files records what it was asked to open.
home=$tmp/home
mkdir -p "$home/data/applications" "$home/config" "$home/cache"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\n' "$tmp/opened.txt" >"$tmp/recorder.sh"
chmod +x "$tmp/recorder.sh"
printf '[Desktop Entry]\nType=Application\nName=Recorder\nExec=%s %%f\nMimeType=text/plain;\n' "$tmp/recorder.sh" \
  >"$home/data/applications/vemora-test-recorder.desktop"
printf '[Default Applications]\ntext/plain=vemora-test-recorder.desktop\n' >"$home/config/mimeapps.list"

# The file that is sent, made the same way here and in the page.
make_text='const line = (i) => `${String(i).padStart(8, "0")} 言舟 vemora transfer line\n`;
  const parts = []; let size = 0; const target = 10 * 1024 * 1024;
  for (let i = 0; size < target; i += 1) { const l = line(i); parts.push(l); size += new TextEncoder().encode(l).length; }
  const bytes = new TextEncoder().encode(parts.join("")).slice(0, target);'
node -e "$make_text; require('node:fs').writeFileSync(process.argv[1], bytes)" "$tmp/original.txt"

page_timeout=60
run_probe "$exe" "$home"

# 1. 苏晴 publishes her device key.
sign_in 10002
wait_key_published || die "苏晴's device key was never published"
sign_out
ok "苏晴 signed in once and out"

# 2. 林舟 sends the file, pausing it once its first chunk is up.
sign_in 10001
open_conversation 苏晴
attach_file "the file" "new File([bytes], '传输测试.txt', { type: 'text/plain' })" "$make_text"
paused_at=$(page '
  const watch = new Promise((resolve) => {
    const timer = setInterval(() => {
      const percent = document.querySelector(".direct-progress .transfer-progress-percent");
      const pause = document.querySelector(".direct-progress button[aria-label=\"暂停\"]");
      if (percent && pause && parseInt(percent.textContent, 10) > 0) {
        pause.click();
        clearInterval(timer);
        resolve(percent.textContent);
      }
    }, 2);
  });
  document.querySelector(".composer button[type=submit]").click();
  return await watch;') || die "the upload never showed progress"
until_true 30 'return !!document.querySelector(".direct-progress .transfer-progress-overlay[data-state=paused]")' \
  || die "the paused upload does not show paused (paused at $paused_at): $(page 'return document.querySelector(".direct-progress")?.outerHTML ?? document.querySelector(".message-list")?.textContent.slice(-300)')"
[ -n "$shots" ] && { window_still "$window" || die "the window never held still"; }
shot upload-paused
shown=$(page 'return document.querySelector(".direct-progress .transfer-progress-percent").textContent')
ok "paused at $paused_at, the row shows $shown"
page 'document.querySelector(".direct-progress button[aria-label=\"继续\"]").click(); return true' >/dev/null
until_true 60 'return !document.querySelector(".direct-progress") && [...document.querySelectorAll(".message-row.mine")].some((r) => r.textContent.includes("传输测试.txt"))' \
  || die "the upload did not finish"
ok "the 10 MiB file was sent"

# A voice message: an MP3 of three seconds of silence (MPEG-1 layer III frames
# of 417 bytes with empty side information), sent as a voice recording would
# be: the file message carries its duration.
attach_file "the voice file" 'new File(frames, "语音.mp3", { type: "audio/mpeg" })' '
  const frame = new Uint8Array(417); frame.set([0xff, 0xfb, 0x90, 0xc0]);
  const frames = []; for (let i = 0; i < 115; i += 1) frames.push(frame);
  const original = window.fetch;
  window.fetch = (url, init) => {
    if (init?.method === "POST" && /\/messages$/.test(String(url)) && typeof init.body === "string" && init.body.includes("\"fileId\"")) {
      const body = JSON.parse(init.body); body.voiceDurationMs = 3000; init = { ...init, body: JSON.stringify(body) };
      window.fetch = original;
    }
    return original(url, init);
  };'
click_send
until_true 30 'return !!document.querySelector(".message-row.mine .voice-bubble") && !document.querySelector(".direct-progress")' \
  || die "the voice message was not sent"
ok "a voice message was sent"
sign_out

# 3. 苏晴 opens, saves and plays.
sign_in 10002
open_conversation 林舟
until_true 20 'return [...document.querySelectorAll(".message-row.theirs .file-card-heading")].some((b) => b.textContent.includes("传输测试.txt"))' \
  || die "苏晴 does not see the file"
page '[...document.querySelectorAll(".message-row.theirs .file-card-heading")].find((b) => b.textContent.includes("传输测试.txt")).click(); return true' >/dev/null
for _ in $(seq 1 120); do [ -s "$tmp/opened.txt" ] && break; sleep 0.5; done
[ -s "$tmp/opened.txt" ] || die "the default application was never asked to open the file: $(page 'return document.querySelector(".file-card-error")?.textContent ?? ""')"
opened=$(head -n1 "$tmp/opened.txt")
cmp -s "$opened" "$tmp/original.txt" || die "the opened file $opened does not hold the bytes sent"
ok "the file was downloaded, stored and opened by the default application with the bytes sent ($opened)"
shot received

# Save as, through the context menu and the real save dialog.
page '
  const row = [...document.querySelectorAll(".message-row.theirs")].find((r) => r.textContent.includes("传输测试.txt"));
  const bubble = row.querySelector(".message-bubble");
  const box = bubble.getBoundingClientRect();
  bubble.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.x + 20, clientY: box.y + 10 }));
  return true' >/dev/null
until_true 30 'return [...document.querySelectorAll("[role=menuitem]")].some((m) => m.textContent === "另存为")' || die "no 另存为 in the menu"
page '[...document.querySelectorAll("[role=menuitem]")].find((m) => m.textContent === "另存为").click(); return true' >/dev/null
dialog=$(save_dialog_window)
[ -n "$dialog" ] || die "no save dialog"
activate_window "$dialog" || die "the save dialog did not get the focus"
xdotool key ctrl+a
xdotool type --delay 10 "$tmp/saved.txt"
field_copy_is "$tmp/saved.txt" || die "the save dialog's name field holds '$(xclip -o -selection clipboard 2>/dev/null)'"
xdotool key Return
for _ in $(seq 1 60); do [ -f "$tmp/saved.txt" ] && cmp -s "$tmp/saved.txt" "$tmp/original.txt" && break; sleep 0.25; done
cmp -s "$tmp/saved.txt" "$tmp/original.txt" || die "the saved copy does not hold the bytes sent"
ok "saved through the save dialog with the bytes sent"

# The voice message plays on a real click.
page '[...document.querySelectorAll(".message-row.theirs .voice-bubble")].pop().scrollIntoView({ block: "center" }); return true' \
  >/dev/null || die "苏晴 does not see the voice message"
activate_window "$window" || die "the main window did not get the focus back"
until_true 30 "$rows_at_rest_js" || die "the unread divider never went"
click_settled '[...document.querySelectorAll(".message-row.theirs .voice-bubble")].pop()' \
  || die "the voice message never held still under the pointer"
until_true 15 'return !!document.querySelector(".message-row.theirs .voice-playing")' \
  || die "the voice message did not play: $(page 'return [...document.querySelectorAll(".voice-bubble")].map((b) => b.getAttribute("aria-label")).join("|")')"
shot voice-playing
ok "the voice message plays"
until_true 30 'return !document.querySelector(".voice-playing")' && ok "and returns to idle when it ends" \
  || die "the voice message never ended"
echo "ok: sent, paused, resumed, downloaded, opened, saved and played in the real window"
