#!/usr/bin/env bash
# The quick check of the benchmark's listings, for CI. Builds the Release
# program, makes the inputs (bench/corpus.sh: the example and the 64 KiB,
# 1 MiB and 16 MiB images), lists each with flags 1 and 0, and checks
#   - each listing's line count, unknown-opcode count and sha256 (lines 3
#     and 4, the date and time, left out) against bench/expected.txt;
#   - what holds whatever bytes sdcc gives: a flag 0 listing is the flag 1
#     listing without the hex comments; the example's and the 64 KiB
#     image's hex comments and unknown bytes, read in order, give back the
#     input, and the unknown lines are as many as the console counts; the
#     1 MiB and 16 MiB listings are the 64 KiB listing with its body
#     repeated 16 and 256 times, which a fault at a read or write boundary
#     would break.
# Where this sdcc compiles other machine code than the recorded, the
# recorded listings are checked for the example only, with a WARNING.
#
# Usage: bench/check.sh            check; exit status 1 on any difference
#        bench/check.sh --record   after the same checks, write the values
#                                  of this run to bench/expected.txt
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

RECORD=0
case "${1:-}" in
  --record) RECORD=1 ;;
  "") ;;
  *) die "usage: check.sh [--record]" ;;
esac

START=$SECONDS
build_zendrik
"$BENCH/corpus.sh"
make_work
STATUS=$(cat "$INPUTS/code.status")
IMAGES=(example)
have_real_code && IMAGES+=(64k 1m 16m)
HEADER=8  # lines before the first instruction; two follow the last (empty, .end)
FAILED=0
fail() { printf 'FAIL: %s\n' "$*" >&2; FAILED=1; }

# The listing without lines 3 and 4, which must be the date and time.
masked() { sed '3,4d' "$1"; }
dated() { sed -n '3p;4p' "$1" | cut -c1-8 | tr -d '\n' | grep -qx '; Date: ; Time: '; }
digest() { sha256sum | cut -c1-64; }

# Every image with both flags: "IMAGE FLAG LINES UNKNOWN SHA256" in $WORK/got.
: >"$WORK/got"
for image in "${IMAGES[@]}"; do
  for flag in 1 0; do
    asm=$WORK/$image-$flag.asm
    "$ZENDRIK" "$INPUTS/$image.hex" "$asm" $flag >"$asm.out" || fail "Zendrik failed on $image.hex"
    dated "$asm" || fail "$image, flag $flag: lines 3 and 4 are not the date and time"
    echo "$image $flag $(wc -l <"$asm") $(unknown_count "$asm.out") $(masked "$asm" | digest)" \
      >>"$WORK/got"
  done
  # Flag 0 is flag 1 without the hex comments.
  cmp -s <(masked "$WORK/$image-1.asm" | sed 's/\t\t;[0-9A-F]*\r$/\r/') \
    <(masked "$WORK/$image-0.asm") || fail "$image: the flag 0 listing is not the flag 1 listing without its comments"
done

# The bytes that the listing shows, in order, rebuild the input.
for image in example 64k; do
  [ -e "$WORK/$image-1.asm" ] || continue
  head -n -2 "$WORK/$image-1.asm" | tail -n +$((HEADER + 1)) | tr -d '\r' |
    awk -v count="$WORK/$image.unknown" -v skip=$HEADER '
      /\t\t;[0-9A-F]+$/ { sub(/.*\t\t;/, ""); printf "%s", $0; next }
      /^ \.db \$[0-9A-F][0-9A-F]   ;Unknown opcode: / { printf "%s", substr($0, 7, 2); n++; next }
      { printf "line %d is neither an instruction nor an unknown byte: %s\n", NR + skip, $0 >count
        bad = 1; exit 1 }
      END { if (!bad) print n + 0 >count }' >"$WORK/$image.bytes" ||
    { fail "$image: $(cat "$WORK/$image.unknown")"; continue; }
  cmp -s "$WORK/$image.bytes" <(tr -d '\r\n' <"$INPUTS/$image.hex") ||
    fail "$image: the bytes in the listing are not the input's"
  [ "$(cat "$WORK/$image.unknown")" = "$(unknown_count "$WORK/$image-1.asm.out")" ] ||
    fail "$image: $(cat "$WORK/$image.unknown") unknown lines, the console says $(unknown_count "$WORK/$image-1.asm.out")"
done

# The larger images' listings are the 64 KiB one's body repeated.
repeated() {
  local asm=$1 times=$2 i
  masked "$asm" | head -n $((HEADER - 2))
  tail -n +$((HEADER + 1)) "$asm" | head -n -2 >"$asm.body"
  for ((i = 0; i < times; i++)); do cat "$asm.body"; done
  tail -n 2 "$asm"
  rm -f "$asm.body"
}
if have_real_code; then
  for flag in 1 0; do
    for pair in 1m:16 16m:256; do
      image=${pair%:*}
      [ "$(repeated "$WORK/64k-$flag.asm" "${pair#*:}" | digest)" = \
        "$(masked "$WORK/$image-$flag.asm" | digest)" ] ||
        fail "$image, flag $flag: not the 64 KiB listing's body ${pair#*:} times"
    done
  done
fi

if [ $RECORD = 1 ]; then
  [ $FAILED = 0 ] || die "not recorded: the checks above failed"
  have_real_code || die "not recorded: no real-code inputs (no sdcc)"
  {
    say "# The benchmark's recorded values: bench/corpus.sh checks the machine code,"
    say "# bench/check.sh the listings. Written by bench/check.sh --record."
    say "# sdcc VERSION: the compiler that gave the machine code below."
    say "# code PROGRAM_CPU SIZE SHA256: bench/corpus/PROGRAM.c compiled for CPU."
    say "# listing IMAGE FLAG LINES UNKNOWN SHA256: Zendrik's listing of"
    say "#   build-bench/inputs/IMAGE.hex; the sha256 leaves out lines 3 and 4."
    say "sdcc $(sdcc --version | sed -n 's/^SDCC : .* \([0-9][0-9.]* #[0-9]*\).*/\1/p')"
    for file in "$INPUTS"/code/*.bin; do
      say "code $(basename "$file" .bin) $(stat -c %s "$file") $(digest <"$file")"
    done
    sed 's/^/listing /' "$WORK/got"
  } >"$EXPECTED"
  say "recorded in $EXPECTED"
  exit 0
fi

# The recorded values.
[ -r "$EXPECTED" ] || die "no $EXPECTED; write it with bench/check.sh --record"
while read -r image flag lines unknown sha; do
  if [ "$STATUS" != recorded ] && [ "$image" != example ]; then
    warn "$image, flag $flag: not compared with the recorded listing (other machine code)"
    continue
  fi
  want=$(awk -v i="$image" -v f="$flag" '$1 == "listing" && $2 == i && $3 == f { print $4, $5, $6 }' \
    "$EXPECTED")
  [ "$lines $unknown $sha" = "$want" ] ||
    fail "$image, flag $flag: $lines lines, $unknown unknown, sha256 $sha;" \
      "recorded: ${want:-nothing}"
done <"$WORK/got"

[ $FAILED = 0 ] || die "the listings differ from what they should be (see FAIL above)"
note=
[ "$STATUS" = recorded ] || note="; recorded listings compared for the example only ($(
  have_real_code && echo "other machine code" || echo "no sdcc"))"
say "check passed: ${IMAGES[*]} with flags 1 and 0 ($((SECONDS - START)) s)$note"
