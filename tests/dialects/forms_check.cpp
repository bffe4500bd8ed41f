// Every form of the decoder assembled in every dialect, to decide which forms
// each dialect must write as bytes. Each form is assembled with a few operand
// values (00, 7F, 80, FF in every operand byte: displacements of both signs,
// relative jumps both ways). The check fails where a form that the dialect's
// rules let through is refused or comes out as other bytes, and where a form
// that the rules write as bytes would assemble exactly; it then prints the
// rules that the assemblers' answers call for.
//
// The forms go to each assembler in one source of eight-byte slots, so one
// run checks many; a run that fails is narrowed down by the line numbers of
// its messages, or by halves where they name no slot.
//
// Exit status: 0 when the rules hold, 1 when not, 77 when an assembler is
// missing (the others are still checked).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "assemble.h"
#include "source/forms.h"
#include "zendrik/instruction.h"
#include "zendrik/source.h"

namespace zendrik::dialects {
namespace {

using source::FormGroup;
using source::FormKey;

constexpr std::size_t kSlot = 8;
constexpr std::size_t kChunk = 96;
// Where the slots start: relative jumps both ways stay inside the address space.
constexpr std::uint16_t kOrigin = 0x4000;

struct Case {
  FormKey key;
  std::vector<std::uint8_t> bytes;
  bool representative;  // the form's first case: tried before the others
};

// Every form of every group with each operand value.
std::vector<Case> AllCases() {
  constexpr std::array<std::uint8_t, 4> kValues{0x80, 0x00, 0x7F, 0xFF};
  std::vector<Case> cases;
  std::set<std::vector<std::uint8_t>> seen;
  std::set<std::pair<int, int>> forms;
  for (int group = 0; group < source::kGroupCount; ++group) {
    for (int op = 0; op < 256; ++op) {
      for (const std::uint8_t v : kValues) {
        const auto o = static_cast<std::uint8_t>(op);
        std::vector<std::uint8_t> b;
        switch (static_cast<FormGroup>(group)) {
          case FormGroup::kMain:
            b = {o, v, v};
            break;
          case FormGroup::kCb:
            b = {0xCB, o, v, v};
            break;
          case FormGroup::kEd:
            b = {0xED, o, v, v};
            break;
          case FormGroup::kIx:
            b = {0xDD, o, v, v};
            break;
          case FormGroup::kIy:
            b = {0xFD, o, v, v};
            break;
          case FormGroup::kIxBits:
            b = {0xDD, 0xCB, v, o};
            break;
          case FormGroup::kIyBits:
            b = {0xFD, 0xCB, v, o};
            break;
        }
        const Instruction facts = Decode(b, 0);
        if (facts.status != Status::kInstruction) continue;
        b.resize(facts.length);
        const FormKey key = source::KeyOf(b);
        // A prefix followed by a byte of no form of its group is not this group's form.
        if (static_cast<int>(key.group) != group || key.opcode != o) continue;
        if (!seen.insert(b).second) continue;
        const bool first = forms.insert({group, op}).second;
        cases.push_back({key, b, first});
      }
    }
  }
  return cases;
}

std::size_t InstructionLine(Dialect dialect, std::size_t slot) {
  // After a first line: gas ".org", instruction; the others label, instruction, fill.
  return dialect == Dialect::kGas ? 2 * slot + 3 : 3 * slot + 3;
}

// The source of `texts`, one an eight-byte slot from address 0.
std::string SlotSource(Dialect dialect, const std::vector<const std::string*>& texts) {
  std::string s;
  if (dialect != Dialect::kGas)
    s += "\torg 04000h\n";  // line 1; slots start at line 2
  else
    s += "; slots\n";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (dialect == Dialect::kGas) {
      s += "\t.org ";
      s += std::to_string(kSlot * i);
      s += "\n\t";
      s += *texts[i];
      s += '\n';
    } else {
      std::string label = "S";
      label += std::to_string(i);
      s += label;
      s += ":\n\t";
      s += *texts[i];
      s += "\n\tds ";
      s += label;
      s += "+8-$\n";
    }
  }
  if (dialect == Dialect::kGas) s += "\t.org " + std::to_string(kSlot * texts.size()) + "\n";
  s += "; end\n";
  return s;
}

// The line numbers that an assembler's messages name.
std::vector<std::size_t> MessageLines(const std::string& messages) {
  std::vector<std::size_t> lines;
  std::size_t at = 0;
  while (at < messages.size()) {
    const std::size_t end = std::min(messages.find('\n', at), messages.size());
    const std::string line = messages.substr(at, end - at);
    at = end + 1;
    // "program.s:12: Error: ...", "program.asm:12: error: ...", "ERROR on line 12 of file ..."
    std::size_t digits = std::string::npos;
    if (const auto p = line.find("program."); p != std::string::npos) {
      const auto colon = line.find(':', p);
      if (colon != std::string::npos) digits = colon + 1;
    }
    if (const auto p = line.find("on line "); p != std::string::npos) digits = p + 8;
    if (digits == std::string::npos || digits >= line.size() || line[digits] < '0' ||
        line[digits] > '9')
      continue;
    lines.push_back(std::stoul(line.substr(digits)));
  }
  return lines;
}

class Checker {
 public:
  Checker(Dialect dialect, const std::vector<Case>& cases, const std::string& folder)
      : dialect_(dialect),
        cases_(cases),
        folder_(folder),
        texts_(cases.size()),
        written_(cases.size(), false),
        good_(cases.size(), false) {
    const source::Namer none{};
    for (std::size_t i = 0; i < cases.size(); ++i) {
      written_[i] =
          source::AppendInstruction(texts_[i], cases[i].bytes, kOrigin, dialect, none, false);
    }
  }

