/* A tiny stack-machine interpreter with a reader that turns a line of text
 * such as "3 4 + dup * ." into byte code: a tokenizer state machine, a
 * dictionary lookup and a dispatch switch. Written for Zendrik's benchmark as
 * a sample of compiled Z80 code. */
#include "board.h"

/* OP_END must stay 0. run treats every opcode from OP_ADD to OP_LT as a two-operand pop unless it
   is excluded by name, so inserting an opcode inside that range changes how many values it pops. */
enum {
  OP_END, OP_PUSH, OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD, OP_DUP, OP_DROP,
  OP_SWAP, OP_OVER, OP_PRINT, OP_EMIT, OP_EQ, OP_LT, OP_JZ, OP_JMP, OP_NEG
};

/* compile searches this table linearly. OP_PUSH, OP_JZ and OP_JMP have no names, so no line of
   text can produce them. */
static const struct word {
  const char *name;
  uint8_t op;
} words[] = {
    {"+", OP_ADD},      {"-", OP_SUB},   {"*", OP_MUL},     {"/", OP_DIV},
    {"mod", OP_MOD},    {"dup", OP_DUP}, {"drop", OP_DROP}, {"swap", OP_SWAP},
    {"over", OP_OVER},  {".", OP_PRINT}, {"emit", OP_EMIT}, {"=", OP_EQ},
    {"<", OP_LT},       {"negate", OP_NEG},
};

/* compile writes the byte code here and run reads it; each line overwrites the previous one. */
static uint8_t code[128];
static int16_t stack[32];

static void print_number(int16_t v) {
  char text[7];
  uint8_t n = 0;
  /* Digits are collected least significant first into text and printed in reverse, with the sign
     written ahead of them. */
  uint16_t u = v < 0 ? (uint16_t)-v : (uint16_t)v;
  do {
    text[n++] = (char)('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0) put_char('-');
  while (n) put_char(text[--n]);
  put_char(' ');
}

/* The result is 1 only when the first n characters of a equal b and b ends right there. For a =
   "dup *", n = 3 and b = "dup", it gives 1; for b = "drop" it gives 0. */
static uint8_t same(const char *a, const char *b, uint8_t n) {
  while (n--)
    if (*a++ != *b++) return 0;
  return *b == 0;
}

/* Compiles the line; returns the code's length, or 0 on an unknown word. */
static uint8_t compile(const char *line) {
  /* The terminating 0 counts as blank, so the last number or word is emitted before the loop stops
     at the 0. */
  enum { SPACE, NUMBER, WORD } state = SPACE;
  const char *start = line;
  int16_t number = 0;
  uint8_t pc = 0;
  for (;; line++) {
    char c = *line;
    uint8_t blank = c == ' ' || c == '\t' || c == 0;
    switch (state) {
      case SPACE:
        /* A digit starts a number only after a blank, so a word such as "x2" stays a word. */
        if (c >= '0' && c <= '9') {
          number = c - '0';
          state = NUMBER;
        } else if (!blank) {
          start = line;
          state = WORD;
        }
        break;
      case NUMBER:
        if (c >= '0' && c <= '9') {
          number = (int16_t)(number * 10 + (c - '0'));
        } else if (blank) {
          code[pc++] = OP_PUSH;
          /* The 16-bit operand is stored low byte first, the order in which OP_PUSH reassembles
             it. */
          code[pc++] = (uint8_t)number;
          code[pc++] = (uint8_t)(number >> 8);
          state = SPACE;
        } else {
          /* A digit run followed by a non-blank, such as "12x", fails the whole line. */
          return 0;
        }
        break;
      case WORD:
        if (blank) {
          uint8_t i = 0;
          /* The word's length is the distance from start to the blank that ended it. */
          while (i < sizeof words / sizeof words[0] &&
                 !same(start, words[i].name, (uint8_t)(line - start)))
            i++;
          if (i == sizeof words / sizeof words[0]) return 0;
          code[pc++] = words[i].op;
          state = SPACE;
        }
        break;
    }
    if (c == 0) break;
  }
  /* OP_END is appended so that run stops and reports the stack depth. */
  code[pc++] = OP_END;
  return pc;
}

static int8_t run(void) {
  uint8_t pc = 0, sp = 0;
  for (;;) {
    uint8_t op = code[pc++];
    int16_t a = 0, b = 0;
    /* b is popped first, so it is the top value: "7 3 -" gives a = 7 and b = 3, so 4. Fewer than
       two values returns -1. */
    if (op >= OP_ADD && op <= OP_LT && op != OP_DUP && op != OP_DROP && op != OP_PRINT &&
        op != OP_EMIT) {
      if (sp < 2) return -1;
      b = stack[--sp];
      a = stack[--sp];
    }
    switch (op) {
      /* Returns the depth of the remaining stack; main treats any negative result as an error. */
      case OP_END: return (int8_t)sp;
      case OP_PUSH:
        stack[sp++] = (int16_t)(code[pc] | (code[pc + 1] << 8));
        pc += 2;
        break;
      case OP_ADD: stack[sp++] = a + b; break;
      case OP_SUB: stack[sp++] = a - b; break;
      case OP_MUL: stack[sp++] = a * b; break;
      case OP_DIV:
        if (b == 0) return -2;
        stack[sp++] = a / b;
        break;
      case OP_MOD:
        if (b == 0) return -2;
        stack[sp++] = a % b;
        break;
      /* DUP copies the top value into the next free slot; OVER turns a b into a b a. */
      case OP_DUP: stack[sp] = stack[sp - 1]; sp++; break;
      case OP_DROP: sp--; break;
      case OP_SWAP: stack[sp++] = b; stack[sp++] = a; break;
      case OP_OVER: stack[sp++] = a; stack[sp++] = b; stack[sp++] = a; break;
      case OP_PRINT: print_number(stack[--sp]); break;
      case OP_EMIT: put_char((char)stack[--sp]); break;
      /* True is -1 (all bits set) and false is 0. */
      case OP_EQ: stack[sp++] = a == b ? -1 : 0; break;
      case OP_LT: stack[sp++] = a < b ? -1 : 0; break;
      case OP_NEG: stack[sp - 1] = (int16_t)-stack[sp - 1]; break;
      /* The operand byte is an absolute offset into code. A nonzero popped value skips over the
         operand, and zero jumps to it. */
      case OP_JZ: pc = stack[--sp] ? (uint8_t)(pc + 1) : code[pc]; break;
      case OP_JMP: pc = code[pc]; break;
      default: return -3;
    }
    /* A depth of 32 or more after any step stops the run with -4. */
    if (sp >= sizeof stack / sizeof stack[0]) return -4;
  }
}

int main(void) {
  static const char *const lines[] = {"3 4 + dup * .", "100 7 mod . 100 7 / .",
                                      "65 emit 66 emit 1 2 < .", "5 negate 3 swap - .",
                                      "1 2 over . . ."};
  for (uint8_t i = 0; i < sizeof lines / sizeof lines[0]; i++) {
    /* run executes only if compile produced code. "3 4 + dup * ." prints "49 ". */
    if (!compile(lines[i]) || run() < 0) put_text("error");
    put_text("\r\n");
  }
  return 0;
}
