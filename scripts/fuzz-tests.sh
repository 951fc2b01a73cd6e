#!/usr/bin/env bash
# Builds the whole project with clang, the libFuzzer targets (ASan + UBSan)
# among it, and runs each target for a bounded time, side by side, starting
# from the seed corpora in tests/fuzz/corpus/. The library, tools and suite
# of that build are plain clang builds (scripts/run-tests.sh runs the suite).
# Exits non-zero when a target finds a fault; the input that shows it is left
# in the build directory's fuzz-artifacts/ (copy it into the target's corpus
# directory to keep it as a replayed test).
#
#   scripts/fuzz-tests.sh [seconds per target]       (default: FUZZ_SECONDS or 40)
#
# Build directory: ${FUZZ_BUILD_DIR:-build-fuzz}. SORVEL_WERROR=ON makes every
# compiler warning an error (CI). Needs what scripts/setup.sh installs;
# installs clang and libclang-rt-dev when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${FUZZ_SECONDS:-40}}
dir=${FUZZ_BUILD_DIR:-build-fuzz}
targets=(fuzz_sei fuzz_input_format fuzz_format_mode)
declare -A corpus=([fuzz_sei]=sei [fuzz_input_format]=input_format [fuzz_format_mode]=format_mode)
declare -A maxlen=([fuzz_sei]=2048 [fuzz_input_format]=512 [fuzz_format_mode]=128)

# clang and its libFuzzer runtime, from Debian.
scripts/install-packages.sh clang libclang-rt-dev
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVEL_BUILD_FUZZERS=ON \
  -DSORVEL_WERROR="${SORVEL_WERROR:-OFF}" >/dev/null
cmake --build "$dir" -j"${JOBS:-$(nproc)}"

mkdir -p "$dir/fuzz-artifacts" "$dir/fuzz-logs"
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# The picture target spends its time converting megabytes per input: give it
# several processes (one corpus directory, different seeds).
picture_jobs=${FUZZ_PICTURE_JOBS:-4}
runs=()
for t in "${targets[@]}"; do
  # New inputs go to a scratch copy, never into the source tree.
  rm -rf "$dir/fuzz-corpus/$t"
  mkdir -p "$dir/fuzz-corpus/$t"
  n=1
  [ "$t" = fuzz_input_format ] && n=$picture_jobs
  for ((k = 1; k <= n; ++k)); do runs+=("$t:$k"); done
done
pids=()
for r in "${runs[@]}"; do
  t=${r%%:*}
  k=${r##*:}
  "$dir/tests/fuzz/$t" "$dir/fuzz-corpus/$t" "tests/fuzz/corpus/${corpus[$t]}" -seed="$k" \
    -max_total_time="$seconds" -timeout=120 -rss_limit_mb=6144 -max_len="${maxlen[$t]}" \
    -artifact_prefix="$dir/fuzz-artifacts/$t-" -print_final_stats=1 >"$dir/fuzz-logs/$t.$k.log" 2>&1 &
  pids+=($!)
done

status=0
declare -A executions
for i in "${!runs[@]}"; do
  r=${runs[$i]}
  t=${r%%:*}
  log="$dir/fuzz-logs/$t.${r##*:}.log"
  if wait "${pids[$i]}"; then
    n=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
    executions[$t]=$((${executions[$t]:-0} + n))
  else
    status=1
    echo "fuzz-tests: $t FAILED (log $log, input in $dir/fuzz-artifacts/):" >&2
    tail -40 "$log" >&2
  fi
done
for t in "${targets[@]}"; do
  echo "fuzz-tests: $t: ${executions[$t]:-0} executions in ${seconds} s"
done
exit $status
