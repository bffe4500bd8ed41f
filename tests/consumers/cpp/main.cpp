// Steps through a few bytes with the installed library's facts and says
// where each call goes; exits 1 if a fact is not what the bytes say.
#include <zendrik/instruction.h>

#include <cstdint>
#include <cstdio>
#include <span>

int main() {
  const std::uint8_t code[] = {0xCD, 0x06, 0x80, 0x18, 0xFE, 0x00, 0xC9};
  std::span<const std::uint8_t> rest(code);
  std::uint16_t address = 0x8000;
  int calls = 0, returns = 0;
  while (!rest.empty()) {
    const zendrik::Instruction in = zendrik::Decode(rest, address);
    std::printf("%04X %.*s\n", address,
                static_cast<int>(zendrik::TextOf(rest, false).view().size()),
                zendrik::TextOf(rest, false).view().data());
    if (in.flow == zendrik::Flow::kCall && in.has_target && in.target == 0x8006) ++calls;
    if (in.flow == zendrik::Flow::kReturn) ++returns;
    if (in.flow == zendrik::Flow::kJump && !(in.has_target && in.target == 0x8003)) return 1;
    rest = rest.subspan(in.length);
    address = static_cast<std::uint16_t>(address + in.length);
  }
  return calls == 1 && returns == 1 ? 0 : 1;
}
