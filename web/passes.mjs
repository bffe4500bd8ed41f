// The page's decoding passes, run by its worker and by node: read the input
// in the reading asked for (readings.mjs), then stream the program's input
// through the decoder (zendrik.mjs) twice: first for the index of the
// listing (its line count, where each line and instruction starts), with
// which the page shows the listing at once, drawing the lines in sight from
// the hex line; then for the whole listing, gathered for the download, the
// clipboard and search.
//
//   for await (const { message, transfer } of passes({ input, reading, includeHex, stamp, gathering? })) ...
//
// input is a Blob (a File), a string (text from the text box) or bytes. The
// messages, in this order, each with the buffers that may move with it:
//   { type: 'progress', done, total }   after each piece of the first pass
//   { type: 'shown', index, hexLine, header, trailer, unknownCount,
//     countLine, unknownMark, reading, notes, offer, loadAddress, loadFrom,
//     readLine, whole }  (whole: the whole listing follows at once)
//   { type: 'progress', phase: 'gathering', done, total }  during the second
//   { type: 'done', listing: ArrayBuffer, size, lineIndex, lines,
//     unknownCount }
// gathering gathers the whole listing into the buffer that goes to the
// page: here by default (gatherHere); a worker may have a helper thread do
// it (GatheringHelper) while it decodes. The download's file is made from
// that buffer by the page once the listing is ready: a Blob of a large
// listing costs the browser more than the listing's decoding.
// An input up to 4 MiB (onePassUpTo), or any with `onePass`, is listed in
// one pass: 'done' follows 'shown' at once. A larger one may be split
// between two workers: `part` 'shown' stops after the first pass, 'listing'
// runs the second alone.
// or, in place of 'shown' and what follows:
//   { type: 'error', message, reading?, notes?, layout? }
import { ExactScan, ReadError, detect, detectSize, mayBeDump, readAs, readDump, readings, signatureOf } from './readings.mjs';

const PIECE = 1 << 20; // bytes of a file, or characters of text, per step
const STEP = 1 << 18; // bytes the decoder takes between two looks at the gatherer
const WHOLE_FILE = 256 << 20; // files up to this size are read at once
const DUMP_LIMIT = 8 << 20; // larger inputs are not tried as a dump
/** Inputs up to this size are listed in one pass. */
export const onePassUpTo = 4 << 20;

// The listing's size, about, from the characters of hex text it lists: the
// usual instruction takes 2 to 4 characters and a line of 10 to 25 bytes.
// Room taken and not written costs no memory; growing costs a copy.
const listingEstimate = (characters, includeHex) => Math.ceil(characters * (includeHex ? 5.5 : 4)) + 4096;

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

// The buffer that a Blob's stream reads into, kept from one input to the
// next while no other reading holds it.
let spareBuffer = null;

/**
 * The pieces of an input as bytes, with how much of it is done: bytes held
 * at once in slices; a Blob as its stream hands them out, into one buffer
 * used again for each piece where the stream takes one (a piece is then
 * valid until the next is asked for), else in memory of the stream's own;
 * text from the text box as UTF-8, no piece splitting a surrogate pair. A
 * text box makes every line break an LF, a lone CR too; a paste held aside
 * gets the same treatment, so a CR ends the line in text.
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
    const stream = input.stream();
    let reader;
    let buffer = null;
    try {
      reader = stream.getReader({ mode: 'byob' });
      buffer = spareBuffer ?? new ArrayBuffer(PIECE);
      spareBuffer = null;
    } catch {
      reader = stream.getReader();
    }
    try {
      // Read up to the Blob's size, without asking for the end after it: in
      // Chromium, under load, that last read now and then never settled,
      // and the listing stopped at 100%.
      for (let done = 0; done < input.size; ) {
        const { value, done: ended } = await (buffer ? reader.read(new Uint8Array(buffer)) : reader.read());
        if (buffer && value) buffer = value.buffer;
        if (ended) return;
        for (let at = 0; at < value.length; at += PIECE) {
          const piece = value.subarray(at, at + PIECE);
          done += piece.length;
          yield { bytes: piece, done };
        }
      }
    } finally {
      reader.cancel().catch(() => {});
      if (buffer?.byteLength > 0) spareBuffer = buffer;
    }
  }
}

/**
 * The listing gathered here: the default gatherer. A gatherer takes the
 * listing's chunks in order (views, valid only during the call), may have
 * the decoder wait between steps (pace returns a promise to wait for, or
 * nothing), and ends with the whole listing, { bytes, size }; drop() gives
 * up a listing.
 */
export function gatherHere(expected) {
  const collector = new Collector(expected);
  return {
    take: (chunk) => collector.take(chunk),
    pace: () => undefined,
    finish: async () => {
      const { bytes, size } = collector;
      return { bytes, size };
    },
    drop: () => {},
  };
}

