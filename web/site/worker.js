// The page's decoding, off the main thread: reads the input in the reading
// asked for (readings.mjs), streams the program's input through the decoder
// (zendrik.mjs) and gathers the listing and its index, which go to the page
// without a copy.
//
// Message in:  { id, input: Blob | string, reading, includeHex, stamp }
// Messages out, each with the request's id:
//   { type: 'progress', done, total }   after each piece
//   { type: 'done', listing: ArrayBuffer, size, index, unknownCount,
//     countLine, unknownMark, reading, notes, offer, loadAddress }
//   { type: 'error', message, reading?, notes?, unreadable? }
// Loaded on first use, so that the message handler is set before the module
// (which loads zendrik.wasm) has finished loading, and no message is missed.
const zendrik = import('./zendrik.mjs');
const readings = import('./readings.mjs');

const PIECE = 1 << 20; // bytes of a file, or characters of text, per step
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

// Listing bytes per character of hex text, about, for sizing the collector.
const expectedPerCharacter = (includeHex) => (includeHex ? 5.3 : 3.7);

// The pieces of a file, as bytes.
async function* filePieces(file) {
  for (let at = 0; at < file.size; at += PIECE) {
    const end = Math.min(at + PIECE, file.size);
    yield { bytes: new Uint8Array(await file.slice(at, end).arrayBuffer()), done: end };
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

  // Streams pieces of the program's input through the decoder.
  const decode = async (pieces, size, onPiece = () => {}) => {
    const collector = new Collector(size * expectedPerCharacter(includeHex) + 4096);
    const stream = new ListingStream(includeHex, (chunk) => collector.take(chunk), stamp, { index: true, views: true });
    let finished;
    try {
      let lineEnded = false;
      for await (const { bytes, done } of pieces) {
        onPiece(bytes);
        if (!lineEnded) lineEnded = stream.push(bytes);
        post({ type: 'progress', done, total: size });
      }
      finished = stream.finish();
    } finally {
      stream.close();
    }
    return { collector, finished };
  };

  const send = ({ collector, finished }, read, offer = null) => {
    const { index } = finished;
    const transfer = [collector.bytes.buffer];
    if (index) transfer.push(index.lineStarts.buffer, index.stepStarts.buffer, index.hexLine.buffer);
    post(
      {
        type: 'done',
        listing: collector.bytes.buffer,
        size: collector.size,
        index,
        unknownCount: finished.unknownCount,
        countLine: finished.countLine,
        unknownMark,
        reading: chosen,
        notes: noted(read.notes),
        offer,
        loadAddress: read.loadAddress,
      },
      transfer,
    );
  };

  if (chosen === 'exact') {
    // After the line, the rest is read only to count its lines.
    const scan = new ExactScan();
    const pieces = typeof input === 'string' ? textPieces(input) : filePieces(input);
    const decoded = await decode(pieces, total, (bytes) => scan.push(bytes));
    const read = { ...scan.finish(), loadAddress: null };
    let offer = null;
    if (mayBeDump(read) && total <= DUMP_OFFER_LIMIT) {
      try {
        const dump = readDump(await wholeInput(input));
        if (dump.size > 0) offer = { reading: 'dump', label: 'Read as a hex dump', size: dump.size };
      } catch (error) {
        if (!(error instanceof ReadError)) throw error;
      }
    }
    send(decoded, read, offer);
    return;
  }

  let read;
  try {
    read = readAs(chosen, await wholeInput(input));
  } catch (error) {
    if (error instanceof ReadError) {
      post({ type: 'error', reading: chosen, message: error.message, notes: why });
      return;
    }
    throw error;
  }
  function* linePieces(line) {
    for (let at = 0; at < line.length; at += PIECE) {
      yield { bytes: line.subarray(at, at + PIECE), done: Math.min(at + PIECE, line.length) };
    }
  }
  send(await decode(linePieces(read.line), read.line.length), read);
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
