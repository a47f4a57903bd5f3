#!/usr/bin/env bash
# The web view's storage and the files its page saves, in the real window:
# the program's data and cache folders are the user's alone from the first
# start (a new profile, umask 022), the storage quota follows the disk (at
# least half the free space of the data folder's file system, not WebKit's
# fixed 1 GiB), and a file the page saves (an <a download> of a blob, as
# "保存到本机" does) goes into the user's download folder under a free name,
# never over a file that is there (nor over one still being written) and
# never outside that folder, and a save that fails leaves nothing behind. The page is driven through the page probe; no
# service is needed (the sign-in page is enough).
#   webview_storage_host_test.sh <page_probe>
set -uo pipefail
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
wait_no_instance

tmp=$(mktemp -d /tmp/vemora-webview-storage.XXXXXX)
PROBE_PID=""
mounted=""
cleanup() {
  [ -n "$mounted" ] && umount "$mounted"
  end_host_test "${PROBE_PID:-}"
}
trap cleanup EXIT

home="$tmp/home"
downloads="$home/下载"
mkdir -p "$home/config" "$home/data" "$home/cache" "$downloads"
# A profile as a desktop leaves it: the folders above ours open to look into.
chmod 0755 "$tmp" "$home" "$home/data" "$home/cache"
umask 022
# The user's download folder as the desktop names it.
echo 'XDG_DOWNLOAD_DIR="$HOME/下载"' >"$home/config/user-dirs.dirs"
printf 'the old report' >"$downloads/报告.pdf"

coproc PROBE { exec_in_home "$home" "$exe" 2>"$tmp/app.err"; }
probe_in=${PROBE[1]} probe_out=${PROBE[0]}
until_true 60 'return document.readyState === "complete" && !!document.querySelector(".login-page form")' ||
  die "the sign-in page never showed"

# 1. After the first start nothing in the program's folders is open to other
# users, WebKit's caches included.
data="$home/data/com.vemora.desktop" cache="$home/cache/com.vemora.desktop"
for _ in $(seq 1 100); do [ -n "$(find "$cache" -mindepth 2 2>/dev/null | head -n1)" ] && break; sleep 0.2; done
made=$(find "$data" "$cache" -mindepth 1 2>/dev/null | wc -l)
if [ "$(id -u)" = 0 ]; then
  seen=$(setpriv --reuid=65534 --regid=65534 --clear-groups find "$data" "$cache" -mindepth 1 2>/dev/null)
else
  seen=$(find "$data" "$cache" -maxdepth 0 -perm /077 2>/dev/null)
fi
if [ "$made" -gt 0 ] && [ -z "$seen" ]; then
  ok "after the first start another user sees nothing of the $made entries in the data and cache folders"
else
  fail "after the first start (modes $(stat -c '%n %a' "$data" "$cache" 2>&1 | tr '\n' ' ')) another user sees: $(echo "$seen" | head -5)"
fi

# 2. The quota: at least half the free space, where WebKit lets a page see
# that much. WebKit enforces its share of the volume itself but tells the
# page that share of a standard 16 GiB volume instead of the disk's size (so
# pages cannot tell disks apart), so what the page can be told is capped.
estimate=$(page 'const e = await navigator.storage.estimate(); return e.quota')
free=$(df --output=avail -B1 "$home/data" | tail -n1 | tr -d ' ')
want=$(awk "BEGIN {h = $free / 2; c = 16 * 1024 * 1024 * 1024; printf \"%.0f\", h < c ? h : c}")
if [ -n "$estimate" ] && [ "$estimate" != null ] && awk "BEGIN {exit !($estimate >= $want)}"; then
  ok "the storage quota ($estimate bytes) is at least half the free space ($free bytes), up to 16 GiB"
else
  fail "the storage quota is $estimate bytes with $free bytes free (wanted $want)"
fi

# 3. Saving files the page made: one named like a file already there, one
# whose name reaches out of the folder.
# (One at a time: a second navigation would cancel the first before it
# becomes a download.)
save() {
  page "const a = document.createElement('a'); a.href = URL.createObjectURL(new Blob(['$2']));
    a.download = '$1'; document.body.appendChild(a); a.click(); a.remove(); return true" >/dev/null ||
    die "the page could not start the download of $1"
  # Until a file holds the whole content: by then it is a download, and the
  # next save's navigation cannot cancel it.
  for _ in $(seq 1 100); do [ -n "$(grep -rlx -F "$2" "$tmp" 2>/dev/null)" ] && break; sleep 0.2; done
}
save "报告.pdf" "the new report"
save "../../逃逸.txt" "escaped"
if [ "$(cat "$downloads/报告.pdf")" = "the old report" ] && [ "$(cat "$downloads/报告 (1).pdf" 2>/dev/null)" = "the new report" ]; then
  ok "a file of the same name is kept; the new one is stored as 报告 (1).pdf"
