#include "sink.h"

#include <algorithm>
#include <cstring>

#include "decode_step.h"

namespace zendrik {

void OutputSink::Append(std::string_view text) {
  while (!text.empty()) {
    if (cursor_ == end_) Flush();
    const std::size_t n = std::min(static_cast<std::size_t>(end_ - cursor_), text.size());
    std::memcpy(cursor_, text.data(), n);
    cursor_ += n;
    text.remove_prefix(n);
  }
}

void OutputSink::Flush() {
  // Reset first: a Take that throws leaves an empty buffer, not a repeat.
  const std::string_view bytes(begin_, static_cast<std::size_t>(cursor_ - begin_));
  cursor_ = begin_;
  if (!bytes.empty()) Take(bytes);
}

StringSink::StringSink(std::size_t room) : buffer_(std::max(room, kLineRoom)) {
  UseBuffer(buffer_.data(), buffer_.data() + buffer_.size());
}

}  // namespace zendrik
