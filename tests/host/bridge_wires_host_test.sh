#!/usr/bin/env bash
# The bridge's two wires in the real program: the page extension gives the
# main window's page its call function (not a frame inside it), a raw answer
# of a few MiB comes through it byte for byte as through the scheme, and a
# refusal carries the same text on both. While a page has the extension, a
# call on the scheme with a body WebKit cannot hand over (a Blob, a FormData
# holding a File) is answered with an error and the program goes on
# answering. A copy of the program whose extension folder others may write
# to leaves the extension out and calls travel on the scheme. WebKit loads the extension from a private copy in the
# user's runtime folder: a module planted in place of the checked folder
# after start-up is not loaded by a new web process, which has our wire, and
# the copy goes when the program ends. The page is driven through the page
# probe; no service is needed (the sign-in page is enough).
#   bridge_wires_host_test.sh <page_probe> <the build's extension folder> <a planted module>
set -uo pipefail
exe=$1 extensions=$2 planted=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
wait_no_instance

tmp=$(mktemp -d /tmp/vemora-wires.XXXXXX)
PROBE_PID=""
cleanup() { end_host_test "${PROBE_PID:-}"; }
trap cleanup EXIT
# The program's runtime folder, where the copy of the extension lies.
export XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# start_probe <program> <home>: the probe with its script channel.
start_probe() {
  mkdir -p "$2"
  coproc PROBE { exec_in_home "$2" "$1" 2>"$tmp/app.err"; }
  probe_in=${PROBE[1]} probe_out=${PROBE[0]} probe_pid=$PROBE_PID  # (bash forgets PROBE_PID once it ends)
  until_true 60 'return document.readyState === "complete" && !!document.querySelector(".login-page form")' ||
    die "the sign-in page never showed"
}
stop_probe() {
  kill "$PROBE_PID" 2>/dev/null
  wait "$PROBE_PID" 2>/dev/null
  PROBE_PID=""
}

# The answer of one call on either wire, raw bytes as a hex digest of them.
ask_js='
window.ask = async (wire, name, body, headers = {}) => {
  const type = body instanceof Uint8Array ? "application/octet-stream" : "application/json";
  let a;
  if (wire === "extension") a = await window.__vemoraBridge.call(name, type, headers, body);
  else {
    const r = await fetch("vemora-ipc://app/" + name, { method: "POST", headers: { ...headers, "Content-Type": type }, body });
    const kind = r.headers.get("x-vemora-answer");
    a = kind === "raw" ? { kind, bytes: await r.arrayBuffer() } : { kind, text: await r.text() };
  }
  if (a.kind !== "raw") return a;
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", a.bytes));
  return { kind: "raw", size: a.bytes.byteLength, sha: [...digest].map((b) => b.toString(16).padStart(2, "0")).join("") };
};
return true'

start_probe "$exe" "$tmp/home"
[ "$(page "$ask_js")" = true ] || die "the test's helper did not install"

