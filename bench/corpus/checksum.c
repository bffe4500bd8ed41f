/* Checksums over a buffer: CRC-16/CCITT bit by bit, CRC-32 from a table
 * built at start-up, Adler-32 and Fletcher-16. Written for Zendrik's
 * benchmark as a sample of compiled Z80 code. */
#include "board.h"

/* crc32_init fills this table and must run before crc32 reads it; until then every entry is zero. */
static uint32_t crc32_table[256];
static uint8_t buffer[512];

static uint16_t crc16_ccitt(const uint8_t *data, uint16_t length, uint16_t crc) {
  while (length--) {
    /* Each byte is XORed into the high byte of the register, and eight shifts follow, most
       significant bit first. A top bit that is set before a shift brings in 0x1021. main starts
       the register at 0xFFFF. */
    crc ^= (uint16_t)*data++ << 8;
    for (uint8_t bit = 0; bit < 8; bit++)
      crc = (crc & 0x8000) ? (uint16_t)((crc << 1) ^ 0x1021) : (uint16_t)(crc << 1);
  }
  return crc;
}

static void crc32_init(void) {
  for (uint16_t n = 0; n < 256; n++) {
    uint32_t c = n;
    /* Entry n is n put through eight reflected steps, low bit first. A set low bit XORs in
       0xEDB88320 after the shift; for example, n = 0 stays 0. */
    for (uint8_t k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320UL ^ (c >> 1) : c >> 1;
    crc32_table[n] = c;
  }
}

static uint32_t crc32(const uint8_t *data, uint16_t length) {
  /* The register starts at all ones and is inverted on return. Its low byte XOR the data byte
     picks the table entry for each step. */
  uint32_t c = 0xFFFFFFFFUL;
  while (length--) c = crc32_table[(uint8_t)(c ^ *data++)] ^ (c >> 8);
  return c ^ 0xFFFFFFFFUL;
}

static uint32_t adler32(const uint8_t *data, uint16_t length) {
  uint16_t a = 1, b = 0;
  while (length--) {
    a += *data++;
    /* Both sums are reduced by the Adler-32 modulus 65521 by a single subtraction each step, and
       the result packs b above a. */
    if (a >= 65521U) a -= 65521U;
    b += a;
    if (b >= 65521U) b -= 65521U;
  }
  return ((uint32_t)b << 16) | a;
}

static uint16_t fletcher16(const uint8_t *data, uint16_t length) {
  uint8_t sum1 = 0, sum2 = 0;
  while (length--) {
    /* The sum is widened to 16 bits so that modulo 255 sees the whole of it: sum1 = 200 and a byte
       of 100 give 300, which becomes 45. */
    uint16_t s = (uint16_t)(sum1 + *data++);
    sum1 = (uint8_t)(s % 255);
    sum2 = (uint8_t)((sum2 + sum1) % 255);
  }
  return (uint16_t)((sum2 << 8) | sum1);
}

static void report(const char *name, uint32_t value) {
  put_text(name);
  put_text(": ");
  /* put_hex takes only 16 bits, so the 32-bit value is printed as its high half and then its low
     half, eight hex digits in all. */
  put_hex((uint16_t)(value >> 16), 4);
  put_hex((uint16_t)value, 4);
  put_text("\r\n");
}

int main(void) {
  uint16_t seed = 0xACE1;
  for (uint16_t i = 0; i < sizeof buffer; i++) {
    /* A 16-bit Galois LFSR fills the buffer. */
    seed = (seed >> 1) ^ (-(seed & 1u) & 0xB400u);
    buffer[i] = (uint8_t)seed;
  }
  /* This must come before the crc32 report, which reads the table. */
  crc32_init();
  report("crc16", crc16_ccitt(buffer, sizeof buffer, 0xFFFF));
  report("crc32", crc32(buffer, sizeof buffer));
  report("adler32", adler32(buffer, sizeof buffer));
  report("fletcher16", fletcher16(buffer, sizeof buffer));
  return 0;
}