  // Assembles the cases `which`; sets good_ for those that come out exact.
  void Check(const std::vector<std::size_t>& which) {
    std::vector<std::size_t> todo;
    for (const std::size_t i : which)
      if (written_[i]) todo.push_back(i);
    for (std::size_t from = 0; from < todo.size(); from += kChunk) {
      const std::vector<std::size_t> chunk(
          todo.begin() + static_cast<std::ptrdiff_t>(from),
          todo.begin() + static_cast<std::ptrdiff_t>(std::min(todo.size(), from + kChunk)));
      Narrow(chunk);
    }
  }

  bool Good(std::size_t i) const { return good_[i]; }
  std::size_t Runs() const { return runs_; }

 private:
  // Assembles `which`; on errors drops the slots the messages name (each is
  // then tried alone) or, where they name none, halves the set.
  void Narrow(std::vector<std::size_t> which) {
    while (!which.empty()) {
      const Assembled a = Run(which);
      if (a.ok) {
        for (std::size_t k = 0; k < which.size(); ++k) {
          const Case& c = cases_[which[k]];
          std::vector<std::uint8_t> expected = c.bytes;
          expected.resize(kSlot, 0);
          good_[which[k]] = a.bytes.size() >= kSlot * (k + 1) &&
                            std::equal(expected.begin(), expected.end(),
                                       a.bytes.begin() + static_cast<std::ptrdiff_t>(kSlot * k));
        }
        return;
      }
      if (which.size() == 1) return;  // refused
      std::set<std::size_t> named;
      bool unnamed = false;
      for (const std::size_t line : MessageLines(a.messages)) {
        bool found = false;
        for (std::size_t k = 0; k < which.size(); ++k) {
          if (InstructionLine(dialect_, k) == line) {
            named.insert(k);
            found = true;
          }
        }
        unnamed = unnamed || !found;
      }
      if (named.empty() || unnamed) {
        const auto half = which.begin() + static_cast<std::ptrdiff_t>(which.size() / 2);
        Narrow({which.begin(), half});
        Narrow({half, which.end()});
        return;
      }
      // A slot that a message names is refused.
      std::vector<std::size_t> rest;
      for (std::size_t k = 0; k < which.size(); ++k)
        if (named.count(k) == 0) rest.push_back(which[k]);
      which = rest;
    }
  }

  Assembled Run(const std::vector<std::size_t>& which) {
    ++runs_;
    // Without names no text depends on its address (relative jumps are
    // written from `$`), so a case may sit in any slot.
    std::vector<const std::string*> texts;
    for (const std::size_t i : which) texts.push_back(&texts_[i]);
    return AssembleDirect(folder_, dialect_, kOrigin, SlotSource(dialect_, texts));
  }

