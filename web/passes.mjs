// The page's decoding passes, run by its worker and by node: read the input
// in the reading asked for (readings.mjs), then stream the program's input
// through the decoder (zendrik.mjs) twice: first for the index of the
// listing (its line count, where each line and instruction starts), with
// which the page shows the listing at once, drawing the lines in sight from
// the hex line; then for the whole listing, gathered for the download, the
// clipboard and search.
//
//   for await (const { message, transfer } of passes({ input, reading, includeHex, stamp })) ...
//
// input is a Blob (a File), a string (text from the text box) or bytes. The
// messages, in this order, each with the buffers that may move with it:
//   { type: 'progress', done, total }   after each piece of the first pass
//   { type: 'shown', index, hexLine, header, trailer, unknownCount,
//     countLine, unknownMark, reading, notes, offer, loadAddress, loadFrom,
//     readLine }
//   { type: 'progress', phase: 'gathering', done, total }  during the second
//   { type: 'done', listing: ArrayBuffer, size, lineIndex, lines,
//     unknownCount, blob }
// An input up to 4 MiB (onePassUpTo) is listed in one pass: 'done' follows
// 'shown' at once. A larger one may be split between two workers: `part`
// 'shown' stops after the first pass, 'listing' runs the second alone.
// or, in place of 'shown' and what follows:
//   { type: 'error', message, reading?, notes?, layout? }
import { ListingStream, unknownMark } from './zendrik.mjs';
import { ExactScan, ReadError, detect, detectSize, mayBeDump, readAs, readDump, readings, signatureOf } from './readings.mjs';

const PIECE = 1 << 20; // bytes of a file, or characters of text, per step
const WHOLE_FILE = 256 << 20; // files up to this size are read at once
const DUMP_LIMIT = 8 << 20; // larger inputs are not tried as a dump
/** Inputs up to this size are listed in one pass. */
export const onePassUpTo = 4 << 20;

// The characters of the line of hex text that an index covers.
function lengthOf({ stepLengths, stepMarks, markEvery }) {
  let length = stepMarks[stepMarks.length - 1];
  for (let k = (stepMarks.length - 1) * markEvery; k < stepLengths.length; k += 1) length += stepLengths[k];
  return length;
}

// The line of hex text of a file held whole: its first `length` characters
// as the program reads them, which are the file's own bytes where no CR
// stands inside the line.
function lineOf(bytes, length, crInside) {
  if (!crInside) return bytes.subarray(0, length);
  const line = new Uint8Array(length);
  for (let from = 0, to = 0; to < length; from += 1) if (bytes[from] !== 13) line[to++] = bytes[from];
  return line;
}

// The listing as it arrives, in one buffer that grows as needed; sized from
// the input so that it rarely has to.
class Collector {
  constructor(expected) {
    this.bytes = new Uint8Array(Math.max(1 << 16, Math.ceil(expected)));
    this.size = 0;
  }

  take(chunk) {
    if (this.size + chunk.length > this.bytes.length) {
      const grown = new Uint8Array(Math.max(this.size + chunk.length, Math.ceil(this.bytes.length * 1.5)));
      grown.set(this.bytes.subarray(0, this.size));
      this.bytes = grown;
    }
    this.bytes.set(chunk, this.size);
    this.size += chunk.length;
  }
}

/**
 * The pieces of an input as bytes, with how much of it is done: bytes held
 * at once in slices; a Blob as its stream hands them out (reading it in
 * slices of its own would take new memory for each); text from the text box
 * as UTF-8, no piece splitting a surrogate pair. A text box makes every line
 * break an LF, a lone CR too; a paste held aside gets the same treatment, so
 * a CR ends the line in text.
 */
