// Zendrik in JavaScript: the disassembler's decoder and listing texts,
// compiled to WebAssembly (zendrik.wasm, loaded from next to this file), for
// pages, workers and node.
//
//   import { disassemble } from './zendrik.mjs';
//   const { listing, unknownCount, countLine } = disassemble(bytes, true);
//
// disassemble(bytes, includeHex, { date, time }?) lists the first line of
// `bytes` exactly as `Zendrik INPUT LISTING FLAG` lists a file with those
// bytes:
//   bytes       the file's raw bytes (Uint8Array, any typed array or
//               ArrayBuffer; a string is taken as its UTF-8 bytes). The line
//               ends at the first LF or Ctrl-Z, CRs are dropped, every other
//               byte is kept.
//   includeHex  true for the program's flag 1: each instruction line ends
//               with a comment that repeats its bytes.
//   date, time  the header's texts; without them, localStamp().
// It returns the listing's bytes (CR LF line ends), the number of unknown
// opcodes and the program's console line about them ("" when there are none).
//
// For inputs of any size, the streaming form keeps memory bounded:
//   const stream = new ListingStream(includeHex, (chunk) => ..., stamp?);
//   stream.push(piece);               // true once the line has ended: the
//                                     // rest of the file can stay unread
//   const { unknownCount, countLine } = stream.finish();
// The callback receives the listing in order, in chunks that it may keep.
// finish() releases the stream; close() releases it without finishing.
//
// Options, a fourth argument: { index: true } keeps an index of the listing
// for a reader's view, which finish() returns as `index`:
//   lineStarts  Uint32Array: where each line of the listing starts, and its size
//   headerLines the lines before the first instruction's
//   stepStarts  Uint32Array: where each instruction starts in the line of hex
//               text (the program's input), and the line's length; the
//               instruction i is the line headerLines + i
//   hexLine     Uint8Array: that line (its CRs dropped, as the program reads it)
// (null where the listing outgrew it, at 4 GiB). { views: true } hands the
// callback views into the module's memory, valid only during the call, where
// it would otherwise get copies.

import { localStamp } from './stamp.mjs';

export { localStamp };

const wasmUrl = new URL('zendrik.wasm', import.meta.url);

async function wasmBytes() {
  // Node reads the file; node's fetch does not take file: URLs.
  if (wasmUrl.protocol === 'file:') {
    const { readFile } = await import('node:fs/promises');
    return readFile(wasmUrl);
  }
  const response = await fetch(wasmUrl);
  if (!response.ok) throw new Error(`${wasmUrl}: ${response.status} ${response.statusText}`);
  return response.arrayBuffer();
}

// Where each open session's listing goes, by the session's address.
const takers = new Map();
let wasm;

const { instance } = await WebAssembly.instantiate(await wasmBytes(), {
  env: {
    zendrik_take(session, pointer, size) {
      const { onChunk, views } = takers.get(session);
      const view = new Uint8Array(wasm.memory.buffer, pointer, size);
      onChunk(views ? view : view.slice());
    },
    emscripten_notify_memory_growth() {},
  },
  wasi_snapshot_preview1: {
    proc_exit(code) {
      throw new Error(`zendrik.wasm stopped (exit code ${code})`);
    },
  },
});
wasm = instance.exports;
wasm._initialize();

const encoder = new TextEncoder();
const decoder = new TextDecoder();
const roomSize = wasm.zendrik_room_size();

// A NUL-terminated text in the module's memory.
function cString(pointer) {
  const memory = new Uint8Array(wasm.memory.buffer);
  return decoder.decode(memory.subarray(pointer, memory.indexOf(0, pointer)));
}

function asBytes(input) {
  if (typeof input === 'string') return encoder.encode(input);
  if (input instanceof Uint8Array) return input;
  if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  if (input instanceof ArrayBuffer) return new Uint8Array(input);
  throw new TypeError('expected bytes: a Uint8Array, another typed array, an ArrayBuffer or a string');
}

/** The text that every unknown-opcode line of a listing holds, and no other line. */
export const unknownMark = cString(wasm.zendrik_unknown_mark());

/** A listing made piece by piece; see the top of this file. */
export class ListingStream {
  #session;
  #ended = false;

  constructor(includeHex, onChunk, stamp = localStamp(), { index = false, views = false } = {}) {
    if (typeof onChunk !== 'function') throw new TypeError('onChunk must be a function');
    const date = encoder.encode(stamp.date);
    const time = encoder.encode(stamp.time);
    if (date.length + time.length > roomSize) throw new RangeError('date and time are too long');
    const session = wasm.zendrik_open(includeHex ? 1 : 0, index ? 1 : 0);
    if (session === 0) throw new RangeError('zendrik.wasm: out of memory');
    this.#session = session;
    takers.set(session, { onChunk, views });
    try {
      const room = new Uint8Array(wasm.memory.buffer, wasm.zendrik_room(session), roomSize);
      room.set(date);
      room.set(time, date.length);
      if (!wasm.zendrik_header(session, date.length, time.length)) throw new Error('header not written');
    } catch (error) {
      this.close();
      throw error;
    }
  }

  /** Decodes the next bytes of the file; true once the first line has ended. */
  push(bytes) {
    const session = this.#open();
    const input = asBytes(bytes);
    for (let at = 0; at < input.length && !this.#ended; at += roomSize) {
      const piece = input.subarray(at, at + roomSize);
      new Uint8Array(wasm.memory.buffer, wasm.zendrik_room(session), piece.length).set(piece);
      this.#ended = wasm.zendrik_push(session, piece.length) === 1;
    }
    return this.#ended;
  }

  /** Ends the listing (the trailer) and releases the stream. */
  finish() {
    const session = this.#open();
    try {
      wasm.zendrik_finish(session);
      return {
        unknownCount: wasm.zendrik_unknown_count(session),
        countLine: cString(wasm.zendrik_count_line(session)),
        index: wasm.zendrik_indexed(session) ? indexOf(session) : null,
      };
    } finally {
      this.close();
    }
  }

  /** Releases the stream; a finished or closed stream stays closed. */
  close() {
    if (this.#session === undefined) return;
    takers.delete(this.#session);
    wasm.zendrik_close(this.#session);
    this.#session = undefined;
  }

  #open() {
    if (this.#session === undefined) throw new Error('the listing stream is closed');
    return this.#session;
  }
}

// The session's index, copied out of the module's memory.
function indexOf(session) {
  const words = (pointer, count) => new Uint32Array(wasm.memory.buffer, pointer, count).slice();
  return {
    lineStarts: words(wasm.zendrik_line_starts(session), wasm.zendrik_line_count(session) + 1),
    headerLines: wasm.zendrik_header_lines(session),
    stepStarts: words(wasm.zendrik_step_starts(session), wasm.zendrik_step_count(session) + 1),
    hexLine: new Uint8Array(wasm.memory.buffer, wasm.zendrik_hex_line(session), wasm.zendrik_hex_line_size(session)).slice(),
  };
}

/** The whole listing of `bytes` at once; see the top of this file. */
export function disassemble(bytes, includeHex, stamp = localStamp()) {
  const chunks = [];
  let size = 0;
  const stream = new ListingStream(
    includeHex,
    (chunk) => {
      chunks.push(chunk);
      size += chunk.length;
    },
    stamp,
  );
  let result;
  try {
    stream.push(bytes);
    result = stream.finish();
  } finally {
    stream.close();
  }
  const listing = new Uint8Array(size);
  let at = 0;
  for (const chunk of chunks) {
    listing.set(chunk, at);
    at += chunk.length;
  }
  return { listing, ...result };
}
