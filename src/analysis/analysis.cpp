// The flow analysis: a worklist follows every path from the entry points,
// lowest address first, over the decoder's facts; the user's marks say what
// the paths cannot know.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <queue>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "decoder/decode_step.h"
#include "zendrik/analysis.h"

namespace zendrik {
namespace {

// Formats `value` as four zero-padded upper-case hex digits, e.g. 0x1A gives "001A"; the error
// messages add the trailing 'h' themselves.
std::string Hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
  return text;
}

// The label Name gives any referenced address that no mark names, e.g. 0x8003 gives "L8003".
std::string DefaultLabel(std::uint16_t address) {
  char text[8];
  std::snprintf(text, sizeof text, "L%04X", static_cast<unsigned>(address));
  return text;
}

// The Z80's restart and interrupt vectors.
constexpr std::uint16_t kVectors[] = {0x00, 0x08, 0x10, 0x18, 0x20, 0x28, 0x30, 0x38, 0x66};

// Holds the state of one analysis of `a_`: Run applies the marks, seeds the worklist, follows
// every path and then names the targets. `claimed_` has one flag per image offset. `work_` pops
// the lowest address first and may hold an address more than once; Follow ignores repeats.
class Follower {
 public:
  Follower(std::span<const std::uint8_t> image, const AnalysisOptions& options, Analysis& a)
      : image_(image), options_(options), a_(a) {}

  std::optional<AnalysisError> Run();

 private:
  std::optional<AnalysisError> ApplyMarks();
  // Addresses outside the image are never decoded; a jump there is only recorded by Refer.
  void Queue(std::uint16_t address) {
    if (a_.Inside(address)) work_.push(address);
  }
  // Every reference is kept, duplicates included, and Run later sorts and dedupes them; targets
  // outside the image are also collected for `outside`.
  void Refer(std::uint16_t from, std::uint16_t to, ReferenceKind kind) {
    a_.references.push_back({from, to, kind});
    if (!a_.Inside(to)) outside_.insert(to);
  }
  void Follow(std::uint16_t address);
  void Name();

  std::span<const std::uint8_t> image_;
  const AnalysisOptions& options_;
  Analysis& a_;
  std::priority_queue<std::uint16_t, std::vector<std::uint16_t>, std::greater<>> work_;
  std::set<std::uint16_t> outside_, indirect_, unknown_, cut_short_, entries_;
  std::vector<bool> claimed_;                    // by a mark or an instruction
  std::map<std::uint16_t, std::uint16_t> args_;  // routine -> inline bytes after a call
  std::set<std::uint16_t> noreturn_, refs_;
};

// Checks the marks and returns the first error found, in the order ranges, code, then labels,
// comments and refs. Ranges are claimed before any path is followed, so a decoded instruction can
// never overwrite them.
std::optional<AnalysisError> Follower::ApplyMarks() {
  const Marks& m = options_.marks;
  auto outsideError = [&](std::size_t line, std::size_t column, std::uint16_t address) {
    return AnalysisError{line, column,
                         Hex4(address) + "h is outside the image (" + Hex4(a_.load) + "h-" +
                             Hex4(static_cast<std::uint16_t>(a_.load + a_.size - 1)) + "h)"};
  };
  // Range marks: inside the image, sharing no byte.
  std::vector<const Marks::Range*> ranges;
  for (const auto& r : m.ranges) {
    if (!a_.Inside(r.first)) return outsideError(r.line, r.column, r.first);
    // The end is compared by offset, so a range whose last byte lies before its first is reported
    // at its last address.
    if (!a_.Inside(r.last) || a_.Offset(r.last) < a_.Offset(r.first))
      return outsideError(r.line, r.column, r.last);
    ranges.push_back(&r);
  }
  std::sort(ranges.begin(), ranges.end(), [this](const auto* x, const auto* y) {
    return a_.Offset(x->first) < a_.Offset(y->first);
  });
  // After sorting by start, an overlap can only be with the previous range, e.g. 8000-8003 then
  // 8003-8005 share 8003 and the error names the earlier line.
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    if (a_.Offset(ranges[i]->first) <= a_.Offset(ranges[i - 1]->last))
      return AnalysisError{
          ranges[i]->line, ranges[i]->column,
          "this range shares bytes with the range on line " + std::to_string(ranges[i - 1]->line)};
  }
  for (const auto* r : ranges) {
    for (std::size_t o = a_.Offset(r->first); o <= a_.Offset(r->last); ++o) {
      a_.kinds[o] = r->kind;
      claimed_[o] = true;
    }
  }
  // Pointers: each whole word in the range is an entry point and a reference.
  for (const auto* r : ranges) {
    if (!r->pointers) continue;
    // Reads little-endian words from the range's start; an odd trailing byte is skipped, e.g.
    // 8000-8004 reads words at 8000 and 8002 only.
    for (std::size_t o = a_.Offset(r->first); o + 1 <= a_.Offset(r->last); o += 2) {
      const auto word = static_cast<std::uint16_t>(image_[o] | image_[o + 1] << 8);
      Refer(static_cast<std::uint16_t>(a_.load + o), word, ReferenceKind::kPointer);
      // A pointer outside the image is kept only as a reference, not as an entry point.
      if (a_.Inside(word)) entries_.insert(word);
    }
  }
  for (const auto& c : m.code) {
    if (!a_.Inside(c.address)) return outsideError(c.line, c.column, c.address);
    // At this point `claimed_` holds only range bytes, because no instruction has been decoded
    // yet.
    if (claimed_[a_.Offset(c.address)])
      return AnalysisError{c.line, c.column, Hex4(c.address) + "h lies inside a data range"};
    entries_.insert(c.address);
  }
  // Noreturn and args addresses are not checked against the image, since they name call targets
  // that may lie outside it.
  for (const auto* list : {&m.labels, &m.comments, &m.refs}) {
    for (const auto& n : *list)
      if (!a_.Inside(n.address)) return outsideError(n.line, n.column, n.address);
  }
  for (const auto& n : m.noreturn) noreturn_.insert(n.address);
  for (const auto& n : m.refs) refs_.insert(n.address);
  for (const auto& g : m.args) args_[g.address] = g.count;
  return std::nullopt;
}