export async function* pieces(input) {
  if (input instanceof Uint8Array) {
    for (let at = 0; at < input.length; at += PIECE) {
      yield { bytes: input.subarray(at, at + PIECE), done: Math.min(at + PIECE, input.length) };
    }
  } else if (typeof input === 'string') {
    const encoder = new TextEncoder();
    const buffer = new Uint8Array(3 * PIECE);
    for (let at = 0; at < input.length; ) {
      let end = Math.min(at + PIECE, input.length);
      const last = input.charCodeAt(end - 1);
      if (end < input.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
      const { written } = encoder.encodeInto(input.slice(at, end).replaceAll('\r', '\n'), buffer);
      yield { bytes: buffer.subarray(0, written), done: end };
      at = end;
    }
  } else {
    const reader = input.stream().getReader();
    for (let done = 0; ; ) {
      const { value, done: ended } = await reader.read();
      if (ended) return;
      for (let at = 0; at < value.length; at += PIECE) {
        const piece = value.subarray(at, at + PIECE);
        done += piece.length;
        yield { bytes: piece, done };
      }
    }
  }
}

const sizeOf = (input) => (typeof input === 'string' ? input.length : input instanceof Uint8Array ? input.length : input.size);

async function wholeInput(input) {
  if (typeof input === 'string') return new TextEncoder().encode(input.replaceAll('\r', '\n'));
  if (input instanceof Uint8Array) return input;
  return new Uint8Array(await input.arrayBuffer());
}

async function headOf(input, size) {
  if (typeof input === 'string') return new TextEncoder().encode(input.slice(0, size));
  if (input instanceof Uint8Array) return input.subarray(0, size);
  return new Uint8Array(await input.slice(0, size).arrayBuffer());
}

const count = (n) => n.toLocaleString('en-US');

/** The passes over one input; see the top of this file. */
export async function* passes({ input, reading, includeHex, stamp, part = 'both' }) {
  const total = sizeOf(input);
  const fromFile = typeof input !== 'string';
  const head = await headOf(input, detectSize);
  // A file of a size that memory takes is read at once; its line is then
  // the file's own bytes, unless CRs stand inside it.
  const whole = fromFile && total <= WHOLE_FILE ? await wholeInput(input) : null;

  let chosen = reading;
  const why = [];
  let offer = null;
  let read = null;
  if (reading === 'auto') {
    const picked = detect(head, { fromFile });
    chosen = picked.reading;
    // Text that the program would read with characters that are not
    // hexadecimal, and that reads whole as a dump, is a dump.
    if (chosen === 'exact' && total <= DUMP_LIMIT) {
      const bytes = whole ?? (await wholeInput(input));
      const scan = new ExactScan();
      scan.push(bytes);
      const exact = scan.finish();
      if (exact.nonHex > 0) {
        try {
          const dump = readDump(bytes);
          if (dump.size > 0) {
            chosen = 'dump';
            read = dump;
            picked.reason =
              `it reads whole as a hex dump, where the program would meet ` +
              `${exact.nonHex === 1 ? '1 character that is' : `${count(exact.nonHex)} characters that are`} not hexadecimal`;
            offer = { reading: 'exact', label: 'Read as the program reads it' };
          }
        } catch (error) {
          if (!(error instanceof ReadError)) throw error;
          if (error.layout) {
            yield { message: { type: 'error', reading: 'dump', message: error.message, layout: true, notes: [] } };
            return;
          }
        }
      }
    }
    why.push(`Reading picked from the content: ${picked.reason}`);
  }
  const signature = signatureOf(head);
  if (signature && fromFile) why.push(`It starts as ${signature} does: it is probably not a program`);
  // What was read first, then why that reading, then the rest.
  const noted = (notes) => [...notes.slice(0, 1), ...why, ...notes.slice(1)];

  // One pass of the decoder over `from`: with `indexOnly`, the index of the
  // instructions, the header and the trailer alone (the first pass);
  // otherwise the whole listing and the index of its lines, and of its
  // instructions where `steps`. `keepLine` keeps the line of hex text that
  // the decoder reads. Yields progress; returns what it found.
  async function* pass(from, { indexOnly, steps = indexOnly, keepLine = false, onPiece = () => {}, phase, expected }) {
    const size = sizeOf(from);
    let header = null;
    let trailer = null;
    // The listing's size, about: from its instructions where known.
    const collector = indexOnly ? null : new Collector(expected ?? size * 5 + 4096);
    const take = (chunk) => {
      // The session hands out the header and the trailer by themselves.
      header ??= chunk.slice();
      trailer = chunk;
      collector?.take(chunk);
    };
    const line = keepLine ? new Collector(size) : null;
    const stream = new ListingStream(includeHex, take, stamp, {
      index: { steps, lines: !indexOnly },
      indexOnly,
      onLine: keepLine ? (text) => line.take(text) : null,
      views: true,
      expectedSize: size,
    });
    let finished;
    try {
      let ended = false;
      let told = 0;
      for await (const { bytes, done } of pieces(from)) {
        onPiece(bytes);
        if (!ended) ended = stream.push(bytes);
        // Progress once a piece's worth more is done.
        if (done - told >= PIECE || done === size) {
          yield { message: { type: 'progress', ...(phase ? { phase } : {}), done, total: size } };
          told = done;
        }
        // The exact reading's notes need the rest of the input; the listing does not.
        if (ended && !indexOnly && !steps) break;
      }
      finished = stream.finish();
    } finally {
      stream.close();
    }
    return {
      ...finished,
      header,
      trailer: trailer.slice(),
      listing: collector,
      line: line ? line.bytes.subarray(0, line.size) : null,
    };
  }

  // Small inputs take one pass for both; large ones show the listing from the
  // first pass while the second gathers it, here or in another worker.
  const onePass = total <= onePassUpTo;
  let line;
  let first;
  if (part === 'listing' && !onePass) {
    if (chosen !== 'exact' && !read) {
      try {
        read = readAs(chosen, whole ?? (await wholeInput(input)));
      } catch (error) {
        if (!(error instanceof ReadError)) throw error;
        yield { message: { type: 'error', reading: chosen, message: error.message, layout: error.layout, notes: why } };
        return;
      }
    }
    const from = chosen === 'exact' ? (whole ?? input) : read.line;
    yield* gather(yield* pass(from, { indexOnly: false, phase: 'gathering', expected: sizeOf(from) * (includeHex ? 5.5 : 4) + 4096 }));
    return;
  }
  if (chosen === 'exact') {
    // After the line, the rest is read only to count its lines.
    const scan = new ExactScan();
    first = yield* pass(whole ?? input, { indexOnly: !onePass, steps: true, keepLine: !whole, onPiece: (bytes) => scan.push(bytes) });
    read = { ...scan.finish(), loadAddress: null };
    line = whole ? lineOf(whole, first.index ? lengthOf(first.index) : 0, read.crInside) : first.line;
    if (mayBeDump(read) && total <= DUMP_LIMIT) {
      try {
        const dump = readDump(whole ?? (await wholeInput(input)));
        if (dump.size > 0) offer = { reading: 'dump', label: 'Read as a hex dump', size: dump.size };
      } catch (error) {
        if (!(error instanceof ReadError)) throw error;
      }
    }
  } else {
    if (!read) {
      try {
        read = readAs(chosen, whole ?? (await wholeInput(input)));
      } catch (error) {
        if (!(error instanceof ReadError)) throw error;
        yield { message: { type: 'error', reading: chosen, message: error.message, layout: error.layout, notes: why } };
        return;
      }
    }
    line = read.line;
    first = yield* pass(line, { indexOnly: !onePass, steps: true });
  }
  if (!first.index) {
    yield { message: { type: 'error', message: 'the listing is too large for this page (over 4 GiB)' } };
    return;
  }
  const { index } = first;
  // Counted before the index goes to the page with the 'shown' message.
  const steps = index.stepLengths.length;
  const stepIndex = { ...index, lineLengths: undefined, lineMarks: undefined };
  // The page gets a copy of the line; a second pass reads the input again.
  const hexLine = line.slice();
  yield {
    message: {
      type: 'shown',
      index: stepIndex,
      hexLine,
      header: first.header,
      trailer: first.trailer,
      unknownCount: first.unknownCount,
      countLine: first.countLine,
      unknownMark,
      reading: chosen,
      notes: noted(read.notes),
      offer,
      loadAddress: read.loadAddress,
      loadFrom: read.loadAddress === null || read.loadAddress === undefined ? null : chosen,
      readLine: chosen !== 'exact',
    },
    transfer: [index.stepLengths.buffer, index.stepMarks.buffer, hexLine.buffer],
  };

  // The whole listing and the index of its lines: from the one pass, or
  // from a second over the same input.
  if (onePass) {
    yield* gather(first);
  } else if (part === 'both') {
    const from = chosen === 'exact' ? (whole ?? input) : line;
    yield* gather(yield* pass(from, { indexOnly: false, phase: 'gathering', expected: steps * (includeHex ? 20 : 14) + 4096 }));
  }
}

// The whole listing, with the index of its lines, its count of lines and of
// unknown opcodes (which the page checks against those of the first pass,
// or the view would show other lines than these), and the download's Blob,
// made here, off the page's main thread.
function* gather({ index: { lineLengths, lineMarks }, unknownCount, listing: { bytes, size } }) {
  const blob = new Blob([bytes.subarray(0, size)], { type: 'application/octet-stream' });
  yield {
    message: { type: 'done', listing: bytes.buffer, size, lineIndex: { lineLengths, lineMarks }, lines: lineLengths.length, unknownCount, blob },
    transfer: [bytes.buffer, lineLengths.buffer, lineMarks.buffer],
  };
}

export { readings };
