#!/bin/sh
# zendrik-source on the command line: what it writes, where, and how it
# refuses. Usage: cli.sh PROGRAM
set -u
program=${1:?usage: cli.sh PROGRAM}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect STATUS STDERR-PATTERN -- ARGS...: the exit status and one line on
# standard error matching the pattern (empty: nothing on standard error).
expect() {
  want=$1 pattern=$2
  shift 3
  "$program" "$@" >out.txt 2>err.txt </dev/null
  got=$?
  [ "$got" = "$want" ] || fail "$* exited $got, not $want: $(cat err.txt)"
  if [ -z "$pattern" ]; then
    [ ! -s err.txt ] || fail "$* wrote to standard error: $(cat err.txt)"
  else
    [ "$(wc -l <err.txt)" = 1 ] || fail "$* wrote not one line to standard error: $(cat err.txt)"
    grep -q -- "$pattern" err.txt || fail "$*: \"$(cat err.txt)\" does not match \"$pattern\""
  fi
}

# CALL 8006, JR to itself, a zero; at 8006: LD HL,(800A), RET, then a word.
printf '\315\006\200\030\376\000\052\012\200\311\101\102' >prog.bin

expect 0 "" -- --help
grep -q '^Usage: zendrik-source' out.txt || fail "--help shows no usage"
expect 0 "" -- --version
grep -q '^zendrik-source [0-9]' out.txt || fail "--version shows no version"

expect 0 "" -- --load 8000 prog.bin
grep -q '^L8006:' out.txt || fail "no label for the called routine: $(cat out.txt)"
grep -q '^L800A:' out.txt || fail "no label for the (nn) operand"
cp out.txt first.txt
expect 0 "" -- --load=0x8000 ./prog.bin
cmp -s out.txt first.txt || fail "the same inputs gave another source (or the name is in it)"
expect 0 "" -- --load 8000 - <prog.bin
"$program" --load 8000 - <prog.bin >stdin.txt 2>/dev/null
cmp -s stdin.txt first.txt || fail "standard input gave another source"

# Marks change the result; a bad mark names file, line and column.
printf 'label 8006 read_word\nwords 800A-800B\n' >good.marks
expect 0 "" -- --load 8000 --marks good.marks prog.bin
grep -q '^read_word:' out.txt || fail "the label mark is not used"
printf '# marks\nbytes 800A-800B\nwords 800B-800B\n' >overlap.marks
expect 2 "^zendrik-source: overlap.marks:3:7: this range shares bytes" -- --load 8000 --marks overlap.marks prog.bin
printf 'code 8000 HL\n' >name.marks
expect 2 "^zendrik-source: name.marks:1:11: \"HL\" is not a label name" -- --load 8000 --marks name.marks prog.bin
printf 'label 9000 far\n' >outside.marks
expect 2 "^zendrik-source: outside.marks:1:7: 9000h is outside the image" -- --load 8000 --marks outside.marks prog.bin

# Options and images refused with exit 2.
expect 2 "unknown option --frobnicate" -- --frobnicate prog.bin
expect 2 "^zendrik-source: --load: \"G000\" is not an address" -- --load G000 prog.bin
expect 2 "^zendrik-source: --dialect: \"nasm\" is not gas, z80asm or pasmo" -- --dialect nasm prog.bin
expect 2 "^zendrik-source: no image given" --
expect 2 "^zendrik-source: more than one image" -- prog.bin prog.bin
expect 2 "runs past FFFFh from its load address FFF8h" -- --load FFF8 prog.bin
head -c 65537 /dev/zero >big.bin
expect 2 "^zendrik-source: big.bin: the image holds more than 64 KiB" -- big.bin
expect 2 "the entry point 9000h is outside the image" -- --load 8000 --entry 9000 prog.bin

# File trouble: exit 1, and nothing is left behind.
expect 1 "^zendrik-source: missing.bin: No such file or directory" -- missing.bin
expect 1 "^zendrik-source: missing.marks: No such file or directory" -- --marks missing.marks prog.bin
expect 1 "^zendrik-source: nofolder/prog.s: No such file or directory" -- --output nofolder/prog.s prog.bin

# --output replaces a file only when complete, keeping its mode; the
# assemble-back command names the output.
printf 'old' >prog.s
chmod 640 prog.s
expect 0 "" -- --load 8000 --output prog.s prog.bin
[ ! -s out.txt ] || fail "--output also wrote to standard output"
grep -q 'prog.o prog.s' prog.s || fail "the assemble-back command does not name prog.s"
[ "$(stat -c %a prog.s)" = 640 ] || fail "the replaced source's mode was not kept"
expect 2 "shares bytes" -- --load 8000 --marks overlap.marks --output prog2.s prog.bin
[ ! -e prog2.s ] || fail "a refused run left an output"
[ "$(ls -A | grep -c '^\.')" = 0 ] || fail "a temporary file was left: $(ls -A)"

if [ "$failures" != 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "zendrik-source command line: all checks passed"
