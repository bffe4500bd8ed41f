// Runs a fuzz target's LLVMFuzzerTestOneInput over saved inputs, so that the
// committed corpora replay as ordinary tests in a build without libFuzzer.
// Arguments are files or directories (whose regular files are all replayed,
// in name order). Fails when an argument cannot be read or nothing was found.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

bool Replay(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << file.string() << ": cannot open\n";
    return false;
  }
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  if (in.bad()) {
    std::cerr << file.string() << ": cannot read\n";
    return false;
  }
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    const fs::path argument(argv[i]);
    std::error_code error;
    if (fs::is_directory(argument, error)) {
      const auto first = static_cast<std::ptrdiff_t>(files.size());
      for (const auto& entry : fs::directory_iterator(argument, error))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin() + first, files.end());
    } else {
      files.push_back(argument);
    }
    if (error) {
      std::cerr << argument.string() << ": " << error.message() << '\n';
      return 1;
    }
  }
  if (files.empty()) {
    std::cerr << "usage: " << (argc > 0 ? argv[0] : "replay") << " FILE_OR_DIRECTORY...\n"
              << "no inputs found\n";
    return 1;
  }
  for (const fs::path& file : files) {
    if (!Replay(file)) return 1;
  }
  std::cout << "replayed " << files.size() << " inputs\n";
  return 0;
}
