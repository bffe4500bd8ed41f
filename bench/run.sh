#!/usr/bin/env bash
# Zendrik's benchmark. Builds a Release Zendrik in build-bench and measures,
# side by side, each figure against its goal:
#   1. wall time on 32 MiB of hex (with the hex comment, listing to a file)
#      divided by the time cat takes to copy a file of the listing's size;
#   2. objdump's time on the same machine code divided by Zendrik's;
#   3. peak resident memory on the 32 MiB input and on a 3 GiB input;
#   4. instructions executed per machine-code byte under callgrind, for
#      Zendrik and, for comparison, objdump.
# The last line printed is the summary, starting with "throughput: ".
#
# Usage: bench/run.sh [CORPUS]
#   CORPUS  a file whose first line is hexadecimal text
#           (default: ../shared/corpus/real.hex beside the repository)
#
# Environment:
#   BENCH_SKIP_CAT=1        skip figure 1 (Zendrik against cat)
#   BENCH_SKIP_OBJDUMP=1    skip figure 2 (Zendrik against objdump)
#   BENCH_SKIP_MEMORY=1     skip figure 3 entirely
#   BENCH_SKIP_3G=1         skip the 3 GiB run of figure 3
#   BENCH_SKIP_CALLGRIND=1  skip figure 4
#   BENCH_QUICK=1           a quick run: BENCH_SKIP_3G=1, 3 timed runs, and
#                           objdump timed on 2 MiB of machine code
#   BENCH_RUNS=N            timed runs per command for figure 1 (default 10)
#   BENCH_OBJDUMP_RUNS=N    timed runs for objdump (default 3)
#   BENCH_OBJDUMP_MIB=N     time objdump on the first N MiB of the machine code
#                           only and scale its time per byte (default: all 16)
#   BENCH_MICRO=1           also build and run bench/decode_bench (Google
#                           Benchmark, needs libbenchmark-dev)
#   BENCH_TMPDIR=DIR        where the inputs and listings go (default:
#                           build-bench, on the repository's disk)
#
# When run as root, missing tools are installed with apt-get; otherwise the
# sections that need them are skipped with a message.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CORPUS=${1:-$ROOT/../shared/corpus/real.hex}
BUILD=$ROOT/build-bench
ZENDRIK=$BUILD/Zendrik
OBJDUMP=z80-unknown-coff-objdump

if [ "${BENCH_QUICK:-0}" = 1 ]; then
  : "${BENCH_SKIP_3G:=1}" "${BENCH_RUNS:=3}" "${BENCH_OBJDUMP_RUNS:=2}" "${BENCH_OBJDUMP_MIB:=2}"
fi
RUNS=${BENCH_RUNS:-10}
OBJDUMP_RUNS=${BENCH_OBJDUMP_RUNS:-3}
OBJDUMP_MIB=${BENCH_OBJDUMP_MIB:-}

SMALL_HEX=$((32 << 20))  # hex characters of the throughput input
BIG_HEX=$((3 << 30))     # hex characters of the large memory input
MEMORY_GOAL_KIB=$((16 << 10))

skipped() { [ "${!1:-0}" = 1 ]; }
say() { printf '%s\n' "$*"; }
section() { printf '\n== %s\n' "$*"; }
# Floating-point arithmetic on already measured numbers.
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
# "met" or "NOT met" for a condition written for awk.
verdict() { awk "BEGIN { exit !($1) }" && echo met || echo "NOT met"; }

[ -r "$CORPUS" ] || { say "run.sh: cannot read the corpus $CORPUS" >&2; exit 2; }
CORPUS=$(cd "$(dirname "$CORPUS")" && pwd)/$(basename "$CORPUS")

# --- Tools ------------------------------------------------------------------

