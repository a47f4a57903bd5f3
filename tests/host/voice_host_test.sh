#!/usr/bin/env bash
# Voice messages in the real window, against the stand-in service, with real
# pointer input (XTEST) and the page looked at through the page probe:
#   1. 苏晴 (10002) signs in on a computer without any microphone: the voice
#      input says there is none;
#   2. 林舟 (10001) records with WebKit's mock microphone in click mode,
#      previews and sends; the service holds an MP3 voice message with the
#      recording's duration;
#   3. 苏晴 plays it back; with PulseAudio installed she also answers with a
#      voice message recorded from a PulseAudio source fed with speech.
#   voice_host_test.sh <page_probe> <service address the client was built with>
set -uo pipefail
exe=$1 api=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
speech="$root/web/e2e/fixtures/speech.wav"
source "$here/host_lib.sh"
require_stand_in "$api"

tmp=$(mktemp -d /tmp/vemora-voice.XXXXXX)
service_pid="" PROBE_PID="" pulse_pid="" feed_pid=""
stop_probe() {
  if [ -n "${PROBE_PID:-}" ]; then
    exec {probe_in}>&- {probe_out}<&- 2>/dev/null
    kill "$PROBE_PID" 2>/dev/null
    wait "$PROBE_PID" 2>/dev/null
    PROBE_PID=""
    wait_no_instance
  fi
}
cleanup() { stop_probe; end_host_test "$feed_pid" "$pulse_pid"; }
trap cleanup EXIT
die() { echo "FAIL: $*"; echo "program stderr: $(grep -v -i -E 'alsa|gst|automatic-eos' "$tmp/app.err" 2>/dev/null | tail -20)"; exit 1; }

start_stand_in || die "the stand-in did not start: $(cat "$tmp/service.log")"
direct=$(direct_conversation 10001 10002)
[ -n "$direct" ] || die "no direct conversation between 10001 and 10002"

# The voice messages of the direct conversation as the service holds them, one JSON line each
# (read by a keyless device of 10002's, which no file is ever sealed for).
voice_messages() {
  node --input-type=module -e '
    const [origin, conversation] = process.argv.slice(1);
    const state = await (await fetch(origin + "/__control/state")).json();
    const { signInPeer } = await import(process.env.PEERS);
    const peer = await signInPeer(origin, "10002");
    for (const m of await peer.messages(conversation)) {
      if (!m.file || !(m.file.voiceDurationMs > 0)) continue;
      const { filename, mime, size, voiceDurationMs } = m.file;
      const sender = state.users.find((u) => u.id === m.senderUserId)?.accountNumber;
      console.log(JSON.stringify({ sender, filename, mime, size, voiceDurationMs }));
    }' "http://127.0.0.1:$port" "$direct"
}
export PEERS="$root/web/e2e/peers.mjs"

# start_probe <home folder> [VAR=value...]: the program with a script channel into its page.
start_probe() {
  local home=$1; shift
  mkdir -p "$home"
  coproc PROBE { exec_in_home "$home" "$@" "$exe" 2>>"$tmp/app.err"; }
  # Copies of the channel that command substitutions (subshells) keep too.
  exec {probe_in}>&"${PROBE[1]}" {probe_out}<&"${PROBE[0]}"
  window=$(probe_window)
  [ -n "$window" ] || die "no main window"
}
# click <JS expression giving an element>: a real click at its centre, once it
# has settled there (click_settled).
click() { click_settled "$1"; }
by_label() { echo "document.querySelector('[aria-label=\"$1\"]')"; }
in_session() { echo "[...document.querySelectorAll('.voice-session button')].find((b) => b.textContent.trim() === '$1')"; }
status_js='return document.querySelector(".voice-record-status")?.textContent ?? ""'
error_js='return document.querySelector(".voice-error")?.textContent ?? ""'

