#!/usr/bin/env bash
# Makes the benchmark's inputs in build-bench/inputs from what the
# repository holds:
#   example.hex, example.bin  examples/copy_checksum.hex as it is (43 bytes)
#   code/NAME_CPU.bin         bench/corpus/NAME.c compiled by sdcc for CPU
#   64k.bin                   those programs one after the other, repeated and
#                             cut to 65520 bytes, then 16 bytes of FF
#   1m.bin, 16m.bin           64k.bin 16 and 256 times
#   *.hex                     each image as one line of hexadecimal text
#                             (upper case, CR LF at the end)
# and checks the compiled code's sizes and sha256 against bench/expected.txt,
# with a WARNING where they differ (another sdcc gives other bytes). The
# result is in inputs/code.status: "recorded" or "differs".
#
# Usage: bench/corpus.sh            make the inputs above
#        bench/corpus.sh --3g FILE  also write FILE: 3 GiB of hex, the hex of
#                                   64k.bin repeated (streamed, not in memory)
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

PROGRAMS=(checksum format sort interp fixmath packet)
CPUS=(z80 z180)
BIG_HEX=$((3 << 30))

# hex_line BIN HEX: the bytes as one line of upper-case hex ended by CR LF.
hex_line() { { basenc --base16 -w0 "$1"; printf '\r\n'; } >"$2"; }
# repeat N FILE: FILE's contents N times on standard output.
repeat() { local i; for ((i = 0; i < $1; i++)); do cat "$2"; done; }
# recorded KIND [NAME]: the rest of KIND's line (and NAME's) in expected.txt.
recorded() {
  [ ! -r "$EXPECTED" ] ||
    awk -v k="$1" -v n="${2:-}" '$1 == k && (n == "" || $2 == n) { $1 = ""; if (n != "") $2 = ""; sub(/^ +/, ""); print }' "$EXPECTED"
}

# big_hex FILE: 3 GiB of hex without holding it: a 64 MiB block of whole
# copies of the 64 KiB image's hex, written 48 times, then CR LF.
big_hex() {
  local out=$1 block=$1.block unit=$((65536 * 2))
  head -c $unit "$INPUTS/64k.hex" >"$block"
  local size=$unit
  while [ $size -lt $((64 << 20)) ]; do
    cat "$block" "$block" >"$block.2" && mv "$block.2" "$block"
    size=$((2 * size))
  done
  [ $((BIG_HEX % size)) = 0 ] || die "the 3 GiB line is not whole blocks"
  repeat $((BIG_HEX / size)) "$block" >"$out"
  printf '\r\n' >>"$out"
  rm -f "$block"
}

mkdir -p "$INPUTS/code"
head -n 1 "$ROOT/examples/copy_checksum.hex" >"$INPUTS/example.hex"
tr -d '\r\n' <"$INPUTS/example.hex" | basenc --base16 -d >"$INPUTS/example.bin"

if [ "${1:-}" = --3g ]; then
  [ -n "${2:-}" ] || die "usage: corpus.sh --3g FILE"
  have_real_code || "$0"
  big_hex "$2"
  exit 0
fi

if ! need sdcc sdcc || ! need makebin sdcc; then
  warn "no sdcc: only the bundled example is made, no real-code inputs"
  rm -f "$INPUTS"/unit.bin "$INPUTS"/64k.* "$INPUTS"/1m.* "$INPUTS"/16m.*
  echo differs >"$INPUTS/code.status"
  exit 0
fi

# Each program is linked at 0x0200 with sdcc's own start-up code (crt0),
# which puts its restart vectors below 0x0200 with FF filling the gap. The
# benchmark takes the image from 0x0200 to its end: the program's code and
# constants, the library routines it calls and the start-up initialisation.
compile() {
  local name=$1 cpu=$2 out=$INPUTS/code/$1_$2
  if [ "$out.bin" -nt "$BENCH/corpus/$name.c" ] && [ "$out.bin" -nt "$BENCH/corpus/board.h" ]; then
    return 0
  fi
  local dir
  dir=$(mktemp -d "$INPUTS/code/sdcc.XXXXXX")
  sdcc -m"$cpu" --code-loc 0x0200 --data-loc 0x8000 -o "$dir/$name.ihx" \
    "$BENCH/corpus/$name.c" >"$dir/log" 2>&1 || { cat "$dir/log" >&2; die "sdcc failed on $name.c"; }
  makebin -p "$dir/$name.ihx" "$dir/$name.img"
  tail -c +$((0x0200 + 1)) "$dir/$name.img" >"$out.bin"
  rm -rf "$dir"
}
# Compiled again whenever the source or the compiler changed.
version=$(sdcc --version | sed -n 's/^SDCC : .* \([0-9][0-9.]* #[0-9]*\).*/\1/p')
[ "$(cat "$INPUTS/code/sdcc.version" 2>/dev/null)" = "$version" ] || rm -f "$INPUTS"/code/*.bin
echo "$version" >"$INPUTS/code/sdcc.version"
# One CPU's programs on each core.
pids=()
for cpu in "${CPUS[@]}"; do
  for name in "${PROGRAMS[@]}"; do compile "$name" "$cpu"; done &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || exit 1; done

# The compiled code against the recorded sizes and checksums.
status=recorded
files=()
for cpu in "${CPUS[@]}"; do
  for name in "${PROGRAMS[@]}"; do
    file=$INPUTS/code/${name}_$cpu.bin
    files+=("$file")
    got="$(stat -c %s "$file") $(sha256sum <"$file" | cut -d' ' -f1)"
    want=$(recorded code "${name}_$cpu")
    if [ "$got" != "$want" ]; then
      warn "${name}_$cpu: $got (size, sha256) where ${want:-nothing} is recorded"
      status=differs
    fi
  done
done
cat "${files[@]}" >"$INPUTS/unit.bin"
unit=$(stat -c %s "$INPUTS/unit.bin")
if [ $status = differs ]; then
  warn "sdcc $version gives other machine code than the recorded sdcc" \
    "$(recorded sdcc); bench/check.sh compares only what does not depend on it"
fi
echo $status >"$INPUTS/code.status"

# The images. The 16 bytes of FF at the end of the 64 KiB image are the
# erased-EPROM fill; they also let any instruction cut off at 65520 bytes
# end there, so that the 64 KiB image's copies in the larger images decode
# exactly as the image alone does.
repeat $((65520 / unit + 1)) "$INPUTS/unit.bin" >"$INPUTS/64k.bin"
truncate -s 65520 "$INPUTS/64k.bin"
printf '\377%.0s' {1..16} >>"$INPUTS/64k.bin"
repeat 16 "$INPUTS/64k.bin" >"$INPUTS/1m.bin"
repeat 16 "$INPUTS/1m.bin" >"$INPUTS/16m.bin"
for image in 64k 1m 16m; do hex_line "$INPUTS/$image.bin" "$INPUTS/$image.hex"; done
say "inputs: the $(stat -c %s "$INPUTS/example.bin")-byte example and, from $unit bytes of sdcc $version code ($status)," \
  "64 KiB, 1 MiB and 16 MiB images in $INPUTS"
