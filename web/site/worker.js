// The page's decoding, off the main thread: reads the input in the reading
// asked for (readings.mjs) and streams the program's input through the
// decoder (zendrik.mjs) twice: first for the index of the listing (its line
// count, where each line and instruction starts), with which the page shows
// the listing at once, drawing the lines in sight from the hex line; then
// for the whole listing, gathered for the download, the clipboard and
// search, which goes to the page without a copy.
//
// Message in:  { id, input: Blob | string, reading, includeHex, stamp }
// Messages out, each with the request's id:
//   { type: 'progress', done, total }   after each piece
//   { type: 'shown', index, hexLine, header, trailer, unknownCount,
//     countLine, unknownMark, reading, notes, offer, loadAddress, readLine }
//   { type: 'done', listing: ArrayBuffer, size, lineIndex, agrees }
//   { type: 'error', message, reading?, notes?, unreadable? }
// Loaded on first use, so that the message handler is set before the module
// (which loads zendrik.wasm) has finished loading, and no message is missed.
const zendrik = import('./zendrik.mjs');
const readings = import('./readings.mjs');

const PIECE = 1 << 20; // bytes of a file, or characters of text, per step
const WHOLE_FILE = 256 << 20; // files up to this size are read at once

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
const DUMP_OFFER_LIMIT = 8 << 20; // larger inputs are not tried as a dump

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

// The pieces of a file, as bytes, as the file's stream hands them out
// (reading it in slices of its own would take new memory for each).
async function* filePieces(file) {
  const reader = file.stream().getReader();
  let done = 0;
  for (;;) {
    const { value, done: ended } = await reader.read();
    if (ended) return;
    done += value.length;
    yield { bytes: value, done };
  }
}

