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
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/decode_step.h"
#include "zendrik/instruction.h"

namespace {

std::string gHex;                  // the corpus's first line, without its line end
std::vector<std::uint8_t> gBytes;  // the bytes it stands for (its even upper-case digits)

bool LoadCorpus(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  std::getline(in, gHex);
  while (!gHex.empty() && (gHex.back() == '\r' || gHex.back() == '\n')) gHex.pop_back();
  auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
  for (std::size_t i = 0; i + 1 < gHex.size(); i += 2)
    gBytes.push_back(static_cast<std::uint8_t>(digit(gHex[i]) * 16 + digit(gHex[i + 1])));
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

// A sink that drops what it is given, like a fast file.
class DiscardSink final : public zendrik::OutputSink {
 public:
  explicit DiscardSink(std::size_t size) : buffer_(std::make_unique<char[]>(size)) {
    UseBuffer(buffer_.get(), buffer_.get() + size);
  }

 private:
  void Take(std::string_view bytes) override {
    benchmark::DoNotOptimize(bytes.data());
    benchmark::ClobberMemory();
  }
  std::unique_ptr<char[]> buffer_;
};

// The driver's pattern: the line in pieces of `range(1)` characters into a
// sink with a 128 KiB buffer.
void BM_DecoderDecode(benchmark::State& state) {
  const bool includeHex = state.range(0) != 0;
  const std::size_t pieceSize = static_cast<std::size_t>(state.range(1));
  DiscardSink sink(128 << 10);
  std::uint64_t unknown = 0;
  for (auto _ : state) {
    zendrik::Decoder decoder(includeHex);
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = std::min(gHex.size(), start + pieceSize);
      const bool lineEnds = end == gHex.size();
      const std::size_t consumed =
          decoder.Decode(std::string_view(gHex.data() + start, end - start), lineEnds, sink);
      if (lineEnds) break;
      if (consumed == 0) {
        state.SkipWithError("the decoder consumed nothing of a whole piece");
        return;
      }
      start += consumed;  // the characters left in the piece begin the next one
    }
    sink.Flush();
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

// The library's facts (no text) for every instruction of the image as bytes,
// stepping as a flow analysis or a debugger would: beside BM_DecoderDecode,
// which lists the same bytes, per byte of machine code.
void BM_InstructionFacts(benchmark::State& state) {
  std::uint64_t calls = 0;
  for (auto _ : state) {
    std::span<const std::uint8_t> rest(gBytes);
    std::uint16_t address = 0;
    calls = 0;
    while (!rest.empty()) {
      const zendrik::Instruction in = zendrik::Decode(rest, address);
      calls += in.flow == zendrik::Flow::kCall;
      const std::size_t step = std::min<std::size_t>(in.length, rest.size());
      rest = rest.subspan(step);
      address = static_cast<std::uint16_t>(address + step);
    }
    benchmark::DoNotOptimize(calls);
  }
  SetProcessed(state);
  state.counters["calls"] = static_cast<double>(calls);
}
BENCHMARK(BM_InstructionFacts);

// The same facts in runs of 4096 instructions (DecodeSequence), as a linear
// view of memory asks for them.
void BM_InstructionFactsInRuns(benchmark::State& state) {
  std::vector<zendrik::Instruction> facts(4096);
  std::uint64_t calls = 0;
  for (auto _ : state) {
    std::span<const std::uint8_t> rest(gBytes);
    std::uint16_t address = 0;
    calls = 0;
    while (!rest.empty()) {
      const std::size_t count = zendrik::DecodeSequence(rest, address, facts);
      std::size_t length = 0;
      for (std::size_t i = 0; i < count; ++i) {
        calls += facts[i].flow == zendrik::Flow::kCall;
        length += facts[i].length;
      }
      length = std::min(length, rest.size());
      rest = rest.subspan(length);
      address = static_cast<std::uint16_t>(address + length);
    }
    benchmark::DoNotOptimize(calls);
  }
  SetProcessed(state);
  state.counters["calls"] = static_cast<double>(calls);
}
BENCHMARK(BM_InstructionFactsInRuns);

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
