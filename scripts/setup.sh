#!/usr/bin/env bash
# Installs what the build needs (Debian, as root) and builds the library,
# the example host and the tests into ./build (BUILD_DIR). SORVEL_WERROR=ON
# makes every compiler warning an error, as in CI.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh cmake g++ ninja-build pkg-config libgtest-dev libavcodec-dev libavutil-dev ffmpeg

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVEL_WERROR="${SORVEL_WERROR:-OFF}" \
  ${CMAKE_EXTRA_ARGS:-}
cmake --build "$build_dir" -j"$(nproc)"