# 1. Where the function is.
where=$(page 'const f = document.createElement("iframe"); document.body.appendChild(f);
  const inFrame = typeof f.contentWindow.__vemoraBridge; f.remove();
  return [typeof window.__vemoraBridge, typeof window.__vemoraBridge?.call, inFrame]')
if [ "$where" = '["object","function","undefined"]' ]; then
  ok "the main window's page has the extension's call function, a frame inside it has none"
else
  fail "the extension's function: $where"
fi

# 2. A stored file of 3 MiB and some bytes, read back through both wires.
size=$((3 * 1048576 + 4321))
stored=$(page "const b = new Uint8Array($size); for (let i = 0; i < b.length; i++) b[i] = (i * 131 + (i >> 12)) & 255;
  const h = { 'x-vemora-user': 'u1', 'x-vemora-file': 'f1', 'x-vemora-filename': 'wire.bin' };
  const a = await ask('extension', 'store_downloaded_file', b, h);
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', b));
  return [a.kind, [...digest].map((x) => x.toString(16).padStart(2, '0')).join('')]")
want_sha=$(node -e 'const n = +process.argv[1]; const b = Buffer.alloc(n); for (let i = 0; i < n; i++) b[i] = (i * 131 + (i >> 12)) & 255;
  process.stdout.write(require("crypto").createHash("sha256").update(b).digest("hex"))' "$size")
[ "$stored" = "[\"json\",\"$want_sha\"]" ] || fail "storing through the extension: $stored"
# read_back <wire>: the stored file read whole through that wire.
read_back() {
  page "const args = JSON.stringify({ userId: 'u1', fileId: 'f1', start: 0, end: $size });
    return await ask('$1', 'read_downloaded_file', args)"
}
through_extension=$(read_back extension)
# (The probe writes object keys in sorted order.)
one="{\"kind\":\"raw\",\"sha\":\"$want_sha\",\"size\":$size}"
[ "$through_extension" = "$one" ] || fail "the raw answer through the extension: $through_extension"

# 3. Refusals, word for word.
refusals=$(page 'const out = [];
  for (const name of ["no_such_command", "message_notifications"]) {
    const a = await ask("scheme", name, "{}"), e = await ask("extension", name, "{}");
    out.push([a.kind, e.kind, a.text, e.text]);
  }
  return out')
expect_refusals='[["error","error","command `no_such_command` not allowed for this window","command `no_such_command` not allowed for this window"],["error","error","command `message_notifications` not allowed for this window","command `message_notifications` not allowed for this window"]]'
if [ "$refusals" = "$expect_refusals" ]; then
  ok "an ungranted command gets the same refusal on both wires"
else
  fail "refusals: $refusals"
fi
# 4. Bodies WebKit cannot hand over on the scheme (it ended the program),
# sent by a page script as any script could: each answered with an error,
# the program runs on and the next calls are answered.
blob_js='const send = async (body) => {
    try {
      const r = await fetch("vemora-ipc://app/store_downloaded_file", { method: "POST", body,
        headers: { "Content-Type": "application/octet-stream", "x-vemora-user": "u1", "x-vemora-file": "f2", "x-vemora-filename": "blob.bin" } });
      return [r.headers.get("x-vemora-answer"), (await r.text()).includes("page extension")];
    } catch (e) { return ["rejected", String(e)]; }
  };
  const form = new FormData();
  form.append("file", new File([new Uint8Array(70000)], "photo.jpg", { type: "image/jpeg" }));
  const out = [await send(new Blob([new Uint8Array(1000)])), await send(form)];
  out.push((await ask("extension", "get_device_name", "{}")).kind);
  out.push((await ask("extension", "cached_file_exists", JSON.stringify({ userId: "u1", fileId: "f2" }))).text);
  return out'
blobs=$(page "$blob_js")
if [ "$blobs" = '[["error",true],["error",true],"json","false"]' ] && kill -0 "$probe_pid" 2>/dev/null; then
  ok "a Blob body and a FormData with a File on the scheme are each answered with an error; the program answers on"
else
  fail "Blob and File bodies on the scheme: ${blobs:-no answer}; the program runs: $(kill -0 "$probe_pid" 2>/dev/null && echo yes || echo no)"
fi
stop_probe

# 5. A copy of the program next to an extension folder others may write to:
# not loaded, said once on standard error, and calls travel on the scheme.
mkdir -p "$tmp/copy/web-extensions"
cp "$exe" "$tmp/copy/probe"
cp "$extensions"/*.so "$tmp/copy/web-extensions/"
chmod 0777 "$tmp/copy/web-extensions"
start_probe "$tmp/copy/probe" "$tmp/home2"
[ "$(page "$ask_js")" = true ] || die "the test's helper did not install"
fallback=$(page 'const a = await ask("scheme", "no_such_command", "{}"); return [typeof window.__vemoraBridge, a.text]')
if [ "$fallback" = '["undefined","command `no_such_command` not allowed for this window"]' ] &&
   grep -q 'page extension is not used (.*may be written by other users)' "$tmp/app.err"; then
  ok "an extension folder others may write to is not used; the scheme carries the calls"
else
  fail "unsafe extension folder: $fallback; stderr: $(grep -i extension "$tmp/app.err")"
fi
# The same file stored and read back through the scheme.
stored=$(page "const b = new Uint8Array($size); for (let i = 0; i < b.length; i++) b[i] = (i * 131 + (i >> 12)) & 255;
  const h = { 'x-vemora-user': 'u1', 'x-vemora-file': 'f1', 'x-vemora-filename': 'wire.bin' };
  return (await ask('scheme', 'store_downloaded_file', b, h)).kind")
through_scheme=$(read_back scheme)
if [ "$stored" = '"json"' ] && [ "$through_scheme" = "$through_extension" ] && [ "$through_scheme" = "$one" ]; then
  ok "a raw answer of $size bytes is the same through the extension as through the scheme"
else
  fail "raw answers differ: extension $through_extension, scheme $through_scheme (stored: $stored)"
fi
stop_probe

# 6. After start-up someone moves the checked folder away and puts a folder
# with a module of their own in its place; a new web process then starts.
# (The copies of the probes ended above, killed before they could remove
# theirs, go at this start: one copy is left.)
mkdir -p "$tmp/swap/web-extensions"
cp "$exe" "$tmp/swap/probe"
cp "$extensions"/*.so "$tmp/swap/web-extensions/"
start_probe "$tmp/swap/probe" "$tmp/home3"
copies=$(ls -d "$XDG_RUNTIME_DIR"/com.vemora.desktop.web-extensions-* 2>/dev/null)
if [ "$(echo "$copies" | grep -c .)" = 1 ] && [ "$(stat -c %a "$copies")" = 700 ] &&
   cmp -s "$copies/$(basename "$extensions"/*.so)" "$extensions"/*.so; then
  ok "the extension is loaded from a private copy in the runtime folder, the only one there"
else
  fail "no private copy of the extension in $XDG_RUNTIME_DIR: $(ls -la "$XDG_RUNTIME_DIR")"
fi
mv "$tmp/swap/web-extensions" "$tmp/swap/checked"
mkdir "$tmp/swap/web-extensions"
cp "$planted" "$tmp/swap/web-extensions/"
cp "$planted" "$tmp/swap/web-extensions/$(basename "$extensions"/*.so)"
[ "$(page '!new-web-process')" = true ] || die "the probe did not restart the web process"
until_true 60 'return document.readyState === "complete" && !!document.querySelector(".login-page form")' ||
  die "the sign-in page never showed in the new web process"
[ "$(page "$ask_js")" = true ] || die "the test's helper did not install"
swapped=$(page 'const a = await ask("extension", "no_such_command", "{}"); return [typeof window.__vemoraBridge?.call, a.text]')
planted_ran=$(ls "$tmp/swap/web-extensions/"*.loaded 2>/dev/null)
if [ "$swapped" = '["function","command `no_such_command` not allowed for this window"]' ] && [ -z "$planted_ran" ]; then
  ok "a module planted after start-up is not loaded; the new web process has our wire"
else
  fail "after the swap: $swapped; planted module loaded: ${planted_ran:-no}"
fi
# A close with no icon shown ends the program normally: the copy goes with it.
window=$(probe_window)
[ -n "$window" ] || die "no main window"
probe=$PROBE_PID  # (bash forgets it once the probe ends)
wmctrl -i -c "$window"
for _ in $(seq 1 100); do kill -0 "$probe" 2>/dev/null || break; sleep 0.1; done
if ! kill -0 "$probe" 2>/dev/null && [ -z "$(ls -A "$XDG_RUNTIME_DIR" | grep web-extensions)" ]; then
  ok "the private copy is removed when the program ends"
else
  fail "after the end: the program runs: $(kill -0 "$probe" 2>/dev/null && echo yes || echo no); runtime folder: $(ls -A "$XDG_RUNTIME_DIR")"
fi
PROBE_PID=$probe
stop_probe

[ "$failures" -eq 0 ]