// Decodes one instruction on a path, claims its bytes, records its references and queues where
// control goes next. Unknown, cut-short and overlapping forms end the path without claiming any
// byte.
void Follower::Follow(std::uint16_t address) {
  std::size_t o = a_.Offset(address);
  // This returns for a repeated queue entry, for data, and for an address inside an instruction
  // already decoded.
  if (a_.starts[o] || claimed_[o]) return;  // decoded already, or data
  const Instruction in = Decode(image_.subspan(o), address);
  if (in.status == Status::kUnknown) {
    unknown_.insert(address);
    return;
  }
  if (in.status == Status::kCutShort) {
    cut_short_.insert(address);
    return;
  }
  // If any later byte is already held, the whole instruction is dropped: nothing is claimed or
  // referenced and the path ends.
  for (std::size_t k = 1; k < in.length; ++k) {
    if (claimed_[o + k]) return;  // would run into an instruction or data already there
  }
  a_.starts[o] = true;
  for (std::size_t k = 0; k < in.length; ++k) {
    claimed_[o + k] = true;
    a_.kinds[o + k] = ByteKind::kCode;
  }
  // The address after the instruction wraps at 64 KiB; Queue drops it if it falls past the image.
  auto next = static_cast<std::uint16_t>(address + in.length);
  bool continues = true;
  switch (in.flow) {
    case Flow::kJump:
      continues = false;
      [[fallthrough]];
    case Flow::kConditionalJump:
      if (in.has_target) {
        Refer(address, in.target, ReferenceKind::kJump);
        Queue(in.target);
      }
      break;
    case Flow::kCall:
    case Flow::kConditionalCall:
    case Flow::kRestart: {
      Refer(address, in.target,
            in.flow == Flow::kRestart ? ReferenceKind::kRestart : ReferenceKind::kCall);
      Queue(in.target);
      // A noreturn routine ends the path only for unconditional calls and restarts; a conditional
      // call may not be taken, so its path goes on.
      if (noreturn_.contains(in.target) && in.flow != Flow::kConditionalCall) continues = false;
      const auto g = args_.find(in.target);
      // Inline bytes are skipped only when the call returns. For example, a 3-byte CALL at 8000 to
      // a routine marked args 2 claims 8003-8004 as inline and continues at 8005.
      if (g != args_.end() && continues) {
        // The call's inline data: bytes that no instruction or mark holds yet.
        std::size_t k = 0;
        for (; k < g->second && a_.Inside(static_cast<std::uint16_t>(next + k)); ++k) {
          const std::size_t at = a_.Offset(static_cast<std::uint16_t>(next + k));
          if (claimed_[at]) break;
          claimed_[at] = true;
          a_.kinds[at] = ByteKind::kInline;
        }
        // If fewer bytes could be claimed than the mark asks for, where the path would continue is
        // unknown, so it ends.
        if (k < g->second) continues = false;  // the data runs out of the image or into code
        next = static_cast<std::uint16_t>(next + g->second);
      }
      break;
    }
    case Flow::kReturn:
      continues = false;
      break;
    case Flow::kIndirectJump:
      indirect_.insert(address);
      continues = false;
      break;
    case Flow::kContinues:
    case Flow::kConditionalReturn:
    case Flow::kHalt:  // an interrupt ends it
      break;
  }
  // A (nn) operand is recorded as a read or write whatever the flow.
  if (in.memory_access != Access::kNone)
    Refer(address, in.memory_address,
          in.memory_access == Access::kRead ? ReferenceKind::kRead : ReferenceKind::kWrite);
  // Without a 16-bit immediate, no value reference is added, and Run then reports the ref mark as
  // an error.
  if (refs_.contains(address)) {
    if (const auto value = ImmediateWord(image_.subspan(o))) {
      Refer(address, *value, ReferenceKind::kValue);
      a_.value_refs.push_back(address);
    }
  }
  if (continues) Queue(next);
}