sign_in() {
  until_true 30 'return !!document.querySelector(".login-page form")' || die "the sign-in page never showed"
  until_true 30 'return document.body.textContent.includes("已通过安全验证")' || die "the proof of work was not solved"
  activate_window "$window" || die "the window did not get the focus"
  until_true 30 'return document.hasFocus()' || die "the page did not get the focus"
  type_into "$number_field_js" "$1" || die "the number field did not take $1"
  xdotool key Tab
  until_true 30 "return document.activeElement === $password_field_js" || die "Tab did not reach the password field"
  xdotool type --delay 40 "vemora-demo"
  until_true 30 "return $password_field_js.value === 'vemora-demo'" || die "the password field does not hold the password"
  xdotool key Return
  until_true 30 'return !!document.querySelector(".conversation-panel")' || die "$1 was not signed in"
}
open_conversation() {
  local row="[...document.querySelectorAll('.conversation-row')].find((r) => r.textContent.includes('$1'))"
  until_true 30 "return !!($row)" || die "no conversation row of $1"
  click "$row" || die "no conversation row of $1"
  until_true 30 "return !!document.querySelector('.conversation-header')?.textContent.includes('$1')" \
    || die "the conversation with $1 did not open"
  until_true 30 "const b = $(by_label 发送语音); return !!b && !b.disabled" || die "the voice toggle never came up"
}
# Milliseconds on a clock of the test's own.
now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }
# record <seconds>: click mode from the voice toggle to the preview, stopped once the
# recorder's own count reads that many seconds (it counts a begun second as
# whole); prints nothing, fails with the page's text. Sets shortest_ms and
# longest_ms: what the recording's length can be as the test saw the run (at
# least from when the test saw the recording to when it pressed stop, at most
# from the toggle's press to the preview).
record() {
  local pressed seen stopping previewed
  pressed=$(now_ms)
  click "$(by_label 发送语音)" || { fail "no voice toggle"; return 1; }
  if ! until_true 30 "return /^\\d+秒/.test(document.querySelector('.voice-record-status')?.textContent ?? '')"; then
    fail "no recording: status '$(page "$status_js")', error '$(page "$error_js")'"; return 1
  fi
  seen=$(now_ms)
  until_true 30 'return document.querySelector(".voice-meter")?.value > 0' \
    || fail "the level meter stayed at $(page 'return document.querySelector(".voice-meter")?.value ?? -1')"
  until_true 60 "return parseInt(document.querySelector('.voice-elapsed')?.textContent ?? '', 10) >= $1" \
    || { fail "the recorder's count never reached $1 s: status '$(page "$status_js")'"; return 1; }
  stopping=$(now_ms)
  click "$(in_session 停止)" || { fail "no stop button"; return 1; }
  until_true 30 "return document.querySelector('.voice-record-status')?.textContent === '试听后发送'" \
    || { fail "no preview: status '$(page "$status_js")', error '$(page "$error_js")'"; return 1; }
  previewed=$(now_ms)
  shortest_ms=$((stopping - seen)) longest_ms=$((previewed - pressed))
}

# 1. 苏晴 on a computer without any microphone (no mock device, no sound server).
start_probe "$tmp/su"
sign_in 10002
open_conversation 林舟
click "$(by_label 发送语音)" || die "no voice toggle"
until_true 15 "return document.querySelector('.voice-error')?.textContent === '未找到麦克风，请连接麦克风后重试'" \
  && ok "without a microphone the voice input says so" \
  || fail "no-microphone text missing: status '$(page "$status_js")', error '$(page "$error_js")'"
stop_probe

