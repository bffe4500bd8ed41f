/* Fixed-point arithmetic in Q16.16: multiply, divide, square root, sine and
 * cosine from a quarter-wave table with interpolation, and atan2 by CORDIC.
 * Written for Zendrik's benchmark as a sample of compiled Z80 code. */
#include "board.h"

typedef int32_t fixed;
#define FIX_ONE 65536L
#define FIX_PI 205887L

/* sin(i * pi / 32) in Q16.16 for i = 0 .. 16. */
static const fixed sine_table[17] = {
    0,     6424,  12785, 19024, 25080, 30893, 36410, 41576, 46341,
    50660, 54491, 57798, 60547, 62714, 64277, 65220, 65536};

/* atan(2^-i) in Q16.16. */
static const fixed cordic_angles[16] = {51472, 30386, 16055, 8150, 4091, 2047, 1024, 512,
                                        256,   128,   64,    32,   16,   8,    4,    2};

static fixed fix_mul(fixed a, fixed b) {
  uint8_t negative = 0;
  if (a < 0) {
    a = -a;
    negative ^= 1;
  }
  if (b < 0) {
    b = -b;
    negative ^= 1;
  }
  uint32_t ah = (uint32_t)a >> 16, al = (uint32_t)a & 0xFFFF;
  uint32_t bh = (uint32_t)b >> 16, bl = (uint32_t)b & 0xFFFF;
  uint32_t r = ((ah * bh) << 16) + ah * bl + al * bh + ((al * bl) >> 16);
  return negative ? -(fixed)r : (fixed)r;
}

static fixed fix_div(fixed a, fixed b) {
  uint8_t negative = 0;
  if (b == 0) return a < 0 ? INT32_MIN : INT32_MAX;
  if (a < 0) {
    a = -a;
    negative ^= 1;
  }
  if (b < 0) {
    b = -b;
    negative ^= 1;
  }
  uint32_t remainder = (uint32_t)a, divisor = (uint32_t)b, quotient = 0;
  /* Long division, one bit of the quotient per step. */
  uint32_t q = remainder / divisor;
  remainder %= divisor;
  for (uint8_t i = 0; i < 16; i++) {
    remainder <<= 1;
    quotient <<= 1;
    if (remainder >= divisor) {
      remainder -= divisor;
      quotient |= 1;
    }
  }
  quotient |= q << 16;
  return negative ? -(fixed)quotient : (fixed)quotient;
}

static fixed fix_sqrt(fixed x) {
  if (x <= 0) return 0;
  uint32_t remainder = (uint32_t)x, root = 0, bit = 1UL << 30;
  while (bit > remainder) bit >>= 2;
  while (bit) {
    if (remainder >= root + bit) {
      remainder -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  /* The root of the raw value is in Q8.8; eight more bits by the same steps. */
  return (fixed)(root << 8);
}

static fixed fix_sin(fixed angle) {
  /* Reduce to 0 .. 2 pi, then to a quarter wave. */
  while (angle < 0) angle += 2 * FIX_PI;
  while (angle >= 2 * FIX_PI) angle -= 2 * FIX_PI;
  uint8_t negative = 0;
  if (angle >= FIX_PI) {
    angle -= FIX_PI;
    negative = 1;
  }
  if (angle > FIX_PI / 2) angle = FIX_PI - angle;
  /* Position in the table in steps of pi / 32, with the fraction in 8 bits. */
  uint32_t position = (uint32_t)fix_div(angle, FIX_PI / 32);
  uint8_t index = (uint8_t)(position >> 16);
  uint8_t fraction = (uint8_t)(position >> 8);
  fixed value = sine_table[index];
  if (index < 16) value += ((sine_table[index + 1] - value) * fraction) >> 8;
  return negative ? -value : value;
}

static fixed fix_cos(fixed angle) { return fix_sin(angle + FIX_PI / 2); }

static fixed fix_atan2(fixed y, fixed x) {
  fixed angle = 0;
  if (x < 0) {
    x = -x;
    y = -y;
    angle = y > 0 ? -FIX_PI : FIX_PI;
  }
  for (uint8_t i = 0; i < 16; i++) {
    fixed dx = x >> i, dy = y >> i;
    if (y > 0) {
      x += dy;
      y -= dx;
      angle += cordic_angles[i];
    } else {
      x -= dy;
      y += dx;
      angle -= cordic_angles[i];
    }
  }
  return angle;
}

static void put_fixed(fixed v) {
  if (v < 0) {
    put_char('-');
    v = -v;
  }
  put_hex((uint16_t)(v >> 16), 4);
  put_char('.');
  put_hex((uint16_t)v, 4);
  put_char(' ');
}

int main(void) {
  fixed x = FIX_ONE / 3, sum = 0;
  for (uint8_t i = 0; i < 8; i++) {
    fixed a = fix_mul(x, (fixed)i * FIX_ONE);
    sum += fix_mul(fix_sin(a), fix_sin(a)) + fix_mul(fix_cos(a), fix_cos(a));
  }
  put_fixed(fix_div(sum, 8 * FIX_ONE));
  put_fixed(fix_sqrt(2 * FIX_ONE));
  put_fixed(fix_atan2(FIX_ONE, FIX_ONE));
  put_fixed(fix_div(-7 * FIX_ONE, 3 * FIX_ONE));
  put_text("\r\n");
  return 0;
}