// Labels every target inside the image. For a target in the middle of an instruction, it walks
// back to the start: JP 8001 into a 3-byte instruction at 8000 records a conflict and labels 8000,
// and NameOf then writes L8000+1.
void Follower::Name() {
  // Every reference's target inside the image has a label; a target inside
  // an instruction is written from the label of that instruction's start.
  std::set<std::uint16_t> named;
  for (const auto& r : a_.references) {
    if (!a_.Inside(r.to)) continue;
    std::size_t o = a_.Offset(r.to);
    if (a_.kinds[o] == ByteKind::kCode && !a_.starts[o]) {
      std::size_t s = o;
      while (!a_.starts[s]) --s;
      const auto start = static_cast<std::uint16_t>(a_.load + s);
      a_.conflicts.push_back({r.to, start, r.from});
      named.insert(start);
    } else {
      named.insert(r.to);
    }
  }
  // Default names are set first, then the names on code marks, then label marks, so a label mark
  // wins when both name one address.
  for (std::uint16_t address : named) a_.labels[address] = DefaultLabel(address);
  for (const auto& c : options_.marks.code)
    if (!c.name.empty()) a_.labels[c.address] = c.name;
  for (const auto& l : options_.marks.labels) a_.labels[l.address] = l.name;
  for (const auto& c : options_.marks.comments) a_.comments[c.address] = c.name;
  // Conflicts are sorted by target so that NameOf can binary-search them; a target reached twice
  // from one place keeps only one entry.
  std::sort(a_.conflicts.begin(), a_.conflicts.end(), [](const Conflict& x, const Conflict& y) {
    return std::tie(x.target, x.from) < std::tie(y.target, y.from);
  });
  a_.conflicts.erase(std::unique(a_.conflicts.begin(), a_.conflicts.end(),
                                 [](const Conflict& x, const Conflict& y) {
                                   return x.target == y.target && x.from == y.from;
                                 }),
                     a_.conflicts.end());
}

