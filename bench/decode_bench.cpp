// The decoder alone on a corpus held in memory: no file reading, no listing
// file. Reports machine-code bytes per second (two hex characters a byte).
//
//   zendrik_decode_bench [--corpus=FILE] [Google Benchmark flags]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "decoder/decode_step.h"

namespace {

std::string gHex;  // the corpus's first line, without its line end

bool LoadCorpus(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  std::getline(in, gHex);
  while (!gHex.empty() && (gHex.back() == '\r' || gHex.back() == '\n')) gHex.pop_back();
  return !gHex.empty();
}

void SetProcessed(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(gHex.size() / 2));
}

// The whole line into one string, as tests and tools use it.
void BM_DecodeLine(benchmark::State& state) {
  const bool includeHex = state.range(0) != 0;
  std::size_t size = 0;
  for (auto _ : state) {
    std::string lines = zendrik::DecodeLine(gHex, includeHex);
    size = lines.size();
    benchmark::DoNotOptimize(lines.data());
  }
  SetProcessed(state);
  state.counters["listing_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_DecodeLine)->ArgName("hex")->Arg(0)->Arg(1);

// The driver's pattern: the line in pieces of `range(1)` characters into a
// reused 1 MiB output buffer that is emptied whenever the decoder stops for
// want of room.
void BM_DecoderDecode(benchmark::State& state) {
  const bool includeHex = state.range(0) != 0;
  const std::size_t pieceSize = static_cast<std::size_t>(state.range(1));
  constexpr std::size_t kOut = 1 << 20;
  const auto out = std::make_unique<char[]>(kOut);
  const char* const outEnd = out.get() + kOut;
  std::uint64_t unknown = 0;
  for (auto _ : state) {
    zendrik::Decoder decoder(includeHex);
    char* cursor = out.get();
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = std::min(gHex.size(), start + pieceSize);
      const bool lineEnds = end == gHex.size();
      std::string_view piece(gHex.data() + start, end - start);
      const std::size_t before = start;
      for (;;) {
        const auto progress = decoder.Decode(piece, lineEnds, cursor, outEnd);
        cursor = progress.out;
        piece.remove_prefix(progress.consumed);
        start += progress.consumed;
        if (static_cast<std::size_t>(outEnd - cursor) >= zendrik::kLineRoom) break;
        benchmark::DoNotOptimize(out.get());
        benchmark::ClobberMemory();
        cursor = out.get();
      }
      if (lineEnds) break;
      if (start == before) {
        state.SkipWithError("the decoder consumed nothing of a whole piece");
        return;
      }
      // The characters left in the piece begin the next one.
    }
    benchmark::DoNotOptimize(out.get());
    benchmark::ClobberMemory();
    unknown = decoder.UnknownCount();
  }
  SetProcessed(state);
  state.counters["unknown"] = static_cast<double>(unknown);
}
BENCHMARK(BM_DecoderDecode)
    ->ArgNames({"hex", "piece"})
    ->Args({0, 1 << 20})
    ->Args({1, 1 << 20})
    ->Args({1, 4096});

}  // namespace

int main(int argc, char** argv) {
  std::string corpus = ZENDRIK_DEFAULT_CORPUS;
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    constexpr std::string_view kFlag = "--corpus=";
    const std::string_view arg = argv[i];
    if (arg.substr(0, kFlag.size()) == kFlag) {
      corpus = std::string(arg.substr(kFlag.size()));
    } else {
      std::fprintf(stderr, "zendrik_decode_bench: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (!LoadCorpus(corpus)) {
    std::fprintf(stderr, "zendrik_decode_bench: cannot read a hex line from %s\n", corpus.c_str());
    return 2;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
