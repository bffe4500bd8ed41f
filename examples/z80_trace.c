/* Lists a few bytes of Z80 code with their addresses, as an emulator's
 * debugger would, and marks where each instruction sends control: the
 * calls to step over, the returns that step out, the jumps taken.
 *
 *   cc z80_trace.c $(pkg-config --cflags --libs zendrik) -o z80_trace
 */
#include <stdio.h>
#include <string.h>
#include <zendrik/zendrik.h>

static const uint8_t program[] = {
    0x31, 0x00, 0x00, /* LD SP,0 */
    0xCD, 0x0A, 0x80, /* CALL 800A */
    0xFF,             /* RST 38H */
    0x76,             /* HALT */
    0x18, 0xFE,       /* JR 8008 */
    0x3E, 0x05,       /* LD A,5 */
    0x3D,             /* DEC A */
    0x20, 0xFD,       /* JR NZ,800C */
    0xC8,             /* RET Z */
    0xED, 0xB0,       /* LDIR */
    0xC9,             /* RET */
    0xDD,             /* DD alone at the end: an unknown opcode */
};

static const char* mark(const zendrik_instruction* in) {
  switch (in->flow) {
    case ZENDRIK_FLOW_CALL:
    case ZENDRIK_FLOW_CONDITIONAL_CALL:
    case ZENDRIK_FLOW_RESTART:
      return "call";
    case ZENDRIK_FLOW_RETURN:
    case ZENDRIK_FLOW_CONDITIONAL_RETURN:
      return "return";
    case ZENDRIK_FLOW_JUMP:
    case ZENDRIK_FLOW_CONDITIONAL_JUMP:
    case ZENDRIK_FLOW_INDIRECT_JUMP:
      return "jump";
    case ZENDRIK_FLOW_HALT:
      return "halt";
    default:
      return NULL;
  }
}

int main(void) {
  const uint16_t origin = 0x8000;
  size_t at = 0;
  while (at < sizeof program) {
    zendrik_instruction in;
    char text[64];
    size_t i;
    const char* m;
    in.size = sizeof in;
    zendrik_decode(program + at, sizeof program - at, (uint16_t)(origin + at), &in);
    zendrik_text(program + at, sizeof program - at, 0, text, sizeof text);
    printf("%04X ", (unsigned)(origin + at));
    for (i = 0; i < 4; ++i) {
      if (i < in.length && at + i < sizeof program)
        printf(" %02X", program[at + i]);
      else
        printf("   ");
    }
    printf("  %s", text);
    m = mark(&in);
    if (in.status == ZENDRIK_STATUS_UNKNOWN) printf(" ; unknown opcode");
    if (m != NULL || in.repeats) printf("%*s;", (int)(16 - strlen(text)), "");
    if (m != NULL) {
      const int conditional = in.flow == ZENDRIK_FLOW_CONDITIONAL_JUMP ||
                              in.flow == ZENDRIK_FLOW_CONDITIONAL_CALL ||
                              in.flow == ZENDRIK_FLOW_CONDITIONAL_RETURN;
      printf(" %s%s", conditional ? "conditional " : "", m);
    }
    if (in.has_target) printf(" %04X", (unsigned)in.target);
    if (in.repeats) printf(" repeats");
    printf("\n");
    at += in.length;
  }
  return 0;
}
