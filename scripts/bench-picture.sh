#!/usr/bin/env bash
# Makes the benchmark's photograph: a picture of Debian's mate-backgrounds
# (installed when missing), scaled and cropped to 1920x1080 and written as raw
# 48-bit little-endian R'G'B', where tools/bench looks for it by default.
#
#   scripts/bench-picture.sh [OUTPUT [JPEG]]
#   default OUTPUT: ${BUILD_DIR:-build}/bench-picture.rgb48
#   default JPEG:   /usr/share/backgrounds/mate/nature/Wood.jpg
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-${BUILD_DIR:-build}/bench-picture.rgb48}
photo=${2:-/usr/share/backgrounds/mate/nature/Wood.jpg}

if [ ! -f "$photo" ] && [[ "$photo" == /usr/share/backgrounds/mate/* ]]; then
  scripts/install-packages.sh mate-backgrounds
fi
if [ ! -f "$photo" ]; then
  echo "no picture at $photo; tools/bench uses its procedural picture" >&2
  exit 1
fi

mkdir -p "$(dirname "$out")"
tmp="$out.tmp"
if command -v ffmpeg >/dev/null; then
  ffmpeg -loglevel error -y -i "$photo" \
    -vf "scale=1920:1080:force_original_aspect_ratio=increase,crop=1920:1080" \
    -pix_fmt rgb48le -f rawvideo "$tmp"
elif command -v convert >/dev/null && convert -version 2>/dev/null | grep -q ImageMagick; then
  convert "$photo" -resize '1920x1080^' -gravity center -extent 1920x1080 -depth 16 -endian LSB "rgb:$tmp"
else
  echo "neither ffmpeg nor ImageMagick is installed (scripts/setup.sh installs ffmpeg)" >&2
  exit 1
fi

size=$(stat -c %s "$tmp")
if [ "$size" -ne $((1920 * 1080 * 6)) ]; then
  echo "conversion gave $size bytes, not a 1920x1080 48-bit picture" >&2
  rm -f "$tmp"
  exit 1
fi
mv "$tmp" "$out"
echo "$out: 1920x1080 48-bit R'G'B' from $photo"