else
  fail "the download folder holds: $(cd "$downloads" && for f in *; do echo "[$f: $(cat "$f")]"; done)"
fi
outside=$(find "$tmp" -name '*逃逸*' -not -path "$downloads/*")
inside=$(ls "$downloads" | grep '逃逸')
if [ -z "$outside" ] && [ "$(cat "$downloads/$inside" 2>/dev/null)" = escaped ]; then
  ok "a name reaching out of the download folder is stored inside it (as $inside)"
else
  fail "a name reaching out: inside '${inside}', outside '${outside}'"
fi

# 4. Two saves of one name close together: a large file still being written
# when the small one is saved, 0.3 s and 0.03 s after it. Both stay, each
# with its own bytes.
big=$((64 * 1048576))
big_sha=$(node -e 'const n = +process.argv[1]; const b = Buffer.alloc(n); for (let i = 0; i < n; i++) b[i] = (i * 7 + (i >> 16)) & 255;
  process.stdout.write(require("crypto").createHash("sha256").update(b).digest("hex"))' "$big")
small_sha=$(printf 'small video' | sha256sum | cut -d' ' -f1)
want_saved=$(printf '%s\n' "$big_sha" "$small_sha" | sort | tr '\n' ' ')
# saved <stem>: the digests of the files of that name, in order.
saved() { find "$downloads" -name "$1*" -type f -exec sha256sum {} + 2>/dev/null | cut -d' ' -f1 | sort | tr '\n' ' '; }
for pair in "视频 300" "录像 30"; do
  read -r stem gap <<<"$pair"
  page "const pattern = (n) => { const b = new Uint8Array(n); for (let i = 0; i < n; i++) b[i] = (i * 7 + (i >> 16)) & 255; return b; };
    const click = (blob) => { const a = document.createElement('a'); a.href = URL.createObjectURL(blob);
      a.download = '$stem.mp4'; document.body.appendChild(a); a.click(); a.remove(); };
    const large = new Blob([pattern($big)]);
    click(large);
    await new Promise((r) => setTimeout(r, $gap));
    click(new Blob(['small video']));
    return true" >/dev/null || die "the page could not start the two downloads of $stem.mp4"
  # Until both are there: the large one's writing, behind the blob's way to
  # the network process, can take minutes on a machine whose disk is busy.
  for _ in $(seq 1 1500); do [ "$(saved "$stem")" = "$want_saved" ] && break; sleep 0.2; done
  names=$(cd "$downloads" && ls -1 | grep "$stem" | sort | tr '\n' '|')
  if [ "$(saved "$stem")" = "$want_saved" ] && [ "$names" = "$stem (1).mp4|$stem.mp4|" ]; then
    ok "two saves of one name $gap ms apart (64 MiB, then 11 bytes) leave two files with their own bytes"
  else
    fail "two saves of one name $gap ms apart: the folder holds ${names:-nothing} ($(cd "$downloads" && stat -c '%n %s' "$stem"* 2>&1 | tr '\n' ' ')); the program said: $(grep download: "$tmp/app.err" | tr '\n' ' ')"
  fi
done

# 5. A save that fails (here the disk is full) leaves no file behind and is
# said on standard error. (Needs a small file system of its own over the
# download folder, which only root can mount.)
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=1m,mode=0700 tmpfs "$downloads" 2>/dev/null; then
  mounted=$downloads
  page "const a = document.createElement('a'); a.href = URL.createObjectURL(new Blob([new Uint8Array(4 << 20)]));
    a.download = '大文件.bin'; document.body.appendChild(a); a.click(); a.remove(); return true" >/dev/null ||
    die "the page could not start the download that fills the disk"
  for _ in $(seq 1 150); do grep -q "download: saving .*大文件.bin failed" "$tmp/app.err" && break; sleep 0.2; done
  left=$(ls -A "$downloads")
  if grep -q "download: saving .*大文件.bin failed" "$tmp/app.err" && [ -z "$left" ]; then
    ok "a save that fails on a full disk leaves nothing behind and is said on standard error"
  else
    fail "a failed save: the folder holds '${left}'; stderr: $(grep download: "$tmp/app.err")"
  fi
else
  echo "note: a failed save is not tried (mounting a small file system over the download folder needs root)"
fi

[ "$failures" -eq 0 ]
