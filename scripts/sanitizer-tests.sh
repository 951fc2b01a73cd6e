#!/usr/bin/env bash
# Builds the library and the test suite under a sanitizer in its own build
# directory and runs the suite; exits non-zero on any failure or report.
#
#   scripts/sanitizer-tests.sh [address|thread|all]     (default: all)
#
# address: ASan + UBSan + LeakSanitizer, the whole suite.
# thread:  TSan on every test that runs calls from several threads, plus a
#          representative single-thread subset (the whole suite takes ten
#          times as long under TSan and finds no more: races need threads).
#          TSAN_TESTS=all runs the whole suite, TSAN_TESTS=<ctest -R regex>
#          a set of one's own.
# Build directories: ${SANITIZER_BUILD_PREFIX:-build-sanitize}-<set>.
# SORVEL_WERROR=ON makes every compiler warning an error (CI).
# Needs what scripts/setup.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
prefix=${SANITIZER_BUILD_PREFIX:-build-sanitize}
# Multi-thread tests first, then the subset: open and queries, the retry loop,
# the SEI and format-mode corpora, one encode-decode mode per coder, the
# reference checksum table.
tsan_default='Stress\.|WorkerPool\.|AllocationFailure\.SecondWorker|EncodeCall\.|RetryLoop\.|OpenEncoder\.|Queries\.'
tsan_default+='|FuzzCorpusReplay\.(SeiCall|FormatMode)|EncodeDecode\.Every.*/mode(8|40)( |$)'
tsan_default+='|ReferenceChecksum(s|Table)\.'
tsan_tests=${TSAN_TESTS:-$tsan_default}

run_set() {
  local set=$1
  local dir="$prefix-$set"
  echo "== $set: configure and build in $dir"
  # gcc leaves float-to-integer overflow out of -fsanitize=undefined: the
  # float converters take NaN and infinities, so ask for it.
  local extra=()
  if [ "$set" = address ]; then extra=(-DCMAKE_CXX_FLAGS=-fsanitize=float-cast-overflow); fi
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVEL_SANITIZE="$set" \
    -DSORVEL_WERROR="${SORVEL_WERROR:-OFF}" "${extra[@]}" >/dev/null
  # Test discovery runs the instrumented binaries: give them the same options.
  env_for "$set" cmake --build "$dir" -j"$jobs"
  local filter=()
  if [ "$set" = thread ] && [ "$tsan_tests" != all ]; then filter=(-R "$tsan_tests"); fi
  echo "== $set: run"
  local start=$SECONDS
  env_for "$set" ctest --test-dir "$dir" -j"$jobs" --output-on-failure --no-tests=error "${filter[@]}"
  echo "== $set: clean in $((SECONDS - start)) s"
}

# Every report is fatal, so ctest sees a failing test.
env_for() {
  local set=$1
  shift
  if [ "$set" = address ]; then
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    LSAN_OPTIONS=report_objects=1 \
      "$@"
  else
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:history_size=4 \
      "$@"
  fi
}

case "${1:-all}" in
  address) run_set address ;;
  thread) run_set thread ;;
  all)
    run_set address
    run_set thread
    ;;
  *)
    echo "usage: $0 [address|thread|all]" >&2
    exit 2
    ;;
esac