/**
 * A helper thread's part in gathering (see GatheringHelper), on `port`, its
 * side of the channel: it takes { id, expected } (a listing begins), { id,
 * bytes } (its next bytes, moved here; each answered with { buffer }, them
 * moved back), { id, end } (answered with { id, bytes, size }, the
 * listing's buffer moved there) and { id, drop }. It says { ready } first.
 */
export function serveGathering(port) {
  const listings = new Map();
  port.onmessage = ({ data: { id, expected, bytes, end, drop } }) => {
    if (expected !== undefined) {
      listings.set(id, new Collector(expected));
    } else if (bytes) {
      listings.get(id)?.take(bytes);
      port.postMessage({ buffer: bytes.buffer }, [bytes.buffer]);
    } else if (end) {
      const { bytes: all, size } = listings.get(id);
      listings.delete(id);
      port.postMessage({ id, bytes: all.buffer, size }, [all.buffer]);
    } else if (drop) {
      listings.delete(id);
    }
  };
  port.postMessage({ ready: true });
}

/**
 * The listing gathered on a helper thread: it copies the listing into the
 * buffer that goes to the page while this thread decodes; that copy into
 * new memory takes about as long as the decoding. The
 * chunks go over in pieces whose buffers come back to be filled again.
 * `port` is the channel to the helper (serveGathering); `ready` resolves to
 * whether the helper has answered, or false where it failed first.
 */
export class GatheringHelper {
  static #PIECE = 1 << 20;
  static #AHEAD = 4; // pieces on their way before the decoder waits
  #port;
  #free = [];
  #away = 0;
  #back = null; // resolves once a piece comes back
  #ends = new Map(); // id → resolve, for the listings ended
  #ids = 0;
  #failed = null;
  #answered;

