// The page's decoding, off the main thread: reads the input in the reading
// asked for (readings.mjs), streams the program's input through the decoder
// (zendrik.mjs) and gathers the listing into a Blob.
//
// Message in:  { id, input: Blob | string, reading, includeHex, previewLines, stamp? }
// Messages out, each with the request's id:
//   { type: 'progress', done, total }   after each piece
//   { type: 'done', blob, size, lines, preview, unknownCount, countLine,
//     unknownMark, reading, notes, offer, loadAddress, hexLine }
//   { type: 'error', message, reading?, unreadable? }
// Loaded on first use, so that the message handler is set before the module
// (which loads zendrik.wasm) has finished loading, and no message is missed.
const zendrik = import('./zendrik.mjs');
const readings = import('./readings.mjs');

const PIECE = 1 << 20; // bytes of a file, or characters of text, per step
const PART = 8 << 20; // listing bytes gathered before they become one Blob
const DUMP_OFFER_LIMIT = 8 << 20; // larger inputs are not tried as a dump
const LF = 10;

// The listing as it arrives: Blobs of PART bytes each, its line count, and
// its first lines for the page to show.
class Gatherer {
  constructor(previewLines) {
    this.previewLines = previewLines;
    this.blobs = [];
    this.part = [];
    this.partSize = 0;
    this.size = 0;
    this.lines = 0;
    this.preview = [];
  }

  take(chunk) {
    this.part.push(chunk);
    this.partSize += chunk.length;
    this.size += chunk.length;
    const before = this.lines;
    let cut = chunk.length;
    for (let at = chunk.indexOf(LF); at !== -1; at = chunk.indexOf(LF, at + 1)) {
      this.lines += 1;
      if (this.lines === this.previewLines) cut = at + 1;
    }
    if (before < this.previewLines) this.preview.push(chunk.subarray(0, cut));
    if (this.partSize >= PART) {
      this.blobs.push(new Blob(this.part));
      this.part = [];
      this.partSize = 0;
    }
  }

  async result() {
    this.blobs.push(new Blob(this.part));
    this.part = [];
    return {
      blob: new Blob(this.blobs, { type: 'application/octet-stream' }),
      size: this.size,
      lines: this.lines,
      preview: await new Blob(this.preview).text(),
    };
  }
}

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

async function list({ id, input, reading, includeHex, stamp, previewLines }) {
  const post = (message) => postMessage({ id, ...message });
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

  const gathered = new Gatherer(previewLines);
  let read;
  let offer = null;
  let hexLine = null;
  if (chosen === 'exact') {
    const scan = new ExactScan();
    const stream = new ListingStream(includeHex, (chunk) => gathered.take(chunk), stamp);
    let finished;
    try {
      const pieces = typeof input === 'string' ? textPieces(input) : filePieces(input);
      let lineEnded = false;
      for await (const { bytes, done } of pieces) {
        // After the line, the rest is read only to count its lines.
        scan.push(bytes);
        if (!lineEnded) lineEnded = stream.push(bytes);
        post({ type: 'progress', done, total });
      }
      finished = stream.finish();
    } finally {
      stream.close();
    }
    read = { ...scan.finish(), loadAddress: null };
    if (mayBeDump(read) && total <= DUMP_OFFER_LIMIT) {
      try {
        const dump = readDump(await wholeInput(input));
        if (dump.size > 0) offer = { reading: 'dump', label: 'Read as a hex dump', size: dump.size };
      } catch (error) {
        if (!(error instanceof ReadError)) throw error;
      }
    }
    const notes = noted(read.notes);
    post({ type: 'done', ...(await gathered.result()), ...finished, unknownMark, reading: chosen, notes, offer, loadAddress: null, hexLine });
    return;
  }

  try {
    read = readAs(chosen, await wholeInput(input));
  } catch (error) {
    if (error instanceof ReadError) {
      post({ type: 'error', reading: chosen, message: error.message, notes: why });
      return;
    }
    throw error;
  }
  const stream = new ListingStream(includeHex, (chunk) => gathered.take(chunk), stamp);
  let finished;
  try {
    const { line } = read;
    for (let at = 0; at < line.length; at += PIECE) {
      stream.push(line.subarray(at, at + PIECE));
      post({ type: 'progress', done: Math.min(at + PIECE, line.length), total: line.length });
    }
    finished = stream.finish();
  } finally {
    stream.close();
  }
  hexLine = new Blob([read.line, '\n'], { type: 'text/plain' });
  const notes = noted(read.notes);
  post({
    type: 'done',
    ...(await gathered.result()),
    ...finished,
    unknownMark,
    reading: chosen,
    notes,
    offer,
    loadAddress: read.loadAddress,
    hexLine,
  });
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
