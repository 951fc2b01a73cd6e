#!/usr/bin/env bash
# Installs what the build needs (Debian, as root) and builds the library,
# the example host and the tests into ./build.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
for pkg in cmake g++ ninja-build pkg-config libgtest-dev libavcodec-dev libavutil-dev ffmpeg; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}"
fi

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_EXTRA_ARGS:-}
cmake --build "$build_dir" -j"$(nproc)"
