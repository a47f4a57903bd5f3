# Starting the page probe in a home of its own, and finding and killing the
# program's web processes; for the tests of a web process that ends. Expects
# host_lib.sh, $exe, $tmp (with $tmp/home) and sets probe_pid.
sign_in_shown='return document.readyState === "complete" && !!document.querySelector(".login-page form")'
start_probe() {
  coproc PROBE { exec_in_home "$tmp/home" "$exe" 2>"$tmp/app.err"; }
  probe_in=${PROBE[1]} probe_out=${PROBE[0]} probe_pid=$PROBE_PID  # (bash forgets PROBE_PID once it ends)
  until_true 60 "$sign_in_shown" || die "the sign-in page never showed"
}

# The program's web processes (WebKit starts them below it, perhaps through
# its sandbox).
web_processes() {
  ps -e -o pid=,ppid=,comm= | awk -v root="$probe_pid" '
    { parent[$1] = $2; name[$1] = $3 }
    END {
      for (p in parent) {
        q = p
        while (q != root && (q in parent) && q > 1) q = parent[q]
        if (q == root && name[p] ~ /^WebKitWebProces/) print p
      }
    }'
}
# kill_pages: kills them all and waits until they are gone.
kill_pages() {
  local pids
  pids=$(web_processes)
  [ -n "$pids" ] || die "no web process of the program"
  kill -9 $pids
  for _ in $(seq 1 100); do
    local left=0 p
    for p in $pids; do kill -0 "$p" 2>/dev/null && left=1; done
    [ "$left" = 0 ] && return 0
    sleep 0.1
  done
  die "the web processes $pids did not end"
}
