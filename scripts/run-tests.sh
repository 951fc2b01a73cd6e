#!/usr/bin/env bash
# Set-up, build and run every test: the suite; the suite under ASan+UBSan and
# the multi-thread tests under TSan; the whole project built with clang, its
# suite run and the fuzz targets run for a bounded time; the kernel checks
# under qemu on processors without SSSE3 and without SSE4.1. Every build
# treats compiler warnings as errors (SORVEL_WERROR=OFF to relax).
#
#   scripts/run-tests.sh          everything (what CI runs)
#   QUICK=1 scripts/run-tests.sh  the suite only
set -euo pipefail
cd "$(dirname "$0")/.."

export SORVEL_WERROR=${SORVEL_WERROR:-ON}

scripts/setup.sh
ctest --test-dir "${BUILD_DIR:-build}" -j"$(nproc)" --output-on-failure --no-tests=error
[ "${QUICK:-0}" = 1 ] && exit 0

scripts/install-packages.sh clang libclang-rt-14-dev qemu-user

scripts/sanitizer-tests.sh all
scripts/fuzz-tests.sh "${FUZZ_SECONDS:-30}"
echo "== clang: run the suite"
ctest --test-dir "${FUZZ_BUILD_DIR:-build-fuzz}" -j"$(nproc)" --output-on-failure --no-tests=error
BUILD_DIR="${BUILD_DIR:-build}" scripts/qemu-tests.sh
echo "suites: 6 passed, 0 failed"
