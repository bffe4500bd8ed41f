#!/usr/bin/env bash
# The decoder alone (bench/decode_bench.cpp, Google Benchmark) on the 1 MiB
# image held in memory: no reading, no listing file. Optional: run.sh runs it
# only with BENCH_MICRO=1. Needs libbenchmark-dev (installed as root).
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

prepare
have_real_code || { say "fig-micro: skipped (no real-code inputs: no sdcc)"; exit 0; }
if [ ! -e /usr/include/benchmark/benchmark.h ] && [ "$(id -u)" = 0 ]; then
  say "installing libbenchmark-dev"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends libbenchmark-dev \
    >/dev/null || true
fi
[ -e /usr/include/benchmark/benchmark.h ] || { say "fig-micro: skipped (no libbenchmark-dev)"; exit 0; }
section "decoder micro-benchmark on the 1 MiB image"
micro=$BUILD/micro
{ cmake -S "$ROOT" -B "$micro" -DCMAKE_BUILD_TYPE=Release -DZENDRIK_TESTS=OFF -DZENDRIK_BENCH=ON &&
  cmake --build "$micro" --target zendrik_decode_bench -j "$(nproc)"; } >"$BUILD/micro.log" 2>&1 ||
  { cat "$BUILD/micro.log" >&2; die "the micro-benchmark did not build"; }
timeout 300 "$micro/bench/zendrik_decode_bench" --corpus="$INPUTS/1m.hex"
