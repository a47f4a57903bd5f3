#!/usr/bin/env bash
# Draws the project's pictures: the logo as web/public/favicon.ico (16, 24, 32,
# 48, 64 and 256 px) and the avatars web/public/user-avatars/1..31.jpg and
# web/public/group-avatars/1..9.jpg. Deterministic: the same ImageMagick gives
# the same bytes. The outputs are committed, so building needs neither this
# script nor ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/.."
IM=${IM:-/usr/bin/convert}
[ -x "$IM" ] || IM=$(command -v convert)
out=web/public
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out/user-avatars" "$out/group-avatars"
strip=(-strip -define png:exclude-chunks=date,time -set date:create 0 -set date:modify 0)

# The logo: a sail boat on two waves in a rounded square.
"$IM" -size 256x256 gradient:'#1f7a8c-#0b3c5d' \
  \( -size 256x256 xc:black -fill white -draw 'roundrectangle 8,8 247,247 56,56' \) \
  -alpha off -compose CopyOpacity -composite -compose Over \
  -fill '#ffffff' -draw 'polygon 128,40 128,150 66,150' \
  -fill '#ffd166' -draw 'polygon 140,64 140,150 190,150' \
  -fill '#ffffff' -draw 'polygon 56,160 200,160 178,190 78,190' \
  -fill none -stroke '#9be7ff' -strokewidth 10 \
  -draw 'path "M 36,214 Q 68,196 100,214 T 164,214 T 228,214"' \
  "${strip[@]}" "$work/logo-256.png"
for s in 16 24 32 48 64; do
  "$IM" "$work/logo-256.png" -filter Lanczos -resize ${s}x${s} "${strip[@]}" "$work/logo-$s.png"
done
"$IM" "$work"/logo-16.png "$work"/logo-24.png "$work"/logo-32.png "$work"/logo-48.png "$work"/logo-64.png \
  "$work"/logo-256.png "$out/favicon.ico"

# User avatars: a head and shoulders on a colour of their own.
for n in $(seq 1 31); do
  hue=$(( (n * 47) % 360 ))
  shade=$(( 40 + (n * 13) % 25 ))
  "$IM" -size 192x192 "gradient:hsl($hue,55%,$((shade + 18))%)-hsl($(( (hue + 30) % 360 )),60%,$shade%)" \
    -fill 'rgba(255,255,255,0.92)' -draw 'circle 96,78 96,42' \
    -draw 'ellipse 96,192 62,58 180,360' \
    "${strip[@]}" -quality 88 -sampling-factor 4:4:4 "$out/user-avatars/$n.jpg"
done

# Group avatars: three overlapping figures.
for n in $(seq 1 9); do
  hue=$(( (n * 71 + 20) % 360 ))
  "$IM" -size 256x256 "gradient:hsl($hue,50%,58%)-hsl($(( (hue + 40) % 360 )),55%,36%)" \
    -fill 'rgba(255,255,255,0.55)' -draw 'circle 70,104 70,78' -draw 'ellipse 70,206 44,46 180,360' \
    -draw 'circle 186,104 186,78' -draw 'ellipse 186,206 44,46 180,360' \
    -fill 'rgba(255,255,255,0.95)' -draw 'circle 128,92 128,60' -draw 'ellipse 128,214 56,56 180,360' \
    "${strip[@]}" -quality 90 -sampling-factor 4:4:4 "$out/group-avatars/$n.jpg"
done
echo "pictures written to $out"
