#!/usr/bin/env bash
# The example host's answers to bad command lines and bad input files: each
# refusal exits with its status, prints one line naming what is wrong, and
# leaves no output file behind (not even the temporary one); the cases that
# run write a stream that decodes to the pictures they encoded.
#
#   tests/example_host/cases.sh EXAMPLE_HOST WORK_DIR [FFMPEG]
set -uo pipefail

host=$1
work=$2
ffmpeg=${3:-}

rm -rf "$work"
mkdir -p "$work/fixtures"
cd "$work/fixtures" || exit 1
# Fixtures. Code 0 at 1280x720 (mode 40) is 3686400 bytes a picture, code 3
# 1843200: grey.raw is one picture of code 0 or two of code 3. After a grey
# picture that fits, a noise picture fails with part of the stream written.
head -c 3686400 /dev/zero | tr '\000' '\002' >grey.raw
head -c 100 /dev/zero >short.raw
: >empty.raw
# Binary noise as code 0 (words 0x7f7f -> 1019, 0x8080 -> 4, from a fixed
# LCG): no QP fits it into a 236032-byte unit.
LC_ALL=C awk 'BEGIN { x = 1; for (i = 0; i < 1843200; ++i) { x = (x * 69069 + 1) % 4294967296;
  printf (x >= 2147483648 ? "\177\177" : "\200\200") } }' >noise.raw
cat grey.raw noise.raw >grey-then-noise.raw
mkdir not-a-file
fixtures=$(ls)

# status | what stdout (status 0) or the one stderr line must contain | arguments (after --out out.h264)
cases=(
  "2|--mode: 'abc' is not a number|--mode abc"
  "2|--mode: '' is not a number|--mode ''"
  "2|--mode: '0x23' is not a number|--mode 0x23"
  "2|mode 5 is not a format mode|--mode 5"
  "2|mode 4294967331 is not a format mode|--mode 4294967331"
  "2|mode -1 is not a format mode|--mode -1"
  "2|--mode needs a value|--mode"
  "2|--frames must be between 1 and 10000, not 0|--frames 0"
  "2|--frames must be between 1 and 10000, not -1|--frames -1"
  "2|--frames must be between 1 and 10000, not 10001|--frames 10001"
  "2|--frames: '3x' is not a number|--frames 3x"
  "2|--input needs --format CODE|--mode 40 --input grey.raw"
  "2|--format applies only to --input|--format 0"
  "2|input code 99 is not an input format|--mode 40 --input grey.raw --format 99"
  "2|input code 184 is not an input format|--mode 40 --input grey.raw --format 184"
  "2|input code 4294967296 is not an input format|--mode 40 --input grey.raw --format 4294967296"
  "2|--wide applies only to the 4:2:0 modes|--mode 40 --wide"
  "2|unknown option 'grey.raw'|--mode 40 grey.raw"
  "1|short.raw holds 100 bytes, not a whole number of 3686400-byte pictures (code 0 at 1280x720)|--mode 40 --input short.raw --format 0"
  "1|grey.raw holds 3686400 bytes, not a whole number of 14768640-byte pictures (code 4 at 1280x720)|--mode 40 --input grey.raw --format 4"
  "1|grey.raw holds 3686400 bytes, not a whole number of 1382400-byte pictures (code 3 at 960x720)|--mode 8 --input grey.raw --format 3"
  "1|empty.raw holds no picture|--mode 40 --input empty.raw --format 0"
  "1|cannot read missing.raw|--mode 40 --input missing.raw --format 0"
  "1|not-a-file is not a regular file|--mode 40 --input not-a-file --format 0"
  "1|picture 0: the picture did not fit into the access unit (error code 12)|--mode 40 --input noise.raw --format 0 --frames 1"
  "1|picture 1: the picture did not fit into the access unit (error code 12)|--mode 40 --input grey-then-noise.raw --format 0"
  "1|cannot write not-a-file: it is a directory|--mode 8 --frames 1 --out not-a-file"
  "1|cannot write missing/out.h264|--mode 8 --frames 1 --out missing/out.h264"
  "0|grey.raw holds 2 pictures, fewer than --frames 3: encoding those|--mode 40 --input grey.raw --format 3 --frames 3"
  "0|mode 8: 1 picture of code 0 at 1280x720|--mode 8 --wide --frames 1"
  "0|  279  1920x1080 progressive 4:2:2 CAVLC  59.94 Hz   952320 bytes|--help"
  "0|  183  INPUT_XRGB_10PACKED_FIELDS_BOTTOM_FIRST XRGB 10PACKED FIELDS_BOTTOM_FIRST 10240  7680  6912  5120|--help"
)

failed=0
case_failed=0
fail() {
  echo "FAILED: example_host $1: $2"
  case_failed=1
}

for c in "${cases[@]}"; do
  failed=$((failed + case_failed))
  case_failed=0
  want=${c%%|*}
  rest=${c#*|}
  text=${rest%%|*}
  eval "args=(${rest#*|})"
  rm -f ../out.h264 ../stdout ../stderr
  # (a bound, so that a host that runs on and on fails the case instead of the whole run)
  timeout 60 "$host" --out out.h264 "${args[@]}" >../stdout 2>../stderr
  got=$?
  mv -f out.h264 ../out.h264 2>/dev/null
  what="${args[*]}"
  if [ "$got" != "$want" ]; then
    fail "$what" "exit status $got, not $want; stderr: $(head -c 300 ../stderr)"
    continue
  fi
  if [ "$want" = 0 ]; then
    grep -qF -- "$text" ../stdout || fail "$what" "stdout lacks '$text'"
    [ -s ../stderr ] && fail "$what" "stderr: $(head -c 300 ../stderr)"
  else
    [ "$(wc -l <../stderr)" = 1 ] || fail "$what" "stderr is not one line: $(head -c 300 ../stderr)"
    grep -qF -- "example_host: $text" ../stderr || fail "$what" "stderr '$(cat ../stderr)' lacks '$text'"
    [ -e ../out.h264 ] && fail "$what" "left out.h264 behind"
  fi
  # Nothing else appears beside the fixtures: no temporary stream survives.
  [ "$(ls)" = "$fixtures" ] || fail "$what" "left behind: $(ls | grep -vxF "$fixtures" | tr '\n' ' ')"
  # A stream that was written decodes to the pictures it announced.
  if [ "$want" = 0 ] && [ -e ../out.h264 ] && [ -n "$ffmpeg" ]; then
    pictures=$(grep -o '[0-9]* pictures\? of code' ../stdout | grep -o '^[0-9]*')
    decoded=$("$ffmpeg" -nostdin -v warning -i ../out.h264 -f framecrc - 2>../ffmpeg.log | grep -c '^0,')
    [ -s ../ffmpeg.log ] && fail "$what" "ffmpeg: $(head -c 300 ../ffmpeg.log)"
    [ "$decoded" = "$pictures" ] || fail "$what" "decoded $decoded pictures, not $pictures"
  fi
done

failed=$((failed + case_failed))
echo "example_host cases: $((${#cases[@]} - failed)) passed, $failed failed"
[ $failed = 0 ]
