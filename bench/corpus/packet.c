/* A framed serial protocol: a receive state machine for packets of the form
 * SOH, length, type, payload, checksum with byte stuffing, a ring buffer
 * filled from the port, and replies built in the same frame. Written for
 * Zendrik's benchmark as a sample of compiled Z80 code. */
#include "board.h"

#define SOH 0x01
#define ESC 0x1B
/* RING must be a power of two because indices wrap with & (RING - 1). */
#define RING 64
#define MAX_PAYLOAD 32

static uint8_t ring[RING];
/* ring_put moves head and ring_get moves tail, and equal indices mean empty. One slot is always
   left unused, so the ring holds at most 63 bytes. */
static volatile uint8_t ring_head, ring_tail;

/* rx carries the frame in progress from one call of receive to the next. */
static struct {
  enum { WAIT, LENGTH, TYPE, PAYLOAD, CHECK } state;
  uint8_t escaped, length, type, count, sum;
  uint8_t payload[MAX_PAYLOAD];
} rx;

/* counters[0] counts good frames, [1] checksum failures, [2] unknown types and [3] bytes dropped
   on a full ring. 'S' returns all four, low byte first. */
static uint16_t counters[4];
/* Register indices are masked with 15, so reads and writes past the end wrap to the start. */
static uint8_t registers[16];

static void ring_put(uint8_t b) {
  uint8_t next = (uint8_t)((ring_head + 1) & (RING - 1));
  if (next != ring_tail) {
    ring[ring_head] = b;
    ring_head = next;
  } else {
    counters[3]++;
  }
}

static int16_t ring_get(void) {
  if (ring_tail == ring_head) return -1;
  uint8_t b = ring[ring_tail];
  ring_tail = (uint8_t)((ring_tail + 1) & (RING - 1));
  return b;
}

static void send_byte(uint8_t b, uint8_t *sum) {
  *sum = (uint8_t)(*sum + b);
  if (b == SOH || b == ESC) {
    put_char(ESC);
    /* SOH and ESC are sent as ESC followed by the byte XOR 0x20, so a bare SOH only ever starts a
       frame. */
    b ^= 0x20;
  }
  put_char((char)b);
}

static void send_packet(uint8_t type, const uint8_t *data, uint8_t length) {
  uint8_t sum = 0;
  put_char(SOH);
  send_byte(length, &sum);
  send_byte(type, &sum);
  while (length--) send_byte(*data++, &sum);
  /* The checksum is the negated sum, so length, type, payload and checksum add to 0 modulo 256. An
     empty 'w' reply (0x77) carries 0x89. */
  send_byte((uint8_t)-sum, &sum);
}

static void handle(void) {
  uint8_t reply[MAX_PAYLOAD];
  uint8_t n = 0;
  switch (rx.type) {
    case 'P': /* ping: echo the payload */
      send_packet('p', rx.payload, rx.length);
      return;
    case 'R': /* read registers: first, count */
      /* payload[0] is the first register and payload[1] the count, capped at 32. First 14 with
         count 4 reads registers 14, 15, 0 and 1. */
      for (uint8_t i = 0; i < rx.payload[1] && n < MAX_PAYLOAD; i++)
        reply[n++] = registers[(rx.payload[0] + i) & 15];
      send_packet('r', reply, n);
      return;
    case 'W': /* write registers: first, values... */
      for (uint8_t i = 1; i < rx.length; i++) registers[(rx.payload[0] + i - 1) & 15] = rx.payload[i];
      send_packet('w', 0, 0);
      return;
    case 'S': /* statistics */
      for (uint8_t i = 0; i < 4; i++) {
        reply[n++] = (uint8_t)counters[i];
        reply[n++] = (uint8_t)(counters[i] >> 8);
      }
      send_packet('s', reply, n);
      return;
    default:
      counters[2]++;
      /* The unknown type byte comes back as a one-byte payload. */
      send_packet('?', &rx.type, 1);
  }
}

static void receive(uint8_t b) {
  /* SOH restarts reception at any point and drops a frame left half-read. */
  if (b == SOH) {
    rx.state = LENGTH;
    rx.sum = 0;
    rx.escaped = 0;
    return;
  }
  /* Bytes outside a frame are ignored until the next SOH. */
  if (rx.state == WAIT) return;
  if (b == ESC) {
    rx.escaped = 1;
    return;
  }
  /* An escape applies only to the byte right after it. */
  if (rx.escaped) {
    b ^= 0x20;
    rx.escaped = 0;
  }
  rx.sum = (uint8_t)(rx.sum + b);
  switch (rx.state) {
    case LENGTH:
      rx.length = b;
      rx.count = 0;
      /* A length above MAX_PAYLOAD drops the frame, so payload never overflows. */
      rx.state = b <= MAX_PAYLOAD ? TYPE : WAIT;
      break;
    case TYPE:
      rx.type = b;
      rx.state = rx.length ? PAYLOAD : CHECK;
      break;
    case PAYLOAD:
      rx.payload[rx.count++] = b;
      if (rx.count == rx.length) rx.state = CHECK;
      break;
    case CHECK:
      /* The running sum now includes the checksum byte itself, so a good frame sums to 0. */
      if (rx.sum == 0) {
        counters[0]++;
        handle();
      } else {
        counters[1]++;
      }
      rx.state = WAIT;
      break;
    default:
      rx.state = WAIT;
  }
}

int main(void) {
  for (;;) {
    /* get_char returns a negative value only in the host build, at end of input. */
    int c = get_char();
    if (c < 0) break;
    /* Each byte is queued and the ring drained at once, so receive sees bytes in arrival order. */
    ring_put((uint8_t)c);
    int16_t b;
    while ((b = ring_get()) >= 0) receive((uint8_t)b);
  }
  return 0;
}
