// Where the decoder's lines go: a buffer that the decoder writes into
// directly, and that the owner empties when less than a line's room is left.
// The decoding loop lives in Decoder::Decode; a sink only says where the
// finished bytes go, once per buffer, never once per line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zendrik {

class Decoder;

class OutputSink {
 public:
  OutputSink(const OutputSink&) = delete;
  OutputSink& operator=(const OutputSink&) = delete;

  // Appends text of any length, emptying the buffer as often as it fills.
  void Append(std::string_view text);
  // Hands everything written so far to Take and starts the buffer again.
  void Flush();

 protected:
  OutputSink() = default;
  ~OutputSink() = default;

  // The buffer [begin, end) to write into, which the derived sink owns and
  // keeps while it is in use; at least kLineRoom bytes. Called by the
  // derived constructor, before any output.
  void UseBuffer(char* begin, char* end) {
    begin_ = cursor_ = begin;
    end_ = end;
  }

  // Takes the finished bytes; they are overwritten once Take returns.
  virtual void Take(std::string_view bytes) = 0;

 private:
  friend class Decoder;

  char* begin_ = nullptr;
  char* cursor_ = nullptr;
  char* end_ = nullptr;
};

// A sink that collects the whole output in a string: for tests, tools and
// pages that keep a listing in memory.
class StringSink final : public OutputSink {
 public:
  // `room` is the buffer's size (at least kLineRoom): a small one makes the
  // decoder stop for room often, which tests use.
  explicit StringSink(std::size_t room = 1 << 14);

  // Everything written, once flushed.
  std::string& Text() { return text_; }

 private:
  void Take(std::string_view bytes) override { text_.append(bytes); }

  std::vector<char> buffer_;
  std::string text_;
};

}  // namespace zendrik
