# The start the real-program benchmarks of a seeded history share: the
# stand-in on the client's loopback port, seeded with direct conversations
# (bench/searchSeed.mjs), the frames script built, and the page probe signed
# in as the seeded user. Source it with `probe`, `api` and `root` set.
source "$root/scripts/env.sh"
source "$root/tests/host/host_lib.sh"
stand_in_port "$api" || { echo "the client was built for $api, not a loopback stand-in"; exit 1; }
listening "$port" && { echo "something already listens on 127.0.0.1:$port"; exit 1; }

# seeded_start <name> <conversations> <messages each>: sets tmp, control and
# total (the messages seeded); frames.js in tmp is the frames script.
seeded_start() {
  tmp=$(mktemp -d "/tmp/vemora-$1-bench.XXXXXX")
  service_pid="" PROBE_PID=""
  trap 'end_host_test "${PROBE_PID:-}"' EXIT
  start_stand_in --pow-difficulty 8 || die "the stand-in did not start: $(cat "$tmp/service.log")"
  local start=$SECONDS
  total=$(node "$root/bench/searchSeed.mjs" "$control" "$2" "$3") || die "seeding failed"
  echo "seeded $total messages in $2 conversations in $((SECONDS - start)) s"
  node "$root/bench/pageScriptBundle.mjs" e2e/fixtures/conversationFrames.ts vemoraFramesBundle >"$tmp/frames.js" ||
    die "the frames script did not build"
}
die() { echo "FAIL: $*"; [ -f "$tmp/app.err" ] && tail -20 "$tmp/app.err"; exit 1; }

# seeded_sign_in [script]: starts the page probe and signs in as the seeded
# user once the proof of work is done; the script runs in the page first.
seeded_sign_in() {
  page_timeout=60
  mkdir -p "$tmp/home"
  coproc PROBE { exec_in_home "$tmp/home" "$probe" 2>"$tmp/app.err"; }
  probe_in=${PROBE[1]} probe_out=${PROBE[0]}
  until_true 30 'return document.body.textContent.includes("已通过安全验证")' || die "the proof of work never finished"
  page "${1:-}
    const set = (el, v) => { Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, v);
    el.dispatchEvent(new Event('input', { bubbles: true })); };
    const [number, password] = document.querySelectorAll('.login-page form input');
    set(number, '30001'); set(password, 'bench-pass-1');
    document.querySelector('.login-page form button[type=submit]').click(); return true" >/dev/null || die "could not sign in"
}
