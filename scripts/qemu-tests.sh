#!/usr/bin/env bash
# Runs the kernel harness and end-to-end tests under Debian's qemu-user on
# processor models the build machine is not: one without SSSE3 (the SSE2
# table is chosen) and one with SSSE3 but without SSE4.1. An instruction the
# model lacks stops the test with SIGILL; exits non-zero on any failure.
#
#   scripts/qemu-tests.sh            (BUILD_DIR, default build; QEMU_CPUS overrides the models)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
# model:expected CpuHasSsse3
cpus=${QEMU_CPUS:-"Opteron_G2:0 Conroe:1"}

command -v qemu-x86_64 >/dev/null || scripts/install-packages.sh qemu-user

if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j"$(nproc)" --target simd_table_test encode_decode_test worker_pool_test reference_checksums_test

# A probe of the library's own processor test.
probe="$build/qemu-cpu-probe"
cat >"$probe.cc" <<'EOF'
#include <cstdio>
#include "common/cpu.h"
int main() { std::printf("%d\n", sorvel::CpuHasSsse3() ? 1 : 0); return 0; }
EOF
"${CXX:-c++}" -std=c++17 -O1 -Isrc "$probe.cc" src/common/cpu.cc -o "$probe"
# And one instruction of each level, to see that the model really refuses
# what it lacks (argument ssse3: pshufb; sse41: pmaxsd).
cat >"$probe-isa.cc" <<'EOF'
#include <smmintrin.h>
#include <cstdio>
#include <cstring>
int main(int argc, char** argv) {
  const __m128i a = _mm_set1_epi8(char(argc)), b = _mm_set1_epi8(1);
  const __m128i r = std::strcmp(argv[1], "ssse3") == 0 ? _mm_shuffle_epi8(a, b) : _mm_max_epi32(a, b);
  std::printf("%d\n", _mm_cvtsi128_si32(r));
  return 0;
}
EOF
"${CXX:-c++}" -O1 -msse4.1 "$probe-isa.cc" -o "$probe-isa"

run() {  # name, model, command...
  local name=$1 model=$2
  shift 2
  local start=$SECONDS log="$build/qemu-$model-$name.log"
  # A filter that matches nothing passes in gtest: require a passed count.
  if timeout 900 qemu-x86_64 -cpu "$model" "$@" >"$log" 2>&1 && grep -q '^\[  PASSED  \] [1-9]' "$log"; then
    echo "  $name: passed ($((SECONDS - start)) s)"
  else
    echo "  $name: FAILED ($((SECONDS - start)) s), log $log"
    tail -n 30 "$log" | sed 's/^/    /'
    return 1
  fi
}

# Every test binary of one model in turn; the models run side by side.
run_model() {  # model, expected CpuHasSsse3
  local model=$1 want=$2 failed=0 got
  got=$(qemu-x86_64 -cpu "$model" "$probe" || echo "probe failed")
  echo "qemu -cpu $model: CpuHasSsse3 = $got (want $want)"
  [ "$got" = "$want" ] || return 1
  local lacking=sse41
  [ "$want" = 1 ] || lacking=ssse3
  # The SIGILL is the expected answer. The subshell waits for qemu itself (a
  # command after it keeps bash from exec'ing it), so the "Illegal instruction"
  # report goes to the subshell's silenced stderr, and it dumps no core.
  if (ulimit -c 0; qemu-x86_64 -cpu "$model" "$probe-isa" "$lacking" >/dev/null 2>&1; exit $?) 2>/dev/null; then
    echo "  qemu ran an $lacking instruction on $model: the run would prove nothing"
    return 1
  fi
  echo "  $lacking instruction refused"
  run simd_table "$model" "$build/tests/simd_table_test" \
    --gtest_filter='SimdTable.*:Modes/SimdTableEncode.*/Mode40:Modes/SimdTableEncode.*/Mode8:Modes/SimdTableEncode.*/Mode1-*At1080AndIn420Modes' ||
    failed=1
  run encode_decode "$model" "$build/tests/encode_decode_test" --gtest_filter='*/mode8:*/mode3_wide' || failed=1
  run worker_pool "$model" "$build/tests/worker_pool_test" || failed=1
  run reference_checksums "$model" "$build/tests/reference_checksums_test" || failed=1
  return $failed
}

pids=()
for entry in $cpus; do
  run_model "${entry%%:*}" "${entry##*:}" >"$build/qemu-${entry%%:*}.summary" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for entry in $cpus; do cat "$build/qemu-${entry%%:*}.summary"; done

if [ $status -ne 0 ]; then
  echo "qemu tests: FAILED"
else
  echo "qemu tests: passed"
fi
exit $status