  Dialect dialect_;
  const std::vector<Case>& cases_;
  std::string folder_;
  std::vector<std::string> texts_;
  std::vector<bool> written_, good_;
  std::size_t runs_ = 0;
};

std::string Hex2(unsigned v) {
  std::array<char, 8> b{};
  std::snprintf(b.data(), b.size(), "0x%02X", v);
  return b.data();
}

constexpr std::array<const char*, source::kGroupCount> kGroupEnum{
    "kMain", "kCb", "kEd", "kIx", "kIy", "kIxBits", "kIyBits"};

// The rules that write exactly the failing forms as bytes: a rule per run of
// rows (eight opcodes) with one column mask, columns without a form left
// free either way.
std::vector<source::BytesRule> RulesFor(
    const std::array<std::array<int, 256>, source::kGroupCount>& state) {
  // state: 0 no form, 1 assembles exactly, 2 must be bytes
  std::vector<source::BytesRule> rules;
  for (int g = 0; g < source::kGroupCount; ++g) {
    std::array<std::uint8_t, 32> fail{}, exists{};
    for (int op = 0; op < 256; ++op) {
      const int s = state[static_cast<std::size_t>(g)][static_cast<std::size_t>(op)];
      if (s != 0) exists[op / 8] = static_cast<std::uint8_t>(exists[op / 8] | 1 << (op % 8));
      if (s == 2) fail[op / 8] = static_cast<std::uint8_t>(fail[op / 8] | 1 << (op % 8));
    }
    for (int r = 0; r < 32;) {
      if (fail[r] == 0) {
        ++r;
        continue;
      }
      const std::uint8_t mask = fail[r];
      int last = r;
      for (int n = r + 1; n < 32; ++n) {
        if ((fail[n] & ~mask) != 0 || (mask & exists[n] & ~fail[n]) != 0) break;
        if (fail[n] != 0) last = n;
      }
      rules.push_back({static_cast<FormGroup>(g), static_cast<std::uint8_t>(8 * r),
                       static_cast<std::uint8_t>(8 * last + 7), mask});
      r = last + 1;
    }
  }
  return rules;
}

int CheckDialect(Dialect dialect, const std::vector<Case>& cases) {
  const Scratch scratch;
  // The assemblers run in the scratch folder; back out before it goes.
  struct Inside {
    explicit Inside(const std::string& path) : ok(chdir(path.c_str()) == 0) {}
    ~Inside() { (void)chdir("/"); }
    bool ok;
  } inside(scratch.Path());
  if (!inside.ok) return 1;
  Checker checker(dialect, cases, scratch.Path());
  std::vector<std::size_t> first, others;
  for (std::size_t i = 0; i < cases.size(); ++i)
    (cases[i].representative ? first : others).push_back(i);
  checker.Check(first);
  // The other values only of the forms that passed with the first.
  std::map<std::pair<int, int>, bool> formGood;
  for (const std::size_t i : first)
    formGood[{static_cast<int>(cases[i].key.group), cases[i].key.opcode}] = checker.Good(i);
  std::vector<std::size_t> again;
  for (const std::size_t i : others)
    if (formGood[{static_cast<int>(cases[i].key.group), cases[i].key.opcode}]) again.push_back(i);
  checker.Check(again);
  for (const std::size_t i : again)
    if (!checker.Good(i))
      formGood[{static_cast<int>(cases[i].key.group), cases[i].key.opcode}] = false;

  std::array<std::array<int, 256>, source::kGroupCount> state{};
  int wrong = 0;
  for (const auto& [form, good] : formGood) {
    const auto g = static_cast<std::size_t>(form.first);
    state[g][static_cast<std::size_t>(form.second)] = good ? 1 : 2;
    const FormKey key{static_cast<FormGroup>(form.first), static_cast<std::uint8_t>(form.second)};
    if (source::WritesAsBytes(dialect, key) == good) {
      ++wrong;
      std::printf("%s: %s%s%s is %s\n", std::string(DialectName(dialect)).c_str(),
                  std::string(source::GroupName(key.group)).c_str(),
                  key.group == FormGroup::kMain ? "" : " ", Hex2(key.opcode).c_str(),
                  good ? "written as bytes but assembles exactly"
                       : "written as an instruction but refused or assembled differently");
    }
  }
  // The refused forms, for the record.
  std::printf("%s: %zu forms, %zu cases, %zu assembler runs; as bytes:",
              std::string(DialectName(dialect)).c_str(), formGood.size(), cases.size(),
              checker.Runs());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (!cases[i].representative) continue;
    if (formGood[{static_cast<int>(cases[i].key.group), cases[i].key.opcode}]) continue;
    const std::string text(TextOf(cases[i].bytes, false).view().substr(1));
    std::printf(" [%s]", text.c_str());
  }
  std::printf("\n");
  if (wrong != 0) {
    std::printf("%s: %d forms disagree with the rules; the rules should read:\n",
                std::string(DialectName(dialect)).c_str(), wrong);
    for (const source::BytesRule& r : RulesFor(state)) {
      std::printf("    BytesRule{G::%s, %s, %s, %s},\n",
                  kGroupEnum[static_cast<std::size_t>(r.group)], Hex2(r.first).c_str(),
                  Hex2(r.last).c_str(), Hex2(r.columns).c_str());
    }
  }
  return wrong == 0 ? 0 : 1;
}

}  // namespace
}  // namespace zendrik::dialects

int main() {
  using namespace zendrik;
  const std::vector<dialects::Case> cases = dialects::AllCases();
  bool missing = false;
  int failed = 0;
  for (const Dialect d : {Dialect::kGas, Dialect::kZ80asm, Dialect::kPasmo}) {
    if (!dialects::AssemblerPresent(d)) {
      std::printf("%s: assembler not found; skipped\n", std::string(DialectName(d)).c_str());
      missing = true;
      continue;
    }
    failed |= dialects::CheckDialect(d, cases);
  }
  if (failed != 0) return 1;
  return missing ? 77 : 0;
}
