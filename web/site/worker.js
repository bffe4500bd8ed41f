// The page's decoding, off the main thread: reads the input in pieces,
// streams it through the decoder and gathers the listing into a Blob, so
// that memory stays bounded (apart from the Blob) for an input of any size.
//
// Message in:  { input: Blob | string, includeHex, previewLines, stamp? }
// Messages out: { type: 'progress', done, total }   after each piece
//               { type: 'done', blob, size, lines, preview, unknownCount,
//                 countLine, unknownMark }
//               { type: 'error', message }
// Loaded on first use, so that the message handler is set before the module
// (which loads zendrik.wasm) has finished loading, and no message is missed.
const zendrik = import('./zendrik.mjs');

const PIECE = 1 << 20; // bytes of a file, or characters of text, per step
const PART = 8 << 20; // listing bytes gathered before they become one Blob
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

async function list({ input, includeHex, stamp, previewLines }) {
  const total = typeof input === 'string' ? input.length : input.size;
  const { ListingStream, unknownMark } = await zendrik;
  const gathered = new Gatherer(previewLines);
  const stream = new ListingStream(includeHex, (chunk) => gathered.take(chunk), stamp);
  let finished;
  try {
    const pieces = typeof input === 'string' ? textPieces(input) : filePieces(input);
    for await (const { bytes, done } of pieces) {
      const lineEnded = stream.push(bytes);
      postMessage({ type: 'progress', done: lineEnded ? total : done, total });
      if (lineEnded) break;
    }
    finished = stream.finish();
  } finally {
    stream.close();
  }
  postMessage({ type: 'done', ...(await gathered.result()), ...finished, unknownMark });
}

self.onmessage = async ({ data }) => {
  try {
    await list(data);
  } catch (error) {
    postMessage({ type: 'error', message: String(error?.message ?? error) });
  }
};