// The pieces of text from the text box, as UTF-8 bytes; no piece splits a
// surrogate pair. A text box makes every line break an LF, a lone CR too; a
// paste held aside gets the same treatment, so a CR ends the line here.
function* textPieces(text) {
  const encoder = new TextEncoder();
  const buffer = new Uint8Array(3 * PIECE);
  for (let at = 0; at < text.length; ) {
    let end = Math.min(at + PIECE, text.length);
    const last = text.charCodeAt(end - 1);
    if (end < text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
    const { written } = encoder.encodeInto(text.slice(at, end).replaceAll('\r', '\n'), buffer);
    yield { bytes: buffer.subarray(0, written), done: end };
    at = end;
  }
}

async function wholeInput(input) {
  if (typeof input === 'string') return new TextEncoder().encode(input.replaceAll('\r', '\n'));
  return new Uint8Array(await input.arrayBuffer());
}

async function headOf(input, size) {
  if (typeof input === 'string') return new TextEncoder().encode(input.slice(0, size));
  return new Uint8Array(await input.slice(0, size).arrayBuffer());
}

async function list({ id, input, reading, includeHex, stamp }) {
  const post = (message, transfer = []) => postMessage({ id, ...message }, transfer);
  const total = typeof input === 'string' ? input.length : input.size;
  const { ListingStream, unknownMark } = await zendrik;
  const { ExactScan, ReadError, detect, detectSize, mayBeDump, readAs, readDump } = await readings;

  let chosen = reading;
  let why = [];
  if (reading === 'auto') {
    const picked = detect(await headOf(input, detectSize), { fromFile: typeof input !== 'string' });
    chosen = picked.reading;
    why = [`Reading picked from the content: ${picked.reason}`];
  }
  // What was read first, then why that reading, then the rest.
  const noted = (notes) => [...notes.slice(0, 1), ...why, ...notes.slice(1)];

  // The first pass: the index of the instructions, the header and the
  // trailer; and the hex line where the input is not it already.
  const indexPass = async (pieces, size, keepLine, onPiece = () => {}) => {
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
      for await (const { bytes, done } of pieces) {
        onPiece(bytes);
        if (!lineEnded) lineEnded = stream.push(bytes);
        // Progress once a piece's worth more is done.
        if (done - told >= PIECE || done === size) {
          post({ type: 'progress', done, total: size });
          told = done;
        }
      }
      finished = stream.finish();
    } finally {
      stream.close();
    }
    return {
      ...finished,
      // Counted here: the index goes to the page, and its arrays with it.
      steps: finished.index?.stepLengths.length ?? 0,
      lineLength: finished.index ? lengthOf(finished.index) : 0,
      headerLines: finished.index?.headerLines ?? 0,
      trailerLines: finished.index?.trailerLines ?? 0,
      header,
      trailer: trailer.slice(),
      line: line ? line.bytes.subarray(0, line.size) : null,
    };
  };

  // The second pass: the whole listing and the index of its lines, from the
  // same pieces again.
  const listingPass = async (pieces, indexed) => {
    // About the listing's size, from its instructions.
    const { steps, headerLines, trailerLines } = indexed;
    const collector = new Collector(steps * (includeHex ? 20 : 14) + 4096);
    const stream = new ListingStream(includeHex, (chunk) => collector.take(chunk), stamp, {
      index: { lines: true },
      views: true,
    });
    let finished;
    try {
      for await (const { bytes } of pieces) if (stream.push(bytes)) break;
      finished = stream.finish();
    } finally {
      stream.close();
    }
    const { lineLengths, lineMarks } = finished.index;
    // The first pass found as many instructions and unknown opcodes as the
    // decoder has decoded, or the view would show other lines than these.
    const agrees =
      finished.unknownCount === indexed.unknownCount &&
      lineLengths.length === headerLines + steps + trailerLines;
    post({ type: 'done', listing: collector.bytes.buffer, size: collector.size, lineIndex: { lineLengths, lineMarks }, agrees }, [
      collector.bytes.buffer,
      lineLengths.buffer,
      lineMarks.buffer,
    ]);
  };

  const show = (indexed, read, hexLine, offer = null) => {
    const { index } = indexed;
    const transfer = [index.stepLengths.buffer, index.stepMarks.buffer, hexLine.buffer];
    post(
      {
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
        readLine: chosen !== 'exact',
      },
      transfer,
    );
  };

  let read;
  let line;
  let indexed;
  let offer = null;
  const inputPieces = () => (typeof input === 'string' ? textPieces(input) : filePieces(input));
  function* bytePieces(bytes) {
    for (let at = 0; at < bytes.length; at += PIECE) {
      yield { bytes: bytes.subarray(at, at + PIECE), done: Math.min(at + PIECE, bytes.length) };
    }
  }
  function* linePieces() {
    for (let at = 0; at < line.length; at += PIECE) {
      yield { bytes: line.subarray(at, at + PIECE), done: Math.min(at + PIECE, line.length) };
    }
  }
  // A file of a size that memory takes is read at once; its line is then
  // the file's own bytes, unless CRs stand inside it.
  const whole = typeof input !== 'string' && total <= WHOLE_FILE ? new Uint8Array(await input.arrayBuffer()) : null;
  if (chosen === 'exact') {
    // After the line, the rest is read only to count its lines.
    const scan = new ExactScan();
    const pieces = whole ? bytePieces(whole) : inputPieces();
    indexed = await indexPass(pieces, total, !whole, (bytes) => scan.push(bytes));
    read = { ...scan.finish(), loadAddress: null };
    line = whole ? lineOf(whole, indexed.lineLength, read.crInside) : indexed.line;
    if (mayBeDump(read) && total <= DUMP_OFFER_LIMIT) {
      try {
        const dump = readDump(whole ?? (await wholeInput(input)));
        if (dump.size > 0) offer = { reading: 'dump', label: 'Read as a hex dump', size: dump.size };
      } catch (error) {
        if (!(error instanceof ReadError)) throw error;
      }
    }
  } else {
    try {
      read = readAs(chosen, whole ?? (await wholeInput(input)));
    } catch (error) {
      if (error instanceof ReadError) {
        post({ type: 'error', reading: chosen, message: error.message, notes: why });
        return;
      }
      throw error;
    }
    line = read.line;
    indexed = await indexPass(linePieces(), line.length, false);
  }
  if (!indexed.index) {
    post({ type: 'error', message: 'the listing is too large for this page (over 4 GiB)' });
    return;
  }
  if (chosen === 'exact') {
    // The line goes to the page; the second pass reads the input again.
    show(indexed, read, line, offer);
    await listingPass(inputPieces(), indexed);
  } else {
    // The page gets a copy of the line, which the second pass reads.
    show(indexed, read, line.slice(), offer);
    await listingPass(linePieces(), indexed);
  }
}

self.onmessage = async ({ data }) => {
  try {
    await list(data);
  } catch (error) {
    // A picked file that changed on disk can no longer be read through the
    // File the page holds.
    const unreadable = error?.name === 'NotReadableError';
    postMessage({ id: data.id, type: 'error', unreadable, message: String(error?.message ?? error) });
  }
};