APT_UPDATED=0
# need COMMAND PACKAGE: whether COMMAND is there, installing PACKAGE as root.
need() {
  command -v "$1" >/dev/null 2>&1 && return 0
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    say "installing $2 (for $1)"
    if [ $APT_UPDATED = 0 ]; then
      apt-get update -q >/dev/null && APT_UPDATED=1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$2" >/dev/null || true
  fi
  command -v "$1" >/dev/null 2>&1 && return 0
  say "missing: $1 (Debian package $2)"
  return 1
}

need cmake cmake && need g++ g++ || { say "run.sh: cannot build without cmake and g++" >&2; exit 2; }
# Google Benchmark, only for BENCH_MICRO=1.
MICRO=OFF
if [ "${BENCH_MICRO:-0}" = 1 ]; then
  if [ ! -e /usr/include/benchmark/benchmark.h ] && [ "$(id -u)" = 0 ]; then
    say "installing libbenchmark-dev"
    [ $APT_UPDATED = 1 ] || { apt-get update -q >/dev/null && APT_UPDATED=1; }
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q libbenchmark-dev >/dev/null || true
  fi
  [ -e /usr/include/benchmark/benchmark.h ] && MICRO=ON
fi
HAVE_HYPERFINE=0; need hyperfine hyperfine && need jq jq && HAVE_HYPERFINE=1
HAVE_OBJDUMP=0; need $OBJDUMP binutils-z80 && HAVE_OBJDUMP=1
HAVE_TIME=0; need /usr/bin/time time && HAVE_TIME=1
HAVE_VALGRIND=0; need valgrind valgrind && HAVE_VALGRIND=1

# Hex text to binary: xxd when there is one, else perl (always on Debian).
hex_to_bin() {
  if command -v xxd >/dev/null 2>&1; then
    xxd -r -p "$1" "$2"
  else
    perl -e 'local $/; my $h = <STDIN>; $h =~ s/\s//g; print pack("H*", $h)' <"$1" >"$2"
  fi
}

# --- Machine and build ------------------------------------------------------

section "machine"
say "date:    $(date -u '+%Y-%m-%d %H:%M:%S UTC')"
say "cpu:     $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"
say "nproc:   $(nproc)"
say "load:    $(cut -d' ' -f1-3 /proc/loadavg)"
say "commit:  $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)$(
  git -C "$ROOT" diff --quiet HEAD -- src 2>/dev/null || echo ' (src has uncommitted changes)')"

section "build (Release, $BUILD)"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DZENDRIK_TESTS=OFF \
  -DZENDRIK_BENCH=$MICRO >/dev/null
cmake --build "$BUILD" -j "$(nproc)" >/dev/null
say "built $ZENDRIK"