// The order matters here: `claimed_` must be sized before ApplyMarks uses it, and the marks come
// before the entries so a data mark at the load address keeps it off the worklist.
std::optional<AnalysisError> Follower::Run() {
  claimed_.assign(a_.size, false);
  if (auto error = ApplyMarks()) return error;
  // The load address, unless a data mark holds it; the user's entries; the
  // vectors only when asked for.
  if (!claimed_[0]) entries_.insert(a_.load);
  // Analyse has already rejected entries outside the image; the set merges duplicates.
  for (std::uint16_t e : options_.entries) entries_.insert(e);
  if (options_.vectors)
    for (std::uint16_t v : kVectors)
      if (a_.Inside(v)) entries_.insert(v);
  for (std::uint16_t e : entries_) Queue(e);
  while (!work_.empty()) {
    const std::uint16_t address = work_.top();
    work_.pop();
    Follow(address);
  }
  // The references are sorted by target, then source, then kind, and exact duplicates are dropped
  // before naming.
  std::sort(a_.references.begin(), a_.references.end(), [](const Reference& x, const Reference& y) {
    return std::tie(x.to, x.from, x.kind) < std::tie(y.to, y.from, y.kind);
  });
  a_.references.erase(std::unique(a_.references.begin(), a_.references.end()), a_.references.end());
  Name();
  // Two places under one name would not assemble.
  std::map<std::string, std::uint16_t> byName;
  // Line and column are 0 because a clashing name may be a default one and come from no line of
  // the marks.
  for (const auto& [address, name] : a_.labels) {
    const auto [it, fresh] = byName.emplace(name, address);
    if (!fresh)
      return AnalysisError{
          0, 0,
          "the label " + name + " names both " + Hex4(it->second) + "h and " + Hex4(address) + "h"};
  }
  // A `ref` mark names an instruction with a 16-bit immediate on a path.
  for (const auto& r : options_.marks.refs) {
    // A ref mark must end up on a path, because only Follow adds addresses to `value_refs`.
    if (std::find(a_.value_refs.begin(), a_.value_refs.end(), r.address) == a_.value_refs.end())
      return AnalysisError{r.line, r.column,
                           "no instruction with a 16-bit immediate (such as LD HL,nn) starts at " +
                               Hex4(r.address) + "h on a path"};
  }
  // The sets copy out in ascending address order.
  a_.entries.assign(entries_.begin(), entries_.end());
  a_.outside.assign(outside_.begin(), outside_.end());
  a_.indirect.assign(indirect_.begin(), indirect_.end());
  a_.unknown.assign(unknown_.begin(), unknown_.end());
  a_.cut_short.assign(cut_short_.begin(), cut_short_.end());
  std::sort(a_.value_refs.begin(), a_.value_refs.end());
  return std::nullopt;
}

}  // namespace

// Returns the label at `address`, or, for a target inside an instruction, that instruction's label
// plus the decimal offset (e.g. "L8000+1"), or nothing. It depends on `conflicts` being sorted by
// target.
std::optional<std::string> Analysis::NameOf(std::uint16_t address) const {
  if (const auto it = labels.find(address); it != labels.end()) return it->second;
  const auto c = std::lower_bound(conflicts.begin(), conflicts.end(), address,
                                  [](const Conflict& x, std::uint16_t t) { return x.target < t; });
  if (c != conflicts.end() && c->target == address) {
    if (const auto it = labels.find(c->instruction); it != labels.end())
      return it->second + "+" +
             std::to_string(static_cast<std::uint16_t>(address - c->instruction));
  }
  return std::nullopt;
}

// Works on a local Analysis and moves it into `analysis` only on success, so on error the caller's
// object is unchanged.
std::optional<AnalysisError> Analyse(std::span<const std::uint8_t> image,
                                     const AnalysisOptions& options, Analysis& analysis) {
  if (image.size() > 0x10000) return AnalysisError{0, 0, "the image holds more than 64 KiB"};
  // For example, load F000h with 1001h bytes would run past FFFFh and is rejected.
  if (options.load + image.size() > 0x10000)
    return AnalysisError{
        0, 0, "the image runs past FFFFh from its load address " + Hex4(options.load) + "h"};
  for (std::uint16_t e : options.entries) {
    // The wrapping subtraction catches both sides: with load 8000h and size 100h, entry 7FFFh
    // gives FFFFh, which is not below 100h.
    if (static_cast<std::uint16_t>(e - options.load) >= image.size())
      return AnalysisError{0, 0, "the entry point " + Hex4(e) + "h is outside the image"};
  }
  Analysis a;
  a.load = options.load;
  a.size = image.size();
  a.kinds.assign(image.size(), ByteKind::kUnreached);
  a.starts.assign(image.size(), false);
  // An empty image is not followed: the result has no entries, labels or references.
  if (!image.empty()) {
    Follower follower(image, options, a);
    if (auto error = follower.Run()) return error;
  }
  analysis = std::move(a);
  return std::nullopt;
}

}  // namespace zendrik
