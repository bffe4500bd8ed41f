#!/bin/sh
# Installs the built decoder library into a fresh prefix, then builds and
# runs two programs against it as outside projects would: a C++ project
# through find_package(Zendrik 0.1), and the C example through pkg-config.
#   run.sh BUILD_DIR SOURCE_DIR C_COMPILER CXX_COMPILER "EXTRA_FLAGS"
# EXTRA_FLAGS are the build's own (a sanitized build's library needs them).
set -eu
build=$1 source=$2 cc=$3 cxx=$4 flags=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v pkg-config >/dev/null || { echo "pkg-config not found: skipped"; exit 77; }

cmake --install "$build" --prefix "$work/prefix" --component development >/dev/null

cmake -S "$source/tests/consumers/cpp" -B "$work/cpp" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/cpp" >/dev/null
"$work/cpp/consumer"

pc=$(find "$work/prefix" -name zendrik.pc)
# shellcheck disable=SC2046,SC2086 # the flags are words, as in a makefile
"$cc" $flags "$source/examples/z80_trace.c" \
  $(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs zendrik) -o "$work/z80_trace"
"$work/z80_trace" >"$work/trace.txt"
diff -u "$source/examples/z80_trace.expected" "$work/trace.txt"
echo "both consumers built against $work/prefix and ran"