TMPBASE=${BENCH_TMPDIR:-$BUILD}
mkdir -p "$TMPBASE"
WORK=$(mktemp -d "$TMPBASE/bench.XXXXXX")
FIFO_READER=
cleanup() {
  [ -n "$FIFO_READER" ] && kill "$FIFO_READER" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
# A signal ends the script through the EXIT trap. PIPE too: with the output
# piped to a reader that was killed alongside, bash's own message about a
# killed command would otherwise end it before the cleanup.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 141' PIPE
trap 'exit 143' TERM

# Free bytes where the temporary files go.
free_bytes() { df -P -B1 "$WORK" | awk 'NR == 2 { print $4 }'; }
say "temp:    $WORK ($(df -P -h "$WORK" | awk 'NR == 2 { print $4 " free on " $1 }'))"

# --- Inputs -----------------------------------------------------------------

# The corpus's first line without its line end.
head -n 1 "$CORPUS" | tr -d '\r\n' >"$WORK/corpus.hex"
CORPUS_HEX=$(stat -c %s "$WORK/corpus.hex")
CORPUS_BYTES=$((CORPUS_HEX / 2))
[ "$CORPUS_HEX" -gt 0 ] || { say "run.sh: the corpus's first line is empty" >&2; exit 2; }
say "corpus:  $CORPUS: $CORPUS_HEX hex characters, $CORPUS_BYTES bytes of machine code"

# repeat_corpus SIZE FILE: the corpus's hex repeated and cut to SIZE characters
# (an even number), on one line ended by CR LF.
repeat_corpus() {
  local size=$1 file=$2 block=$WORK/block.hex
  # A block of whole copies, doubled up to 64 MiB or the size wanted, keeps
  # the number of cat calls low whatever the corpus's size.
  cp "$WORK/corpus.hex" "$block"
  local block_size=$CORPUS_HEX
  while [ "$block_size" -lt "$size" ] && [ "$block_size" -lt $((64 << 20)) ]; do
    cat "$block" "$block" >"$block.2"
    mv "$block.2" "$block"
    block_size=$((2 * block_size))
  done
  : >"$file"
  local i
  for ((i = 0; i * block_size < size; i++)); do cat "$block"; done >>"$file"
  rm -f "$block"
  truncate -s "$size" "$file"
  printf '\r\n' >>"$file"
}

# Zendrik's listing of the throughput input is about 5 times its size, and the
# listing is held twice while a run replaces it; objdump's is larger still.
SMALL_NEED=$((SMALL_HEX * 30))
SMALL_OK=1
if [ "$(free_bytes)" -lt "$SMALL_NEED" ]; then
  say "not enough room for the 32 MiB runs: $(free_bytes) bytes free, $SMALL_NEED needed;" \
    "skipping figures 1 to 3"
  SMALL_OK=0
fi
SMALL=$WORK/small.hex
if [ $SMALL_OK = 1 ]; then
  repeat_corpus "$SMALL_HEX" "$SMALL"
  say "input:   $SMALL_HEX hex characters ($((SMALL_HEX / 2)) bytes), $(basename "$SMALL")"
fi

# --- Timing helpers ---------------------------------------------------------

# median_seconds NAME RUNS COMMAND: hyperfine's median wall time of a shell
# command; its own report goes to the terminal.
median_seconds() {
  local name=$1 runs=$2 command=$3
  # sync before each run: every run starts with no dirty pages to write back.
  hyperfine --style basic --warmup 1 --runs "$runs" --prepare sync \
    --export-json "$WORK/$name.json" --command-name "$name" "$command" >&2
  jq -r '.results[0].median' "$WORK/$name.json"
}

ZENDRIK_S=
zendrik_median() {
  if [ -z "$ZENDRIK_S" ]; then
    ZENDRIK_S=$(median_seconds zendrik "$RUNS" \
      "$(printf '%q %q %q 1' "$ZENDRIK" "$SMALL" "$WORK/small.asm")")
  fi
  echo "$ZENDRIK_S"
}

SUM_CAT="n/a"; SUM_OBJDUMP="n/a"; SUM_PEAK="n/a"; SUM_INSTR="n/a"

# --- 1. Against the copy limit ----------------------------------------------

section "1. throughput against the copy limit (goal: Zendrik / cat <= 2.0x)"
if skipped BENCH_SKIP_CAT; then
  say "skipped (BENCH_SKIP_CAT=1)"
elif [ $SMALL_OK = 0 ] || [ $HAVE_HYPERFINE = 0 ]; then
  say "skipped (no room or no hyperfine/jq)"
else
  say "load: $(cut -d' ' -f1-3 /proc/loadavg)"
  zendrik_median >/dev/null
  LISTING_SIZE=$(stat -c %s "$WORK/small.asm")
  CAT_S=$(median_seconds cat "$RUNS" \
    "$(printf 'cat %q > %q' "$WORK/small.asm" "$WORK/copy.asm")")
  rm -f "$WORK/copy.asm"
  RATIO=$(calc %.2f "$ZENDRIK_S / $CAT_S")
  say "Zendrik, 32 MiB hex, flag 1:  median $(calc %.3f "$ZENDRIK_S") s" \
    "($(calc %.1f "$SMALL_HEX / $ZENDRIK_S / 1048576") MiB/s of hex," \
    "listing $LISTING_SIZE bytes)"
  say "cat of $LISTING_SIZE bytes:      median $(calc %.3f "$CAT_S") s"
  say "Zendrik / cat = ${RATIO}x   (goal <= 2.0x: $(verdict "$RATIO <= 2.0"))"
  SUM_CAT="${RATIO}x cat"
fi

# --- 2. Against objdump -----------------------------------------------------

section "2. throughput against objdump (goal: objdump / Zendrik >= 20x)"
if skipped BENCH_SKIP_OBJDUMP; then
  say "skipped (BENCH_SKIP_OBJDUMP=1)"
elif [ $SMALL_OK = 0 ] || [ $HAVE_HYPERFINE = 0 ] || [ $HAVE_OBJDUMP = 0 ]; then
  say "skipped (no room, or no hyperfine/jq or $OBJDUMP)"
else
  say "load: $(cut -d' ' -f1-3 /proc/loadavg)"
  hex_to_bin "$SMALL" "$WORK/small.bin"
  BIN_BYTES=$(stat -c %s "$WORK/small.bin")
  TIMED_BIN=$WORK/small.bin
  if [ -n "$OBJDUMP_MIB" ] && [ $((OBJDUMP_MIB << 20)) -lt "$BIN_BYTES" ]; then
    head -c $((OBJDUMP_MIB << 20)) "$WORK/small.bin" >"$WORK/part.bin"
    TIMED_BIN=$WORK/part.bin
  fi
  TIMED_BYTES=$(stat -c %s "$TIMED_BIN")
  OBJDUMP_TIMED_S=$(median_seconds objdump "$OBJDUMP_RUNS" \
    "$(printf '%q -D -b binary -m z80 %q > %q' "$OBJDUMP" "$TIMED_BIN" "$WORK/objdump.txt")")
  say "objdump listing: $(stat -c %s "$WORK/objdump.txt") bytes"
  rm -f "$WORK/objdump.txt" "$WORK/part.bin"
  OBJDUMP_S=$(calc %.6f "$OBJDUMP_TIMED_S * $BIN_BYTES / $TIMED_BYTES")
  zendrik_median >/dev/null
  RATIO=$(calc %.1f "$OBJDUMP_S / $ZENDRIK_S")
  if [ "$TIMED_BYTES" != "$BIN_BYTES" ]; then
    say "objdump timed on the first $TIMED_BYTES of $BIN_BYTES bytes:" \
      "median $(calc %.3f "$OBJDUMP_TIMED_S") s, scaled per byte to $(calc %.3f "$OBJDUMP_S") s"
  else
    say "objdump, $BIN_BYTES bytes:       median $(calc %.3f "$OBJDUMP_S") s"
  fi
  say "Zendrik, 32 MiB hex, flag 1:  median $(calc %.3f "$ZENDRIK_S") s"
  say "objdump / Zendrik = ${RATIO}x   (goal >= 20x: $(verdict "$RATIO >= 20"))"
  SUM_OBJDUMP="${RATIO}x objdump"
  rm -f "$WORK/small.bin"
fi

# --- 3. Constant memory -----------------------------------------------------

# peak_kib LOG: the maximum resident set size that /usr/bin/time -v logged.
peak_kib() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"; }
# Lines and unknown opcodes of Zendrik on a file: "LINES UNKNOWN".
listing_counts() {
  local out
  out=$("$ZENDRIK" "$1" "$WORK/count.asm" 1)
  echo "$(wc -l <"$WORK/count.asm") $(sed -n 's/^There are \([0-9]*\) unknown.*/\1/p' <<<"$out" | grep . || echo 0)"
  rm -f "$WORK/count.asm"
}

section "3. constant memory (goal: peak resident <= 16 MiB on each input)"
PEAK_MAX=
if skipped BENCH_SKIP_MEMORY; then
  say "skipped (BENCH_SKIP_MEMORY=1)"
elif [ $HAVE_TIME = 0 ]; then
  say "skipped (no /usr/bin/time)"
else
  if [ $SMALL_OK = 1 ]; then
    /usr/bin/time -v -o "$WORK/time-small.log" "$ZENDRIK" "$SMALL" "$WORK/small.asm" 1 >/dev/null
    PEAK=$(peak_kib "$WORK/time-small.log")
    PEAK_MAX=$PEAK
    say "32 MiB input: peak $PEAK KiB = $(calc %.1f "$PEAK / 1024") MiB" \
      "(goal <= 16 MiB: $(verdict "$PEAK <= $MEMORY_GOAL_KIB"))"
  fi
  rm -f "$WORK/small.asm"

  if skipped BENCH_SKIP_3G; then
    say "3 GiB input: skipped (BENCH_SKIP_3G=1)"
  elif [ "$(free_bytes)" -lt $((BIG_HEX + (512 << 20))) ]; then
    say "3 GiB input: skipped: $(free_bytes) bytes free in $WORK," \
      "$((BIG_HEX + (512 << 20))) needed (the input plus 512 MiB to spare)"
  else
    # What the listing should hold, from small runs: if two and three copies
    # of the corpus decode as the copies do alone, every copy in the large
    # input does too, and its lines and unknown opcodes follow.
    read -r L1 U1 < <(listing_counts "$WORK/corpus.hex")
    repeat_corpus $((2 * CORPUS_HEX)) "$WORK/two.hex"
    repeat_corpus $((3 * CORPUS_HEX)) "$WORK/three.hex"
    read -r L2 _ < <(listing_counts "$WORK/two.hex")
    read -r L3 _ < <(listing_counts "$WORK/three.hex")
    FRAME=$((2 * L1 - L2))  # header and trailer lines
    WHOLE=$((BIG_HEX / CORPUS_HEX))
    TAIL=$((BIG_HEX % CORPUS_HEX))
    EXPECT_LINES=; EXPECT_UNKNOWN=
    if [ $((3 * L1 - 2 * FRAME)) = "$L3" ]; then
      LT=$FRAME; UT=0
      if [ "$TAIL" -gt 0 ]; then
        head -c "$TAIL" "$WORK/corpus.hex" >"$WORK/tail.hex"
        printf '\r\n' >>"$WORK/tail.hex"
        read -r LT UT < <(listing_counts "$WORK/tail.hex")
      fi
      EXPECT_LINES=$((FRAME + WHOLE * (L1 - FRAME) + (LT - FRAME)))
      EXPECT_UNKNOWN=$((WHOLE * U1 + UT))
    fi
    rm -f "$WORK/two.hex" "$WORK/three.hex" "$WORK/tail.hex"

    BIG=$WORK/big.hex
    say "building the 3 GiB input ($BIG_HEX hex characters) in $WORK ..."
    repeat_corpus "$BIG_HEX" "$BIG"
    say "load: $(cut -d' ' -f1-3 /proc/loadavg)"
    # The listing (some 15 GB) goes through a named pipe to wc, which counts
    # its lines without storing it.
    mkfifo "$WORK/listing.fifo"
    wc -l <"$WORK/listing.fifo" >"$WORK/big.lines" &
    FIFO_READER=$!
    START=$(date +%s)
    /usr/bin/time -v -o "$WORK/time-big.log" "$ZENDRIK" "$BIG" "$WORK/listing.fifo" 1 \
      >"$WORK/big.out"
    wait "$FIFO_READER"
    FIFO_READER=
    ELAPSED=$(($(date +%s) - START))
    say "Zendrik's console output ($ELAPSED s, listing through a pipe to wc -l):"
    sed 's/\r$//; s/^/    /' "$WORK/big.out"
    LINES=$(tr -d ' ' <"$WORK/big.lines")
    if [ -n "$EXPECT_LINES" ]; then
      say "listing lines: $LINES (expected $EXPECT_LINES from the small runs:" \
        "$([ "$LINES" = "$EXPECT_LINES" ] && echo match || echo MISMATCH))"
      GOT_UNKNOWN=$(sed -n 's/^There are \([0-9]*\) unknown.*/\1/p' "$WORK/big.out" | grep . || echo 0)
      say "unknown opcodes: $GOT_UNKNOWN (expected $EXPECT_UNKNOWN:" \
        "$([ "$GOT_UNKNOWN" = "$EXPECT_UNKNOWN" ] && echo match || echo MISMATCH))"
    else
      say "listing lines: $LINES (copies of this corpus do not decode alike, no expectation)"
    fi
    PEAK=$(peak_kib "$WORK/time-big.log")
    say "3 GiB input: peak $PEAK KiB = $(calc %.1f "$PEAK / 1024") MiB" \
      "(goal <= 16 MiB: $(verdict "$PEAK <= $MEMORY_GOAL_KIB"))"
    if [ -z "$PEAK_MAX" ] || [ "$PEAK" -gt "$PEAK_MAX" ]; then PEAK_MAX=$PEAK; fi
    rm -f "$BIG" "$WORK/listing.fifo"
  fi
  [ -n "$PEAK_MAX" ] && SUM_PEAK="$(calc %.1f "$PEAK_MAX / 1024") MiB peak"
fi

# --- 4. Instructions per byte -----------------------------------------------

# callgrind_ir OUT STDOUT COMMAND...: total instructions (Ir) of a command
# whose standard output goes to the file STDOUT.
callgrind_ir() {
  local out=$1 stdout=$2
  shift 2
  valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >"$stdout" 2>"$out.log"
  awk '/^summary:/ { print $2 }' "$out"
}

section "4. instructions per byte under callgrind (goal: Zendrik <= 60 per byte)"
if skipped BENCH_SKIP_CALLGRIND; then
  say "skipped (BENCH_SKIP_CALLGRIND=1)"
elif [ $HAVE_VALGRIND = 0 ]; then
  say "skipped (no valgrind)"
else
  ZIR=$(callgrind_ir "$WORK/callgrind.zendrik" /dev/null "$ZENDRIK" "$CORPUS" "$WORK/corpus.asm" 1)
  PER_BYTE=$(calc %.1f "$ZIR / $CORPUS_BYTES")
  say "Zendrik on the corpus ($CORPUS_BYTES bytes, flag 1): $ZIR instructions," \
    "$PER_BYTE per byte   (goal <= 60: $(verdict "$PER_BYTE <= 60"))"
  SUM_INSTR="$(calc %.0f "$ZIR / $CORPUS_BYTES") instr/byte"
  if [ $HAVE_OBJDUMP = 1 ]; then
    hex_to_bin "$WORK/corpus.hex" "$WORK/corpus.bin"
    OIR=$(callgrind_ir "$WORK/callgrind.objdump" "$WORK/corpus.objdump" \
      "$OBJDUMP" -D -b binary -m z80 "$WORK/corpus.bin")
    say "objdump on the corpus binary: $OIR instructions," \
      "$(calc %.1f "$OIR / $CORPUS_BYTES") per byte (for comparison)"
  fi
fi

# --- Optional: the decoder alone --------------------------------------------

if [ "${BENCH_MICRO:-0}" = 1 ]; then
  section "decoder micro-benchmark (bench/decode_bench)"
  if [ -x "$BUILD/bench/zendrik_decode_bench" ]; then
    # Bounded, and a failure here does not lose the figures above.
  timeout 300 "$BUILD/bench/zendrik_decode_bench" --corpus="$CORPUS" ||
    say "decode_bench failed or timed out (exit $?)"
  else
    say "skipped: not built (needs the ZENDRIK_BENCH option and libbenchmark-dev)"
  fi
fi

section "summary"
say "throughput: $SUM_CAT, $SUM_OBJDUMP, $SUM_PEAK, $SUM_INSTR"
