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
//   { type: 'done', listing: ArrayBuffer, size, lineIndex, agrees }
// or, in place of 'shown' and what follows:
//   { type: 'error', message, reading?, notes?, layout? }
import { ListingStream, unknownMark } from './zendrik.mjs';
import { ExactScan, ReadError, detect, detectSize, mayBeDump, readAs, readDump, readings, signatureOf } from './readings.mjs';

const PIECE = 1 << 20; // bytes of a file, or characters of text, per step
const WHOLE_FILE = 256 << 20; // files up to this size are read at once
const DUMP_LIMIT = 8 << 20; // larger inputs are not tried as a dump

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
      done += value.length;
      yield { bytes: value, done };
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
export async function* passes({ input, reading, includeHex, stamp }) {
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

  // The first pass: the index of the instructions, the header and the
  // trailer; and the hex line where the input is not it already.
  const progress = [];
  async function* indexPass(from, size, keepLine, onPiece = () => {}) {
    let header = null;
    let trailer = null;
    const take = (chunk) => {
      // The session hands out the header and the trailer by themselves.
      header ??= chunk.slice();
      trailer = chunk;
    };
    const line = keepLine ? new Collector(size) : null;
    const stream = new ListingStream(includeHex, take, stamp, {
      index: { steps: true },
      indexOnly: true,
      onLine: keepLine ? (text) => line.take(text) : null,
      views: true,
      expectedSize: size,
    });
    let finished;
    try {
      let lineEnded = false;
      let told = 0;
      for await (const { bytes, done } of pieces(from)) {
        onPiece(bytes);
        if (!lineEnded) lineEnded = stream.push(bytes);
        // Progress once a piece's worth more is done.
        if (done - told >= PIECE || done === size) {
          yield { message: { type: 'progress', done, total: size } };
          told = done;
        }
      }
      finished = stream.finish();
    } finally {
      stream.close();
    }
    progress.push({
      ...finished,
      steps: finished.index?.stepLengths.length ?? 0,
      lineLength: finished.index ? lengthOf(finished.index) : 0,
      headerLines: finished.index?.headerLines ?? 0,
      trailerLines: finished.index?.trailerLines ?? 0,
      header,
      trailer: trailer.slice(),
      line: line ? line.bytes.subarray(0, line.size) : null,
    });
  }

  let line;
  let indexed;
  if (chosen === 'exact') {
    // After the line, the rest is read only to count its lines.
    const scan = new ExactScan();
    yield* indexPass(whole ?? input, total, !whole, (bytes) => scan.push(bytes));
    indexed = progress[0];
    read = { ...scan.finish(), loadAddress: null };
    line = whole ? lineOf(whole, indexed.lineLength, read.crInside) : indexed.line;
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
    yield* indexPass(line, line.length, false);
    indexed = progress[0];
  }
  if (!indexed.index) {
    yield { message: { type: 'error', message: 'the listing is too large for this page (over 4 GiB)' } };
    return;
  }
  const { index } = indexed;
  // Exact: the line goes to the page, and the second pass reads the input
  // again. Otherwise the page gets a copy of the line, which the second pass reads.
  const hexLine = chosen === 'exact' ? line : line.slice();
  yield {
    message: {
      type: 'shown',
      index,
      hexLine,
      header: indexed.header,
      trailer: indexed.trailer,
      unknownCount: indexed.unknownCount,
      countLine: indexed.countLine,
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

  // The second pass: the whole listing and the index of its lines, from the
  // same input again.
  const { steps, headerLines, trailerLines } = indexed;
  const collector = new Collector(steps * (includeHex ? 20 : 14) + 4096);
  const stream = new ListingStream(includeHex, (chunk) => collector.take(chunk), stamp, {
    index: { lines: true },
    views: true,
  });
  let finished;
  try {
    // (The line held whole may have gone to the page with the hex line.)
    const from = chosen === 'exact' ? input : line;
    const size = sizeOf(from);
    let told = 0;
    for await (const { bytes, done } of pieces(from)) {
      const ended = stream.push(bytes);
      if (done - told >= PIECE || done === size || ended) {
        yield { message: { type: 'progress', phase: 'gathering', done: ended ? size : done, total: size } };
        told = done;
      }
      if (ended) break;
    }
    finished = stream.finish();
  } finally {
    stream.close();
  }
  const { lineLengths, lineMarks } = finished.index;
  // The first pass found as many instructions and unknown opcodes as the
  // decoder has decoded, or the view would show other lines than these.
  const agrees = finished.unknownCount === indexed.unknownCount && lineLengths.length === headerLines + steps + trailerLines;
  yield {
    message: { type: 'done', listing: collector.bytes.buffer, size: collector.size, lineIndex: { lineLengths, lineMarks }, agrees },
    transfer: [collector.bytes.buffer, lineLengths.buffer, lineMarks.buffer],
  };
}

export { readings };
