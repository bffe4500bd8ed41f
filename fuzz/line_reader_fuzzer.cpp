// Fuzz target for FirstLineReader.
//
// Input layout: byte 0 sets the reader's capacity (1 to 256); byte 1 is the
// number n of steering bytes that follow; the rest is the file's contents.
// The steering bytes are used in the order the reader asks for things: each
// read takes one (255: the read is interrupted, EINTR; 254: it fails, EIO;
// any other value c: it brings 1 + c % size bytes, fewer at the end of the
// file), and each Next takes one for its keep value, which stays within what
// the API allows (no more than the previous piece, fewer than the capacity).
// Once they run out, reads bring all they are asked for and keep is 0.
//
// Checked, aborting on any breach: the pieces, less what each keeps of the
// one before, give the line that a plain reading of the contents gives (LF
// and Ctrl-Z end it, CRs are dropped, every other byte is kept); each piece
// starts with the kept characters and fits the capacity; a piece before the
// end brings at least one new character; nothing is read after the line's
// end; a failed read surfaces as std::system_error with its errno.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "listing/line_reader.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

constexpr char kCtrlZ = 26;

std::string ReferenceLine(std::string_view contents) {
  std::string line;
  for (const char c : contents) {
    if (c == '\n' || c == kCtrlZ) break;
    if (c != '\r') line += c;
  }
  return line;
}

class Steering {
 public:
  explicit Steering(std::string_view bytes) : bytes_(bytes) {}

  // The next steering byte, or -1 once they are used up.
  int Next() {
    if (bytes_.empty()) return -1;
    const auto value = static_cast<unsigned char>(bytes_.front());
    bytes_.remove_prefix(1);
    return value;
  }

 private:
  std::string_view bytes_;
};

// The file as read(2) delivers it, in steered sizes.
class File {
 public:
  File(std::string_view contents, Steering& steering) : contents_(contents), steering_(steering) {}

  std::ptrdiff_t Read(char* buffer, std::size_t size) {
    Require(size > 0);
    Require(!ended_);  // nothing is read after the line's end
    const int choice = steering_.Next();
    if (choice == 255) {
      errno = EINTR;
      return -1;
    }
    if (choice == 254) {
      errno = EIO;
      return -1;
    }
    std::size_t n = choice < 0 ? size : 1 + static_cast<std::size_t>(choice) % size;
    n = std::min(n, contents_.size() - at_);
    std::memcpy(buffer, contents_.data() + at_, n);
    const std::string_view brought = contents_.substr(at_, n);
    at_ += n;
    if (n == 0 || brought.find_first_of(std::string_view("\n\x1a", 2)) != std::string_view::npos)
      ended_ = true;
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  std::string_view contents_;
  Steering& steering_;
  std::size_t at_ = 0;
  bool ended_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.size() < 2) return 0;
  const std::size_t capacity = 1 + static_cast<std::size_t>(static_cast<unsigned char>(input[0]));
  const std::size_t steeringSize =
      std::min<std::size_t>(static_cast<unsigned char>(input[1]), input.size() - 2);
  Steering steering(input.substr(2, steeringSize));
  const std::string_view contents = input.substr(2 + steeringSize);

  File file(contents, steering);
  zendrik::FirstLineReader reader(
      [&file](char* buffer, std::size_t bufferSize) { return file.Read(buffer, bufferSize); },
      capacity);

  std::string line;
  std::string previous;
  // Every piece but the last brings a character of the contents, and the
  // last one may bring none: more pieces than that means the reader is stuck.
  for (std::size_t pieces = 0;; ++pieces) {
    Require(pieces <= contents.size() + 1);
    const std::size_t most = std::min(previous.size(), capacity - 1);
    const int choice = steering.Next();
    const std::size_t keep = choice < 0 ? 0 : static_cast<std::size_t>(choice) % (most + 1);
    std::string_view piece;
    try {
      piece = reader.Next(keep);
    } catch (const std::system_error& e) {
      Require(e.code().value() == EIO);
      return 0;
    }
    Require(piece.size() <= capacity);
    Require(piece.size() >= keep);
    Require(piece.substr(0, keep) == std::string_view(previous).substr(previous.size() - keep));
    line.append(piece.substr(keep));
    if (reader.Done()) break;
    Require(piece.size() > keep);
    previous.assign(piece);
  }
  Require(line == ReferenceLine(contents));
  return 0;
}
