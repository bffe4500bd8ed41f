// The source writer's private parts: how an instruction is written in each
// dialect, and which forms a dialect takes only as bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "zendrik/instruction.h"
#include "zendrik/source.h"

namespace zendrik::source {

// The groups of the decoder's forms, each selected by one opcode byte: the
// first byte, the byte after CB, ED, DD or FD, or the fourth of DD CB d op
// and FD CB d op.
enum class FormGroup : std::uint8_t { kMain, kCb, kEd, kIx, kIy, kIxBits, kIyBits };
inline constexpr int kGroupCount = 7;

struct FormKey {
  FormGroup group = FormGroup::kMain;
  std::uint8_t opcode = 0;
};

// The group and selecting byte of the instruction at the start of `bytes`,
// which holds the whole instruction.
FormKey KeyOf(std::span<const std::uint8_t> bytes);

// How the group's forms are written as bytes before their opcode: "", "CB",
// "ED", "DD", "FD", "DD CB d", "FD CB d".
std::string_view GroupName(FormGroup group);

// Forms a dialect writes as bytes: opcodes from `first` to `last` in `group`
// whose low three bits (the register column) are set in `columns`.
struct BytesRule {
  FormGroup group;
  std::uint8_t first, last;
  std::uint8_t columns;
};
std::span<const BytesRule> BytesRules(Dialect dialect);
bool WritesAsBytes(Dialect dialect, FormKey key);

// Gives the name of an address, appended to `out`, or returns false for a
// number. A plain function and its context, so that the writer's loop calls
// no std::function.
struct Namer {
  const void* context = nullptr;
  bool (*append)(const void* context, std::uint16_t address, std::string& out) = nullptr;
  bool operator()(std::uint16_t address, std::string& out) const {
    return append != nullptr && append(context, address, out);
  }
};

// Appends the instruction at the start of `bytes` (the whole instruction) in
// the dialect's syntax, whatever the dialect's bytes rules say; returns false,
// leaving `out` as it was, where the bytes begin no whole form.
bool AppendInstruction(std::string& out, std::span<const std::uint8_t> bytes, std::uint16_t address,
                       Dialect dialect, const Namer& name, bool immediateIsAddress);
// The same with the instruction's facts already decoded from `bytes`.
bool AppendInstruction(std::string& out, std::span<const std::uint8_t> bytes,
                       const Instruction& facts, std::uint16_t address, Dialect dialect,
                       const Namer& name, bool immediateIsAddress);

// A number in the dialect's spelling: hexadecimal with `digits` digits.
void AppendHex(std::string& out, Dialect dialect, unsigned value, int digits);
void AppendDecimal(std::string& out, int value);

}  // namespace zendrik::source