# 2. 林舟 with the mock microphone: record, preview, send.
start_probe "$tmp/lin" PAGE_PROBE_MOCK_CAPTURE=1
sign_in 10001
open_conversation 苏晴
if record 3; then
  ok "recorded from the mock microphone into a preview"
  duration=$(page 'const a = document.querySelector("audio.voice-preview");
    for (let i = 0; i < 20 && !(a.duration > 0 && Number.isFinite(a.duration)); i++) await new Promise((r) => setTimeout(r, 150));
    return a.error ? "error " + a.error.code : a.duration;')
  ok "the preview plays as an MP3 of $duration s"
  click "$(in_session 发送)" || fail "no send button"
  until_true 20 'return !document.querySelector(".voice-session") && !document.querySelector(".upload-task-row, .direct-progress")' \
    || fail "the voice message did not finish sending"
fi
sent=$(voice_messages | grep '"sender":"10001"' | tail -n1)
if [ -n "$sent" ]; then
  node -e '
    const f = JSON.parse(process.argv[1]);
    const problems = [];
    if (!/^语音-\d+\.mp3$/.test(f.filename)) problems.push("name " + f.filename);
    if (f.mime !== "audio/mpeg") problems.push("type " + f.mime);
    const [shortest, longest] = [Number(process.argv[2]), Number(process.argv[3])];
    // The encoder counts the samples it got: a little may go at either end.
    if (!(f.voiceDurationMs >= Math.max(1000, shortest - 300) && f.voiceDurationMs <= longest + 300))
      problems.push(`duration ${f.voiceDurationMs} ms, the test saw ${shortest} to ${longest} ms`);
    if (problems.length) { console.log(problems.join(", ")); process.exit(1); }' "$sent" "${shortest_ms:-0}" "${longest_ms:-0}" \
    && ok "the service holds the voice message: $sent (the test saw ${shortest_ms:-?} to ${longest_ms:-?} ms of recording)" \
    || fail "the voice message is wrong: $sent"
else
  fail "the service holds no voice message of 10001"
fi
stop_probe

# 3. 苏晴 plays it back (a PulseAudio server, when there is one, is her sound device).
if command -v pulseaudio >/dev/null && command -v paplay >/dev/null; then
  mkdir -p "$XDG_RUNTIME_DIR/pulse"
  cat >"$tmp/pa.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$XDG_RUNTIME_DIR/pulse/native
load-module module-null-sink sink_name=nullout
load-module module-remap-source master=nullout.monitor source_name=mic source_properties=device.description=TestMic
set-default-source mic
PA
  HOME="$tmp/pulse-home" pulseaudio -n -F "$tmp/pa.pa" --daemonize=no --exit-idle-time=-1 >"$tmp/pulse.log" 2>&1 &
  pulse_pid=$!
  for _ in $(seq 1 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl info >/dev/null 2>&1 || { fail "PulseAudio did not start: $(cat "$tmp/pulse.log")"; kill "$pulse_pid"; pulse_pid=""; }
fi
start_probe "$tmp/su"
sign_in 10002
open_conversation 林舟
seconds=$(node -e 'console.log(Math.ceil(JSON.parse(process.argv[1]).voiceDurationMs / 1000))' "${sent:-{\"voiceDurationMs\":0\}}")
bubble="[...document.querySelectorAll('.message-row:not(.mine) .voice-bubble')].at(-1)"
until_true 30 "$rows_at_rest_js" || die "the unread divider in 苏晴's window never went"
click "$bubble" || die "no voice message in 苏晴's window"
until_true 15 "return ($bubble).getAttribute('aria-label') === '停止播放语音，${seconds}秒'" \
  && ok "苏晴 plays the voice message" || fail "no playback: $(page "return ($bubble).getAttribute('aria-label')")"
until_true $((seconds + 10)) "return ($bubble).getAttribute('aria-label') === '播放语音，${seconds}秒'" \
  && ok "the playback reached its end" || fail "the playback did not end: $(page "return ($bubble).getAttribute('aria-label')")"

if [ -n "$pulse_pid" ]; then
  # Speech into the source, in real time, for as long as she records.
  (while :; do paplay -d nullout "$speech" || exit; done) >/dev/null 2>&1 &
  feed_pid=$!
  if record 3; then
    ok "recorded from the PulseAudio source"
    click "$(in_session 发送)" || fail "no send button"
    until_true 20 'return !document.querySelector(".voice-session")' || fail "the answer was not sent"
    for _ in $(seq 1 50); do voice_messages | grep -q '"sender":"10002"' && break; sleep 0.2; done
    answer=$(voice_messages | grep '"sender":"10002"' | tail -n1)
    [ -n "$answer" ] && ok "the service holds 苏晴's answer: $answer" || fail "no voice answer from 10002"
  fi
  kill "$feed_pid" 2>/dev/null; feed_pid=""
else
  echo "note: PulseAudio is not installed; the PulseAudio source was not tried"
fi
stop_probe

[ $failures -eq 0 ] && echo "all voice host checks passed" || echo "$failures voice host checks failed"
[ $failures -eq 0 ]
