/* The C interface, from C: the facts, a caller's older (smaller) struct,
 * the text into buffers of every size, and no bytes at all. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <zendrik/zendrik.h>

static int failures = 0;

#define CHECK(condition)                                              \
  do {                                                                \
    if (!(condition)) {                                               \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

/* The first fields of the struct, as a program built against a library that
   knew only those would declare it. */
typedef struct {
  size_t size;
  uint8_t length;
  uint8_t status;
  uint8_t flow;
} older_instruction;

int main(void) {
  static const uint8_t call[] = {0xCC, 0x34, 0x12}; /* CALL Z,1234h */
  static const uint8_t djnz[] = {0x10, 0xFE};
  static const uint8_t store[] = {0xED, 0x73, 0x00, 0xC0}; /* LD (C000h),SP */
  zendrik_instruction in;
  char buffer[64];
  size_t n;

  memset(&in, 0xAA, sizeof in);
  in.size = sizeof in;
  CHECK(zendrik_decode(call, sizeof call, 0x8000, &in) == 3);
  CHECK(in.length == 3 && in.status == ZENDRIK_STATUS_INSTRUCTION);
  CHECK(in.flow == ZENDRIK_FLOW_CONDITIONAL_CALL);
  CHECK(in.has_target == 1 && in.target == 0x1234);
  CHECK(in.repeats == 0 && in.memory_access == ZENDRIK_ACCESS_NONE);
  CHECK(in.size == sizeof in);

  in.size = sizeof in;
  CHECK(zendrik_decode(djnz, sizeof djnz, 0xFFFF, &in) == 2);
  CHECK(in.flow == ZENDRIK_FLOW_CONDITIONAL_JUMP && in.has_target && in.target == 0xFFFF);

  in.size = sizeof in;
  CHECK(zendrik_decode(store, sizeof store, 0, &in) == 4);
  CHECK(in.memory_access == ZENDRIK_ACCESS_WRITE && in.memory_width == 2 &&
        in.memory_address == 0xC000);

  /* Cut short: the form's full length, no target. */
  in.size = sizeof in;
  CHECK(zendrik_decode(call, 2, 0, &in) == 3);
  CHECK(in.status == ZENDRIK_STATUS_CUT_SHORT && in.has_target == 0);

  /* An older struct: its fields are filled, nothing past its size is written. */
  {
    struct {
      older_instruction in;
      unsigned char guard[sizeof(zendrik_instruction)];
    } older;
    memset(&older, 0x5A, sizeof older);
    older.in.size = offsetof(older_instruction, flow) + 1;
    CHECK(zendrik_decode(call, sizeof call, 0, (zendrik_instruction*)&older) == 3);
    CHECK(older.in.length == 3 && older.in.status == ZENDRIK_STATUS_INSTRUCTION &&
          older.in.flow == ZENDRIK_FLOW_CONDITIONAL_CALL);
    {
      const unsigned char* after = (const unsigned char*)&older.in + older.in.size;
      const unsigned char* end = (const unsigned char*)(&older + 1);
      for (; after < end; ++after) CHECK(*after == 0x5A);
    }
  }

  /* No bytes: length 0; a NULL struct is allowed. */
  in.size = sizeof in;
  CHECK(zendrik_decode(call, 0, 0, &in) == 0 && in.length == 0);
  CHECK(zendrik_decode(call, sizeof call, 0, NULL) == 3);

  /* Text, as snprintf: the whole line's length, cut to the buffer. */
  n = zendrik_text(call, sizeof call, 0, buffer, sizeof buffer);
  CHECK(n == strlen(" CALL Z,$1234") && strcmp(buffer, " CALL Z,$1234") == 0);
  n = zendrik_text(call, sizeof call, 1, buffer, sizeof buffer);
  CHECK(strcmp(buffer, " CALL Z,$1234\t\t;CC3412") == 0 && n == strlen(buffer));
  n = zendrik_text(call, sizeof call, 0, buffer, 6);
  CHECK(n == 13 && strcmp(buffer, " CALL") == 0);
  n = zendrik_text(call, sizeof call, 0, buffer, 1);
  CHECK(n == 13 && buffer[0] == '\0');
  CHECK(zendrik_text(call, sizeof call, 0, NULL, 0) == 13);
  strcpy(buffer, "x");
  CHECK(zendrik_text(call, 0, 1, buffer, sizeof buffer) == 0 && buffer[0] == '\0');

  if (failures != 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  return 0;
}
