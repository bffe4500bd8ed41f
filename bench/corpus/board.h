/* The little board the benchmark's programs are written for: a serial port
 * at I/O ports 0x10 (data) and 0x11 (status, bit 0 set when a byte can be
 * sent, bit 1 set when one has arrived). Written for Zendrik's benchmark.
 * With a host compiler the port is standard input and output, so that the
 * programs can be tried out on the build machine too. */
#ifndef BOARD_H
#define BOARD_H

#include <stdint.h>

#ifdef __SDCC
__sfr __at(0x10) serial_data;
__sfr __at(0x11) serial_status;

static void put_char(char c) {
  while (!(serial_status & 0x01)) {
  }
  serial_data = (uint8_t)c;
}

static int get_char(void) {
  while (!(serial_status & 0x02)) {
  }
  return serial_data;
}
#else
#include <stdio.h>
static void put_char(char c) { putchar(c); }
static int get_char(void) { return getchar(); }
#endif

static void put_text(const char *s) {
  while (*s) put_char(*s++);
}

static void put_hex(uint16_t v, uint8_t digits) {
  while (digits--) put_char("0123456789ABCDEF"[(v >> (digits * 4)) & 0x0F]);
}

#endif
