/* A small printf-like formatter for a serial console: %c %s %d %u %x %X
 * %ld %lu %lx %%, with flags '-' and '0' and a field width. Written for
 * Zendrik's benchmark as a sample of compiled Z80 code. */
#include <stdarg.h>

#include "board.h"

/* These bits are combined in a formatter's flags. '-' sets F_LEFT, '0' sets F_ZERO and an 'l'
   before the conversion sets F_LONG. */
#define F_LEFT 0x01
#define F_ZERO 0x02
#define F_LONG 0x04
#define F_UPPER 0x08

/* This is scratch space shared by %c and the numeric conversions. to_digits writes least
   significant digit first, so numbers reach emit with reversed set. A 32-bit decimal needs at most
   ten places. */
static char digits[12];

static uint8_t to_digits(uint32_t value, uint8_t base, uint8_t upper) {
  const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  uint8_t n = 0;
  /* A do-while loop so that a value of 0 still yields the single digit "0". */
  do {
    digits[n++] = set[value % base];
    value /= base;
  } while (value);
  return n;
}

static void pad(uint8_t count, char c) {
  while (count--) put_char(c);
}

static void emit(const char *text, uint8_t length, uint8_t reversed, uint8_t width,
                 uint8_t flags, char sign) {
  /* For example, width 6 and -42: length 2 plus the sign gives total 3 and fill 3. That prints "
     -42", or "-00042" with the '0' flag. */
  uint8_t total = (uint8_t)(length + (sign ? 1 : 0));
  uint8_t fill = width > total ? (uint8_t)(width - total) : 0;
  if (!(flags & F_LEFT) && !(flags & F_ZERO)) pad(fill, ' ');
  if (sign) put_char(sign);
  /* Zero padding goes between the sign and the digits, and only when the output is
     right-justified. */
  if (!(flags & F_LEFT) && (flags & F_ZERO)) pad(fill, '0');
  if (reversed)
    while (length) put_char(text[--length]);
  else
    while (length--) put_char(*text++);
  if (flags & F_LEFT) pad(fill, ' ');
}

void format(const char *f, ...) {
  va_list args;
  va_start(args, f);
  for (; *f; f++) {
    if (*f != '%') {
      /* Each '\n' becomes CR LF for the serial console. */
      if (*f == '\n') put_char('\r');
      put_char(*f);
      continue;
    }
    uint8_t flags = 0, width = 0;
    /* The flag and width scans peek at f[1], so f stays on the last character consumed. '-' and
       '0' may repeat in any order. */
    for (;; f++) {
      if (f[1] == '-')
        flags |= F_LEFT;
      else if (f[1] == '0')
        flags |= F_ZERO;
      else
        break;
    }
    while (f[1] >= '0' && f[1] <= '9') width = (uint8_t)(width * 10 + (*++f - '0'));
    if (f[1] == 'l') {
      flags |= F_LONG;
      f++;
    }
    char sign = 0;
    uint32_t value;
    /* The pre-increment lands f on the conversion letter, and the loop's f++ steps past it. */
    switch (*++f) {
      case 'c':
        digits[0] = (char)va_arg(args, int);
        /* Only F_LEFT is passed on, so a '0' flag never zero-pads %c or %s. */
        emit(digits, 1, 0, width, flags & F_LEFT, 0);
        break;
      case 's': {
        const char *s = va_arg(args, const char *);
        /* The length is capped at 255 because emit takes an 8-bit length; longer strings are cut
           short. */
        uint8_t n = 0;
        while (s[n] && n < 255) n++;
        emit(s, n, 0, width, flags & F_LEFT, 0);
        break;
      }
      case 'd':
        if (flags & F_LONG) {
          long v = va_arg(args, long);
          if (v < 0) sign = '-';
          value = v < 0 ? (uint32_t)-v : (uint32_t)v;
        } else {
          int v = va_arg(args, int);
          if (v < 0) sign = '-';
          /* v is negated as a long so that the most negative int still gives its magnitude where
             int is 16 bits. */
          value = v < 0 ? (uint32_t)-(long)v : (uint32_t)v;
        }
        emit(digits, to_digits(value, 10, 0), 1, width, flags, sign);
        break;
      case 'u':
      case 'x':
      case 'X':
        /* va_arg must name the promoted type that was passed, so the 'l' flag picks between
           unsigned long and unsigned. */
        value = (flags & F_LONG) ? va_arg(args, unsigned long) : va_arg(args, unsigned);
        emit(digits, to_digits(value, *f == 'u' ? 10 : 16, *f == 'X'), 1, width, flags, 0);
        break;
      case '%':
        put_char('%');
        break;
      default:
        put_char('?');
        break;
    }
  }
  va_end(args);
}

int main(void) {
  static const char *const names[] = {"boot", "disk", "clock", "serial"};
  format("%-8s|%8s|\n", "left", "right");
  /* For i = 2 the line prints "2: clock  03E6 -2468 c", because 0x1F3 * 2 is 0x3E6 and 2 * -1234
     is -2468. */
  for (uint8_t i = 0; i < 4; i++)
    format("%u: %-6s %04X %5d %c\n", i, names[i], 0x1F3u * i, (int)(i * -1234), 'a' + i);
  format("%ld %lu %08lx %%\n", -123456789L, 4000000000UL, 0xDEADBEEFUL);
  return 0;
}
