// The C interface: the library's facts in a struct that may grow, filled as
// far as the caller's struct reaches.
#include "zendrik/zendrik.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>

#include "zendrik/instruction.h"

namespace {

using zendrik::Access;
using zendrik::Flow;
using zendrik::Status;

// The struct is filled by plain casts, so the C header's status, flow and access numbers must
// equal the C++ enumerators; if either side is renumbered, the build fails here.
static_assert(static_cast<int>(Status::kInstruction) == ZENDRIK_STATUS_INSTRUCTION &&
              static_cast<int>(Status::kUnknown) == ZENDRIK_STATUS_UNKNOWN &&
              static_cast<int>(Status::kCutShort) == ZENDRIK_STATUS_CUT_SHORT);
static_assert(static_cast<int>(Flow::kContinues) == ZENDRIK_FLOW_CONTINUES &&
              static_cast<int>(Flow::kJump) == ZENDRIK_FLOW_JUMP &&
              static_cast<int>(Flow::kConditionalJump) == ZENDRIK_FLOW_CONDITIONAL_JUMP &&
              static_cast<int>(Flow::kCall) == ZENDRIK_FLOW_CALL &&
              static_cast<int>(Flow::kConditionalCall) == ZENDRIK_FLOW_CONDITIONAL_CALL &&
              static_cast<int>(Flow::kRestart) == ZENDRIK_FLOW_RESTART &&
              static_cast<int>(Flow::kReturn) == ZENDRIK_FLOW_RETURN &&
              static_cast<int>(Flow::kConditionalReturn) == ZENDRIK_FLOW_CONDITIONAL_RETURN &&
              static_cast<int>(Flow::kIndirectJump) == ZENDRIK_FLOW_INDIRECT_JUMP &&
              static_cast<int>(Flow::kHalt) == ZENDRIK_FLOW_HALT);
static_assert(static_cast<int>(Access::kNone) == ZENDRIK_ACCESS_NONE &&
              static_cast<int>(Access::kRead) == ZENDRIK_ACCESS_READ &&
              static_cast<int>(Access::kWrite) == ZENDRIK_ACCESS_WRITE);

// A null pointer becomes an empty span whatever count says, so Decode returns a zero-length
// instruction and TextOf an empty line.
std::span<const std::uint8_t> Bytes(const std::uint8_t* bytes, std::size_t count) {
  return bytes == nullptr ? std::span<const std::uint8_t>{} : std::span{bytes, count};
}

}  // namespace

extern "C" size_t zendrik_decode(const uint8_t* bytes, size_t count, uint16_t address,
                                 zendrik_instruction* instruction) {
  // The instruction is decoded and its length returned even when the caller passes no struct.
  const zendrik::Instruction i = zendrik::Decode(Bytes(bytes, count), address);
  if (instruction != nullptr) {
    // The struct is built at this library's size; the caller's own size field decides how much of
    // it is copied back.
    zendrik_instruction full{};
    full.size = sizeof full;
    full.length = i.length;
    full.status = static_cast<uint8_t>(i.status);
    full.flow = static_cast<uint8_t>(i.flow);
    full.has_target = i.has_target ? 1 : 0;
    full.target = i.target;
    full.repeats = i.repeats ? 1 : 0;
    full.memory_access = static_cast<uint8_t>(i.memory_access);
    full.memory_width = i.memory_width;
    full.memory_address = i.memory_address;
    // Everything after `size` that lies within the caller's struct.
    constexpr std::size_t kFirst = offsetof(zendrik_instruction, length);
    // The caller's size is never overwritten, since copying starts at length. If a caller's struct
    // from a smaller header reaches only partway, it gets the fields up to its size. A larger one
    // gets sizeof full bytes, and its extra fields keep what the caller put there. A size not past
    // length copies nothing.
    const std::size_t end = std::min(instruction->size, sizeof full);
    if (end > kFirst)
      std::memcpy(reinterpret_cast<char*>(instruction) + kFirst,
                  reinterpret_cast<const char*>(&full) + kFirst, end - kFirst);
  }
  return i.length;
}

// Like snprintf, this returns the line's full length, not the count written, so a result of at
// least size means the text was cut.
extern "C" size_t zendrik_text(const uint8_t* bytes, size_t count, int with_hex, char* buffer,
                               size_t size) {
  const zendrik::LineText line = zendrik::TextOf(Bytes(bytes, count), with_hex != 0);
  const std::string_view text = line.view();
  if (buffer != nullptr && size != 0) {
    // Here size is at least 1, so one byte is always left for the terminator.
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return text.size();
}