  constructor(port) {
    this.#port = port;
    // The pieces' memory, touched before any input comes.
    for (let k = 0; k < GatheringHelper.#AHEAD; k += 1) this.#free.push(new Uint8Array(GatheringHelper.#PIECE).fill(0));
    this.ready = new Promise((resolve) => {
      this.#answered = resolve;
    });
    port.onmessage = ({ data }) => {
      if (data.ready) {
        this.#answered(true);
      } else if (data.buffer) {
        this.#away -= 1;
        this.#free.push(new Uint8Array(data.buffer));
        this.#wake();
      } else {
        this.#ends.get(data.id)?.(data);
        this.#ends.delete(data.id);
      }
    };
    port.onerror = (event) => {
      event.preventDefault?.();
      this.#failed = new Error(`the listing could not be gathered (${event.message || 'its helper stopped'})`);
      this.#answered(false);
      for (const resolve of this.#ends.values()) resolve(null);
      this.#ends.clear();
      this.#wake();
    };
  }

  /** Whether the helper has stopped: its listings are then gathered elsewhere. */
  get failed() {
    return this.#failed !== null;
  }

  #wake() {
    const back = this.#back;
    this.#back = null;
    back?.();
  }

  /** A gatherer for one listing of about `expected` bytes (see gatherHere). */
  gatherer(expected) {
    const id = (this.#ids += 1);
    const port = this.#port;
    let piece = null;
    let used = 0;
    const send = () => {
      if (used > 0) {
        this.#away += 1;
        port.postMessage({ id, bytes: piece.subarray(0, used) }, [piece.buffer]);
        piece = null;
      }
      used = 0;
    };
    port.postMessage({ id, expected });
    return {
      take: (chunk) => {
        for (let at = 0; at < chunk.length; ) {
          piece ??= this.#free.pop() ?? new Uint8Array(GatheringHelper.#PIECE);
          const n = Math.min(chunk.length - at, piece.length - used);
          piece.set(chunk.subarray(at, at + n), used);
          used += n;
          at += n;
          if (used === piece.length) send();
        }
      },
      // The decoder waits while the helper is behind.
      pace: () => {
        if (this.#away < GatheringHelper.#AHEAD || this.#failed) return undefined;
        return new Promise((resolve) => {
          this.#back = resolve;
        });
      },
      finish: async () => {
        send();
        if (piece) this.#free.push(piece);
        piece = null;
        const ended = this.#failed
          ? null
          : await new Promise((resolve) => {
              this.#ends.set(id, resolve);
              port.postMessage({ id, end: true });
            });
        if (!ended) throw this.#failed;
        return { bytes: new Uint8Array(ended.bytes), size: ended.size };
      },
      drop: () => port.postMessage({ id, drop: true }),
    };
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
export async function* passes({ input, reading, includeHex, stamp, part = 'both', onePass = sizeOf(input) <= onePassUpTo, gathering = gatherHere }) {
  // The decoder is loaded with the first passes, not with this module: a
  // gathering helper needs none.
  const { ListingStream, unknownMark } = await import('./zendrik.mjs');
  const total = sizeOf(input);
  const fromFile = typeof input !== 'string';
  const head = await headOf(input, detectSize);
  // A file of a size that memory takes is read at once where its bytes are
  // wanted whole (by a reading other than the exact one, or to be tried as a
  // dump); in the exact reading, the line is then the file's own bytes,
  // unless CRs stand inside it. Otherwise the passes read the input as they
  // go, which overlaps the reading with the decoding.
  const gathersOnly = part === 'listing' && !onePass;
  const wantsWhole = fromFile && total <= WHOLE_FILE;
  let whole = null;
  const readWhole = async () => (wantsWhole ? (whole ??= await wholeInput(input)) : wholeInput(input));
  // The bytes of the line are this run's own (and may move with a message)
  // unless they are the caller's.
  const owns = (bytes) => !(input instanceof Uint8Array && bytes.buffer === input.buffer);

  let chosen = reading;
  let scanned = null; // the exact reading's notes, where the input was read whole for them
  const why = [];
  let offer = null;
  let read = null;
  if (reading === 'auto') {
    const picked = detect(head, { fromFile });
    chosen = picked.reading;
    // Text that the program would read with characters that are not
    // hexadecimal, and that reads whole as a dump, is a dump.
    if (chosen === 'exact' && total <= DUMP_LIMIT) {
      const bytes = await readWhole();
      const scan = new ExactScan();
      scan.push(bytes);
      const exact = scan.finish();
      scanned = exact;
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
  // Reads the input in the reading chosen, unless that is done; the error
  // message where that reading cannot read it, else null.
  const readChosen = async () => {
    if (read) return null;
    try {
      read = readAs(chosen, await readWhole());
      return null;
    } catch (error) {
      if (!(error instanceof ReadError)) throw error;
      return { type: 'error', reading: chosen, message: error.message, layout: error.layout, notes: why };
    }
  };

  // One pass of the decoder over `from`: with `indexOnly`, the index of the
  // instructions, the header and the trailer alone (the first pass);
  // otherwise the whole listing and the index of its lines, and of its
  // instructions where `steps`. `keepLine` keeps the line of hex text that
  // the decoder reads. Yields progress; returns what it found.
  async function* pass(from, { indexOnly, steps = indexOnly, keepLine = false, onPiece = () => {}, phase, expected }) {
    const size = sizeOf(from);
    let header = null;
    let trailer = null;
    const gatherer = indexOnly ? null : gathering(expected ?? listingEstimate(size, includeHex));
    const take = (chunk) => {
      // The session hands out the header and the trailer by themselves.
      header ??= chunk.slice();
      trailer = chunk;
      gatherer?.take(chunk);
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
        for (let at = 0; at < bytes.length && !ended; at += STEP) {
          ended = stream.push(bytes.subarray(at, at + STEP));
          const pace = gatherer?.pace();
          if (pace) await pace;
        }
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
      if (!finished) gatherer?.drop();
    }
    return {
      ...finished,
      header,
      trailer: trailer.slice(),
      gatherer,
      line: line ? line.bytes.subarray(0, line.size) : null,
    };
  }

  // Small inputs take one pass for both; large ones show the listing from the
  // first pass while the second gathers it, here or in another worker.
  let line;
  let first;
  if (gathersOnly) {
    const refused = chosen === 'exact' ? null : await readChosen();
    if (refused) {
      yield { message: refused };
      return;
    }
    const from = chosen === 'exact' ? (whole ?? input) : read.line;
    yield* gather(yield* pass(from, { indexOnly: false, phase: 'gathering' }));
    return;
  }
  if (chosen === 'exact') {
    // After the line, the rest is read only to count its lines, unless that
    // is done.
    const scan = scanned ? null : new ExactScan();
    if (wantsWhole && total <= DUMP_LIMIT) await readWhole();
    first = yield* pass(whole ?? input, { indexOnly: !onePass, steps: true, keepLine: !whole, onPiece: (bytes) => scan?.push(bytes) });
    read = { ...(scanned ?? scan.finish()), loadAddress: null };
    line = whole ? lineOf(whole, first.index ? lengthOf(first.index) : 0, read.crInside) : first.line;
    if (mayBeDump(read) && total <= DUMP_LIMIT) {
      try {
        const dump = readDump(await readWhole());
        if (dump.size > 0) offer = { reading: 'dump', label: 'Read as a hex dump', size: dump.size };
      } catch (error) {
        if (!(error instanceof ReadError)) throw error;
      }
    }
  } else {
    const refused = await readChosen();
    if (refused) {
      yield { message: refused };
      return;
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
  // The page gets the line itself where nothing here reads it again, else a
  // copy: a second pass reads the input again.
  const hexLine = (onePass || part === 'shown') && owns(line) ? line : line.slice();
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
      whole: onePass,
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
// or the view would show other lines than these).
async function* gather({ index: { lineLengths, lineMarks }, unknownCount, gatherer }) {
  const { bytes, size } = await gatherer.finish();
  yield {
    message: { type: 'done', listing: bytes.buffer, size, lineIndex: { lineLengths, lineMarks }, lines: lineLengths.length, unknownCount },
    transfer: [bytes.buffer, lineLengths.buffer, lineMarks.buffer],
  };
}

export { readings };
