/* Zendrik's Z80 decoder for C programs: the facts of one instruction from
 * its bytes, and its line as Zendrik's listing writes it. Covers the
 * documented Z80 set, the Z180 additions and the undocumented forms.
 *
 * Nothing here allocates, keeps state or calls back; every function may be
 * called from any thread. Link with `pkg-config --cflags --libs zendrik`.
 *
 *   zendrik_instruction in;
 *   in.size = sizeof in;
 *   size_t n = zendrik_decode(bytes, count, 0x8000, &in);
 *   if (in.flow == ZENDRIK_FLOW_CALL && in.has_target) ... in.target ...
 */
#ifndef ZENDRIK_ZENDRIK_H
#define ZENDRIK_ZENDRIK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* zendrik_instruction.status */
enum {
  ZENDRIK_STATUS_INSTRUCTION = 0, /* a whole form */
  ZENDRIK_STATUS_UNKNOWN = 1,     /* no form: the first byte is an unknown opcode (length 1) */
  ZENDRIK_STATUS_CUT_SHORT = 2    /* a form that runs past the end of the bytes given */
};

/* zendrik_instruction.flow: where control goes after the instruction. */
enum {
  ZENDRIK_FLOW_CONTINUES = 0,          /* the next instruction (also SLP and unknown opcodes) */
  ZENDRIK_FLOW_JUMP = 1,               /* JR e, JP nn */
  ZENDRIK_FLOW_CONDITIONAL_JUMP = 2,   /* JR cc,e, JP cc,nn, DJNZ e */
  ZENDRIK_FLOW_CALL = 3,               /* CALL nn */
  ZENDRIK_FLOW_CONDITIONAL_CALL = 4,   /* CALL cc,nn */
  ZENDRIK_FLOW_RESTART = 5,            /* RST p */
  ZENDRIK_FLOW_RETURN = 6,             /* RET, RETN, RETI */
  ZENDRIK_FLOW_CONDITIONAL_RETURN = 7, /* RET cc */
  ZENDRIK_FLOW_INDIRECT_JUMP = 8,      /* JP (HL), JP (IX), JP (IY): no target known */
  ZENDRIK_FLOW_HALT = 9                /* HALT */
};

/* zendrik_instruction.memory_access: a (nn) operand's use of memory. */
enum { ZENDRIK_ACCESS_NONE = 0, ZENDRIK_ACCESS_READ = 1, ZENDRIK_ACCESS_WRITE = 2 };

typedef struct zendrik_instruction {
  /* Set by the caller to sizeof(zendrik_instruction) before each call: a
     library with a larger struct fills only the fields that fit. */
  size_t size;
  /* Bytes of the form; 1 for an unknown opcode. A form cut short keeps its
     full length, which then exceeds the bytes given. */
  uint8_t length;
  uint8_t status; /* ZENDRIK_STATUS_... */
  uint8_t flow;   /* ZENDRIK_FLOW_... */
  /* 1 for JR, DJNZ, JP nn, JP cc,nn, CALL, CALL cc and RST, whose target
     address is then `target` (JR and DJNZ count from the next instruction,
     wrapping within 64 KiB); 0 where the operand's bytes are missing. */
  uint8_t has_target;
  uint16_t target;
  /* 1 for the repeating block instructions (LDIR ... OTDR, OTIMR, OTDMR). */
  uint8_t repeats;
  /* A (nn) operand: `memory_width` bytes (1 or 2) at `memory_address` are
     read or written (ZENDRIK_ACCESS_...). */
  uint8_t memory_access;
  uint8_t memory_width;
  uint16_t memory_address;
} zendrik_instruction;

/* Decodes the instruction at the start of `bytes` (`count` of them, at most
   4 are read), which stands at `address`, into `*instruction` (whose `size`
   the caller has set). Returns the instruction's length in bytes, which
   exceeds `count` for a form cut short; 0 when `count` is 0 (the struct is
   then filled as an unknown opcode of length 0). `instruction` may be NULL. */
size_t zendrik_decode(const uint8_t* bytes, size_t count, uint16_t address,
                      zendrik_instruction* instruction);

/* Writes the listing's line for the first instruction of `bytes` (as
   upper-case hex text), without its line end, into `buffer` of `size`
   characters, NUL-terminated and cut to fit; with `with_hex` non-zero the
   line ends with the comment that repeats the bytes. Returns the line's
   length (at most 40), as snprintf does: the line was cut where the result
   is `size` or more. `count` 0 writes an empty string and returns 0.
   `buffer` may be NULL when `size` is 0. */
size_t zendrik_text(const uint8_t* bytes, size_t count, int with_hex, char* buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* ZENDRIK_ZENDRIK_H */
