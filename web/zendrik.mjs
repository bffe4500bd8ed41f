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
// Options, a fourth argument, for a reader's view of the listing:
//   index: { steps, lines }  keep an index, which finish() returns as
//     `index` (null where the listing outgrew it, at 4 GiB):
//       stepLengths  Uint8Array: the characters of the line of hex text that
//                    each instruction takes (steps); instruction k is the
//                    listing's line headerLines + k
//       stepMarks    Uint32Array: where every markEvery-th instruction starts
//       lineLengths  Uint8Array: each line's length, CR LF included (lines)
//       lineMarks    Uint32Array: where every markEvery-th line starts
//       headerLines, trailerLines: the lines before the first instruction's
//                    and after the last; markEvery: the spacing of the marks
//   indexOnly: true  the listing is the header and the trailer alone, the
//                 index and the unknown opcodes found by the decoder's own
//                 lookup, for a view that decodes the lines in sight itself
//   onLine(text)  receives the line of hex text as it is decoded, in pieces
//                 (its CRs dropped, as the program reads it)
//   views: true   the callbacks get views into the module's memory, valid
//                 only during the call, where they would otherwise get copies
//   expectedSize  the input's size, so that the index takes its room at once
//
// The decoder's facts, for the page's own use of the instructions:
//   decodeFacts(text, address)  the facts of the instruction whose hex text
//                 starts `text` (at most windowSize characters are read;
//                 fewer mean the line ends there), standing at `address`
//   windowSize    the most characters of hex text one step of the listing reads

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
    zendrik_line(session, pointer, size) {
      const { onLine, views } = takers.get(session);
      const view = new Uint8Array(wasm.memory.buffer, pointer, size);
      onLine(views ? view : view.slice());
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

/** The most characters of the line of hex text that one step of the listing reads: its window. */
export const windowSize = wasm.zendrik_window_size();

// The library's names for its enumerators, by value.
const names = (nameOf) => {
  const all = [];
  for (let name; (name = cString(nameOf(all.length))) !== ''; ) all.push(name);
  return all;
};
const flowNames = names(wasm.zendrik_flow_name);
const statusNames = names(wasm.zendrik_status_name);

/**
 * The decoder's facts of the instruction at the start of `text` (hex text
 * as the listing reads it, a string or bytes; only its first windowSize
 * characters count, fewer mean the line ends there), which stands at
 * `address`: { length, status, flow, hasTarget, target, relative }. status
 * is 'instruction', 'unknown' or 'cutShort'; flow one of 'continues',
 * 'jump', 'conditionalJump', 'call', 'conditionalCall', 'restart',
 * 'return', 'conditionalReturn', 'indirectJump', 'halt'. hasTarget for JR,
 * DJNZ, JP nn, JP cc,nn, CALL, CALL cc and RST where the operand's texts are
 * hex digits in either case; target wraps within 64 KiB. relative where the
 * target counts from the instruction's place (JR, DJNZ).
 */
export function decodeFacts(text, address) {
  const input = asBytes(text).subarray(0, windowSize);
  new Uint8Array(wasm.memory.buffer, wasm.zendrik_facts_room(), input.length).set(input);
  const [length, status, flow, hasTarget, target, relative] = new Uint32Array(
    wasm.memory.buffer,
    wasm.zendrik_facts(input.length, address & 0xffff),
    6,
  );
  return {
    length,
    status: statusNames[status],
    flow: flowNames[flow],
    hasTarget: hasTarget === 1,
    target,
    relative: relative === 1,
  };
}

/** A listing made piece by piece; see the top of this file. */
export class ListingStream {
  #session;
  #ended = false;
  #index;

  constructor(
    includeHex,
    onChunk,
    stamp = localStamp(),
    { index = null, indexOnly = false, onLine = null, views = false, expectedSize = 0 } = {},
  ) {
    if (typeof onChunk !== 'function') throw new TypeError('onChunk must be a function');
    const date = encoder.encode(stamp.date);
    const time = encoder.encode(stamp.time);
    if (date.length + time.length > roomSize) throw new RangeError('date and time are too long');
    const keeps = (index?.steps ? 1 : 0) | (index?.lines ? 2 : 0) | (onLine ? 4 : 0) | (indexOnly ? 8 : 0);
    const session = wasm.zendrik_open(includeHex ? 1 : 0, keeps);
    if (session === 0) throw new RangeError('zendrik.wasm: out of memory');
    this.#session = session;
    this.#index = index;
    takers.set(session, { onChunk, onLine, views });
    if (expectedSize > 0) wasm.zendrik_reserve(session, expectedSize);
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
        index: this.#index && wasm.zendrik_indexed(session) ? indexOf(session, this.#index) : null,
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
function indexOf(session, { steps, lines }) {
  const copy = (which, Type) => {
    const pointer = wasm.zendrik_index_data(session, which);
    const size = wasm.zendrik_index_size(session, which) * Type.BYTES_PER_ELEMENT;
    return new Type(wasm.memory.buffer.slice(pointer, pointer + size));
  };
  return {
    ...(lines ? { lineLengths: copy(0, Uint8Array), lineMarks: copy(1, Uint32Array) } : {}),
    ...(steps ? { stepLengths: copy(2, Uint8Array), stepMarks: copy(3, Uint32Array) } : {}),
    headerLines: wasm.zendrik_header_lines(session),
    trailerLines: wasm.zendrik_trailer_lines(session),
    markEvery: wasm.zendrik_mark_every(),
  };
}

/**
 * The body lines (the listing's bytes, CR LF ends) of the instructions that
 * start in `text`, a piece of a line of hex text that begins at an
 * instruction: all of them where `lineEnds` (the piece ends the line), else
 * those that start at least windowSize characters before its end, which is
 * how far one step reads. For drawing a part of a listing without the rest.
 */
export function decodeWindow(text, includeHex, lineEnds) {
  const input = asBytes(text);
  new Uint8Array(wasm.memory.buffer, wasm.zendrik_window_room(input.length), input.length).set(input);
  const size = wasm.zendrik_window(includeHex ? 1 : 0, lineEnds ? 1 : 0);
  return new Uint8Array(wasm.memory.buffer, wasm.zendrik_window_listing(), size).slice();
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

// The program view: the library's flow analysis and source export, as
// zendrik-source runs them, on one image at a time.

/** The analysis's byte kinds by value: 'code', 'inline', 'data', 'words', 'text', 'unreached'. */
export const kindNames = names(wasm.zendrik_kind_name);
/** What a line of a source is, by value: 'header', 'note', 'label', 'code', 'data'. */
export const sourceRoles = names(wasm.zendrik_source_role_name);
/** The source's dialects: { name, extension } by value ('gas', 'z80asm', 'pasmo'). */
export const dialects = names(wasm.zendrik_dialect_name).map((name, value) => ({
  name,
  extension: cString(wasm.zendrik_dialect_extension(value)),
}));

// Copies bytes into a room of the module (which may grow its memory first).
function put(room, bytes) {
  const at = room(bytes.length);
  new Uint8Array(wasm.memory.buffer, at, bytes.length).set(bytes);
}

/**
 * Follows the program in `image` (bytes, at most 64 KiB) loaded at `load`
 * from the load address, the `code` marks and, with `vectors`, the Z80's
 * vectors, with the user's `marks` (their text format). Returns
 * { ok: true, analysis } or { ok: false, error: { message, line, column,
 * inMarks } } (line and column 0 where no mark is at fault); analysis is
 * { load, size, kinds: Uint8Array (indexes into kindNames), labels:
 * Map(address -> name), comments: Map, entries, outside, indirect, unknown,
 * cutShort: [address], conflicts: [{ target, instruction, from }],
 * references: [{ from, to, kind }], totals: { code, inline, ... } }.
 * The image and the last good analysis stay in the module for
 * programSource().
 */
export function analyseProgram(image, { load = 0, marks = '', vectors = false } = {}) {
  put(wasm.zendrik_program_image, asBytes(image));
  return reanalyseProgram({ load, marks, vectors });
}

/** analyseProgram() again on the same image, with other options or marks. */
export function reanalyseProgram({ load = 0, marks = '', vectors = false } = {}) {
  put(wasm.zendrik_program_marks, encoder.encode(marks));
  const status = wasm.zendrik_program_analyse(load & 0xffff, vectors ? 1 : 0);
  if (status !== 0) {
    return {
      ok: false,
      error: {
        message: cString(wasm.zendrik_program_error()),
        line: wasm.zendrik_program_error_line(),
        column: wasm.zendrik_program_error_column(),
        inMarks: status === 1 || wasm.zendrik_program_error_line() !== 0,
      },
    };
  }
  const size = wasm.zendrik_program_size();
  const kinds = new Uint8Array(wasm.memory.buffer, wasm.zendrik_program_kinds(), size).slice();
  const facts = JSON.parse(cString(wasm.zendrik_program_facts()));
  const address = (text) => parseInt(text, 16);
  const addresses = (list) => list.map(address);
  return {
    ok: true,
    analysis: {
      load: wasm.zendrik_program_load(),
      size,
      kinds,
      labels: new Map(facts.labels.map(([at, name]) => [address(at), name])),
      comments: new Map(facts.comments.map(([at, text]) => [address(at), text])),
      entries: addresses(facts.entries),
      outside: addresses(facts.outside),
      indirect: addresses(facts.indirect),
      unknown: addresses(facts.unknown),
      cutShort: addresses(facts.cutShort),
      conflicts: facts.conflicts.map(([target, instruction, from]) => ({
        target: address(target),
        instruction: address(instruction),
        from: address(from),
      })),
      references: facts.references.map(([from, to, kind]) => ({ from: address(from), to: address(to), kind })),
      totals: facts.totals,
    },
  };
}

/**
 * The source of the last good analysis in `dialect` ('gas', 'z80asm',
 * 'pasmo'), byte for byte what zendrik-source writes for the same image,
 * load address, vectors choice and marks with --output NAME plus the
 * dialect's extension: { text, lines: Uint32Array (a word a line: address |
 * role << 16, roles named by sourceRoles) }, or null before any good analysis.
 */
export function programSource(dialect, name = 'program') {
  const value = dialects.findIndex((d) => d.name === dialect);
  if (value === -1) throw new RangeError(`no such dialect: ${dialect}`);
  put(wasm.zendrik_program_name, encoder.encode(name));
  const size = wasm.zendrik_program_source(value);
  if (size === 0) return null;
  const text = decoder.decode(new Uint8Array(wasm.memory.buffer, wasm.zendrik_program_source_text(), size));
  const count = wasm.zendrik_program_source_line_count();
  const at = wasm.zendrik_program_source_lines();
  const lines = new Uint32Array(wasm.memory.buffer.slice(at, at + 4 * count));
  return { text, lines };
}
