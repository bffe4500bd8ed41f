// Hand-built analyses for the source writer's tests: the writer's input
// stated byte by byte, independent of the flow analysis.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "zendrik/analysis.h"

namespace zendrik::fixtures {

struct Fixture {
  std::string name;
  std::vector<std::uint8_t> image;
  Analysis analysis;
};

// Marks the kind of bytes first..last (absolute, both included).
inline void Mark(Analysis& a, std::uint16_t first, std::uint16_t last, ByteKind kind) {
  for (std::uint32_t at = first; at <= last; ++at)
    a.kinds[a.Offset(static_cast<std::uint16_t>(at))] = kind;
}

// A small program at 8000h with every kind of byte: calls, a relative jump
// to a label, one to itself and one out of the image; an (nn) read; an
// immediate marked as an address; a jump into the middle of an instruction
// (a conflict); a label inside an instruction; forms that z80asm and pasmo
// take only as bytes; unreached bytes, text with quotes and control
// characters, a long run of one byte, words pointing at labels, inline data.
inline Fixture Program() {
  Fixture f;
  f.name = "program";
  f.image = {
      0xCD, 0x10, 0x80,              // 8000 CALL 8010
      0x18, 0x0B,                    // 8003 JR 8010
      0x3A, 0x30, 0x80,              // 8005 LD A,(8030)
      0x21, 0x40, 0x80,              // 8008 LD HL,8040 (an address: a `ref` mark)
      0xC3, 0x0D, 0x80,              // 800B JP 800D (inside itself)
      0x00,                          // 800E NOP
      0x00,                          // 800F NOP
      0xDD, 0xCB, 0xFE, 0x00,        // 8010 RLC B,(IX-2)
      0xED, 0x70,                    // 8014 IN F,(C)
      0x10, 0xFE,                    // 8016 DJNZ 8016
      0x18, 0x70,                    // 8018 JR 808A (outside)
      0xC9,                          // 801A RET
      0x00, 0xFF, 0x12, 0x34, 0x56,  // 801B unreached
      'H',  'i',  ' ',  '"',  'x',  '"', ' ', '\\', 0x0D, 0x0A, 0x00, 'o', 'k', '\'', ';', '!',
  };
  f.image.insert(f.image.end(), 20, 0xAA);                                          // 8030 data
  f.image.insert(f.image.end(), {0x01, 0x02, 0x03, 0x04});                          // 8044 data
  f.image.insert(f.image.end(), {0x10, 0x80, 0x0D, 0x80, 0x34, 0x12, 0x00, 0x80});  // 8048 words
  f.image.insert(f.image.end(), {0x05, 0x06});                                      // 8050 inline
  f.image.insert(f.image.end(), 14, 0x00);  // 8052 unreached

  Analysis& a = f.analysis;
  a.load = 0x8000;
  a.size = f.image.size();
  a.kinds.assign(a.size, ByteKind::kCode);
  a.starts.assign(a.size, false);
  for (const std::uint16_t s :
       std::initializer_list<std::uint16_t>{0x8000, 0x8003, 0x8005, 0x8008, 0x800B, 0x800E, 0x800F,
                                            0x8010, 0x8014, 0x8016, 0x8018, 0x801A})
    a.starts[a.Offset(s)] = true;
  Mark(a, 0x801B, 0x801F, ByteKind::kUnreached);
  Mark(a, 0x8020, 0x802F, ByteKind::kText);
  Mark(a, 0x8030, 0x8047, ByteKind::kData);
  Mark(a, 0x8048, 0x804F, ByteKind::kWords);
  Mark(a, 0x8050, 0x8051, ByteKind::kInline);
  Mark(a, 0x8052, 0x805F, ByteKind::kUnreached);
  a.labels = {{0x8000, "start"}, {0x8010, "L8010"}, {0x8012, "inside"}, {0x8016, "L8016"},
              {0x8030, "L8030"}, {0x8040, "L8040"}, {0x8048, "table"}};
  a.comments = {{0x8005, "the flag"}, {0x8030, "a table of AAh"}};
  a.references = {
      {0x804E, 0x8000, ReferenceKind::kPointer}, {0x800B, 0x800D, ReferenceKind::kJump},
      {0x804A, 0x800D, ReferenceKind::kPointer}, {0x8000, 0x8010, ReferenceKind::kCall},
      {0x8003, 0x8010, ReferenceKind::kJump},    {0x8048, 0x8010, ReferenceKind::kPointer},
      {0x8016, 0x8016, ReferenceKind::kJump},    {0x8005, 0x8030, ReferenceKind::kRead},
      {0x8008, 0x8040, ReferenceKind::kValue},
  };
  a.entries = {0x8000};
  a.outside = {0x808A};
  a.conflicts = {{0x800D, 0x800B, 0x800B}};
  a.value_refs = {0x8008};
  return f;
}

// Code up to the end of the address space (its last byte at FFFFh), its
// last instruction cut short by the image's end, a relative jump back
// without a label.
inline Fixture EndOfMemory() {
  Fixture f;
  f.name = "end";
  f.image = {
      0x18, 0x80,        // +0 JR $-126
      0x3E, 0x41,        // +2 LD A,41h
      0xC3, 0x00, 0x00,  // +4 JP top (set below)
      0xDD, 0x24,        // +7 INC IXH
      0xCB, 0x37,        // +9 SL1 A
      0x01, 0x34,        // +11 LD BC,... cut short
  };
  Analysis& a = f.analysis;
  a.load = static_cast<std::uint16_t>(0x10000 - f.image.size());
  a.size = f.image.size();
  a.kinds.assign(a.size, ByteKind::kCode);
  a.starts.assign(a.size, false);
  for (const std::size_t s : {0, 2, 4, 7, 9, 11}) a.starts[s] = true;
  const auto at = [&a](std::size_t offset) { return static_cast<std::uint16_t>(a.load + offset); };
  f.image[5] = static_cast<std::uint8_t>(a.load & 0xFF);
  f.image[6] = static_cast<std::uint8_t>(a.load >> 8);
  a.labels = {{at(0), "top"}};
  a.references = {{at(4), at(0), ReferenceKind::kJump}};
  a.entries = {at(0)};
  a.cut_short = {at(11)};
  return f;
}

inline std::vector<Fixture> All() {
  std::vector<Fixture> all;
  all.push_back(Program());
  all.push_back(EndOfMemory());
  return all;
}

}  // namespace zendrik::fixtures
