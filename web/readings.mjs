// Readings of an input: how the bytes that a user gives the page become the
// program's input. Pure functions from bytes to a hex line and notes, shared
// by the page, its worker and node; none of them lists anything, the
// listing always comes from zendrik.mjs.
//
//   exact   the bytes as the program reads them (only notes: ExactScan)
//   dump    a hex dump: xxd (default and -p), hexdump -C, od, lines of bytes
//   binary  the bytes are the program
//   ihex    Intel HEX records
//
// Every reading but exact gives the program as one line of upper-case hex
// (`line`, ASCII bytes), its load address and notes that say what was read.
// What a reading cannot read throws a ReadError that names the line (and the
// column where there is one); nothing is guessed.

/**
 * The readings in the order the page offers them; auto picks one of the
 * others. `option` is the selector's text, `as` the words after "read as",
 * `note` what the reading does, for the note beside the selector.
 */
export const readings = {
  auto: {
    option: 'Automatically, by its content',
    as: 'automatically',
    note:
      'Automatically: Intel HEX, a binary file, a hex dump where the whole input reads as one and the program ' +
      'would meet characters that are not hexadecimal, or else as the program reads it.',
  },
  exact: {
    option: 'As the program reads it',
    as: 'as the program reads it',
    note: 'As the program reads a file: the first line, its bytes as they stand (3e is not 3E).',
  },
  dump: {
    option: 'As a hex dump',
    as: 'a hex dump',
    note: 'As a hex dump: xxd, xxd -p, hexdump -C, od -tx1 or bytes separated by blanks, over any number of lines.',
  },
  binary: {
    option: 'As a binary file',
    as: 'a binary file',
    note: "As a binary file: the file's bytes are the program.",
  },
  ihex: {
    option: 'As Intel HEX',
    as: 'Intel HEX',
    note: 'As Intel HEX: records 00 to 05, every checksum checked, the gaps between blocks filled with 00.',
  },
};

/** The largest image an Intel HEX file may span. */
export const maxImage = 16 << 20;

/** How much of a file auto-detection looks at. */
export const detectSize = 4096;

export class ReadError extends Error {
  constructor(message, line, column, { layout = false } = {}) {
    super(message);
    this.name = 'ReadError';
    this.line = line;
    this.column = column;
    // A dump in a layout that the page recognises and does not read: no other
    // reading of it is right either.
    this.layout = layout;
  }
}

const count = (n) => n.toLocaleString('en-US');
const plural = (n, one, many = `${one}s`) => `${count(n)} ${n === 1 ? one : many}`;

/** An address as the listing writes one: upper-case hex, at least 4 digits, and h. */
export function hexAddress(address) {
  return `${address.toString(16).toUpperCase().padStart(4, '0')}h`;
}

// "a, b and c"
function series(items) {
  return items.length < 2 ? items.join('') : `${items.slice(0, -1).join(', ')} and ${items[items.length - 1]}`;
}

const hexDigits = new TextEncoder().encode('0123456789ABCDEF');

/** Bytes as one line of upper-case hex (ASCII bytes). */
export function hexLine(bytes) {
  const line = new Uint8Array(bytes.length * 2);
  for (let i = 0; i < bytes.length; i += 1) {
    line[2 * i] = hexDigits[bytes[i] >> 4];
    line[2 * i + 1] = hexDigits[bytes[i] & 15];
  }
  return line;
}

// Byte classes for the exact reading's notes.
const UPPER = 1; // 0-9, A-F
const LOWER = 2; // a-f
const hexClass = new Uint8Array(256);
for (const c of '0123456789ABCDEF') hexClass[c.charCodeAt(0)] = UPPER;
for (const c of 'abcdef') hexClass[c.charCodeAt(0)] = LOWER;

const LF = 10;
const CR = 13;
const CTRL_Z = 26;
const COLUMNS_NAMED = 5; // columns a note names before "and N more"

/**
 * The exact reading's notes, gathered from the input in pieces as the
 * program reads it: the first line (up to LF or Ctrl-Z, CRs left out), its
 * length, its lower-case bytes and characters that are not hexadecimal, and
 * the lines after it that are not listed.
 */
export class ExactScan {
  #inLine = true;
  #endedBy = null;
  #characters = 0; // characters of the line (a UTF-8 sequence is one)
  #lower = 0; // byte texts with a lower-case digit
  #nonHex = 0;
  #nonHexColumns = [];
  #pending = 0; // the class of the first digit of a byte text not yet complete, 0 if none
  #hexRun = 0; // characters of the current pair
  #sawCr = false;
  #crInside = false; // a CR in the line with more of the line after it
  #restLines = 0; // lines after the first that hold more than blanks
  #restLineHasText = false;

  push(bytes) {
    let i = 0;
    if (this.#inLine) {
      for (; i < bytes.length; i += 1) {
        // Runs of upper-case hex digits, the common case, only count.
        if (hexClass[bytes[i]] === UPPER) {
          const from = i;
          if (this.#sawCr) this.#crInside = true;
          while (i < bytes.length && hexClass[bytes[i]] === UPPER) i += 1;
          const run = i - from;
          this.#characters += run;
          if (this.#hexRun === 1 && this.#pending === LOWER) this.#lower += 1;
          if (this.#hexRun === 1) {
            this.#hexRun = (run - 1) % 2;
          } else {
            this.#hexRun = run % 2;
          }
          this.#pending = UPPER;
          if (i === bytes.length) break;
        }
        const b = bytes[i];
        if (b === LF || b === CTRL_Z) {
          this.#inLine = false;
          this.#endedBy = b;
          i += 1;
          break;
        }
        if (b === CR) {
          this.#sawCr = true;
          continue;
        }
        if (this.#sawCr) this.#crInside = true;
        if ((b & 0xc0) !== 0x80) this.#characters += 1; // UTF-8 continuation bytes join their character
        const kind = hexClass[b];
        // The program reads the line two characters at a time from its start.
        if (this.#hexRun === 0) {
          this.#pending = kind;
          this.#hexRun = 1;
        } else {
          if (kind !== 0 && this.#pending !== 0 && (kind === LOWER || this.#pending === LOWER)) this.#lower += 1;
          this.#hexRun = 0;
        }
        if (kind === 0 && (b & 0xc0) !== 0x80) {
          this.#nonHex += 1;
          if (this.#nonHexColumns.length <= COLUMNS_NAMED) this.#nonHexColumns.push(this.#characters);
        }
      }
    }
    for (; i < bytes.length; i += 1) {
      const b = bytes[i];
      if (b === LF) {
        if (this.#restLineHasText) this.#restLines += 1;
        this.#restLineHasText = false;
      } else if (b !== CR && b !== 32 && b !== 9 && b !== CTRL_Z) {
        this.#restLineHasText = true;
      }
    }
  }

  /** What the program reads, and the notes that say so. */
  finish() {
    const moreLines = this.#restLines + (this.#restLineHasText ? 1 : 0);
    const notes = [];
    const more = moreLines > 0 ? `; ${plural(moreLines, 'more line was', 'more lines were')} not listed` : '';
    const ctrlZ = this.#endedBy === CTRL_Z ? ', ended by a Ctrl-Z' : '';
    if (this.#characters === 0) {
      notes.push(moreLines > 0 ? `The first line is empty: nothing to list${more}` : 'Empty input: nothing to list');
    } else {
      notes.push(`Read as the program reads it: the first line, ${plural(this.#characters, 'character')}${ctrlZ}${more}`);
    }
    if (this.#lower > 0) {
      notes.push(
        `${plural(this.#lower, 'byte is', 'bytes are')} in lower case: the program does not recognise lower-case ` +
          'opcodes (its bit forms aside) and copies operands as written',
      );
    }
    if (this.#nonHex > 0) {
      const named = this.#nonHexColumns.slice(0, COLUMNS_NAMED);
      const others = this.#nonHex - named.length;
      const columns = others > 0 ? `${named.join(', ')} and ${count(others)} more` : series(named.map(String));
      notes.push(
        `${plural(this.#nonHex, 'character is', 'characters are')} not hexadecimal ` +
          `(line 1, ${named.length === 1 && others === 0 ? 'column' : 'columns'} ${columns})`,
      );
    } else if (this.#characters % 2 === 1) {
      notes.push(`The line has an odd number of characters: its last byte has one digit`);
    }
    return {
      reading: 'exact',
      characters: this.#characters,
      moreLines,
      lower: this.#lower,
      nonHex: this.#nonHex,
      crInside: this.#crInside,
      notes,
    };
  }
}

/** The exact reading of bytes held at once. */
export function readExact(bytes) {
  const scan = new ExactScan();
  scan.push(bytes);
  return scan.finish();
}

// Text for the line-based readings: UTF-8 (a stray byte becomes U+FFFD, which
// no reading accepts), a byte order mark dropped, a final Ctrl-Z ending it.
function textLines(bytes) {
  let text = typeof bytes === 'string' ? bytes : new TextDecoder().decode(bytes);
  if (text.startsWith('\ufeff')) text = text.slice(1);
  const ctrlZ = text.indexOf('\x1a');
  if (ctrlZ !== -1) text = text.slice(0, ctrlZ);
  return text.split('\n').map((line) => (line.endsWith('\r') ? line.slice(0, -1) : line));
}

// Characters that are neither printable nor white space.
// eslint-disable-next-line no-control-regex
const unprintable = /[\u0000-\u0008\u000e-\u0019\u001b-\u001f\u007f-\u009f\ufffe\uffff]/;

/**
 * The reading that auto picks from the content alone: `head` is the input's
 * first bytes (detectSize of a file). Intel HEX when the first non-empty
 * line starts with ":" and a hexadecimal digit; binary when a file's head
 * holds a NUL or is not UTF-8 text of printable characters and white space
 * (text that was typed or pasted is never binary); exact otherwise.
 * Returns { reading, reason }, the reason in words for the page's note.
 */
export function detect(head, { fromFile }) {
  if (fromFile && head.includes(0)) return { reading: 'binary', reason: 'it holds a NUL byte' };
  let text;
  try {
    // A character that the head cuts off at its end is no fault of the file.
    let end = head.length;
    if (end === detectSize) {
      let back = 0;
      while (back < 3 && end - back > 0 && (head[end - back - 1] & 0xc0) === 0x80) back += 1;
      if (end - back > 0 && head[end - back - 1] >= 0xc0) end -= back + 1;
    }
    text = new TextDecoder('utf-8', { fatal: true }).decode(head.subarray(0, end));
  } catch {
    if (fromFile) return { reading: 'binary', reason: 'it is not UTF-8 text' };
    text = new TextDecoder().decode(head);
  }
  if (fromFile && unprintable.test(text)) return { reading: 'binary', reason: 'it holds control characters' };
  const first = text
    .replace(/^\ufeff/, '')
    .split('\n')
    .find((line) => line.trim() !== '');
  if (first !== undefined && /^\s*:[0-9A-Fa-f]/.test(first)) {
    return { reading: 'ihex', reason: 'its first line is an Intel HEX record' };
  }
  return { reading: 'exact', reason: 'it is text' };
}

/** The binary reading: the bytes are the program. */
export function readBinary(bytes) {
  return {
    reading: 'binary',
    line: hexLine(bytes),
    size: bytes.length,
    loadAddress: null,
    notes: [bytes.length === 0 ? 'Empty input: nothing to list' : `Read as a binary file: ${plural(bytes.length, 'byte')}`],
  };
}

const hexNumber = /^[0-9A-Fa-f]+$/;

/**
 * The Intel HEX reading: records 00 (data), 01 (end), 02 and 04 (segment and
 * linear base addresses); 03 and 05 (start addresses) are accepted and
 * ignored. The image runs from the lowest address given to the highest, gaps
 * filled with 00.
 */
export function readIntelHex(bytes) {
  const lines = textLines(bytes);
  const records = []; // { start, data, line }
  const notes = [];
  let base = 0;
  let segmented = false;
  let endLine = 0;
  let ignored = 0;
  lines.forEach((raw, index) => {
    const number = index + 1;
    const text = raw.trim();
    if (text === '') return;
    if (endLine !== 0) {
      ignored += 1;
      return;
    }
    const lead = raw.indexOf(text) + 1; // the column of the record's first character
    if (text[0] !== ':') throw new ReadError(`line ${number}: not an Intel HEX record (it must begin with ":")`, number, lead);
    const digits = text.slice(1);
    const bad = digits.search(/[^0-9A-Fa-f]/);
    if (bad !== -1) {
      throw new ReadError(`line ${number}, column ${lead + 1 + bad}: "${digits[bad]}" is not a hexadecimal digit`, number, lead + 1 + bad);
    }
    if (digits.length % 2 !== 0 || digits.length < 10) {
      throw new ReadError(`line ${number}: a record is an even number of digits, at least 10; this one has ${digits.length}`, number);
    }
    const record = new Uint8Array(digits.length / 2);
    for (let i = 0; i < record.length; i += 1) record[i] = parseInt(digits.substr(2 * i, 2), 16);
    const length = record[0];
    if (record.length !== length + 5) {
      throw new ReadError(
        `line ${number}: the record says ${plural(length, 'data byte')} but holds ${count(record.length - 5)}`,
        number,
      );
    }
    const sum = record.subarray(0, -1).reduce((a, b) => a + b, 0);
    const expected = (256 - (sum & 0xff)) & 0xff;
    if (record[record.length - 1] !== expected) {
      const hex2 = (n) => n.toString(16).toUpperCase().padStart(2, '0');
      throw new ReadError(
        `line ${number}: checksum ${hex2(record[record.length - 1])} is wrong; the record's bytes give ${hex2(expected)}`,
        number,
      );
    }
    const offset = (record[1] << 8) | record[2];
    const type = record[3];
    const data = record.subarray(4, -1);
    const needs = (size) => {
      if (data.length !== size) {
        throw new ReadError(`line ${number}: a record of type 0${type} holds ${size} data bytes, not ${data.length}`, number);
      }
    };
    switch (type) {
      case 0:
        if (data.length > 0) records.push({ start: base + offset, data, line: number, segmented });
        break;
      case 1:
        endLine = number;
        break;
      case 2:
        needs(2);
        base = ((data[0] << 8) | data[1]) * 16;
        segmented = true;
        break;
      case 4:
        needs(2);
        base = ((data[0] << 8) | data[1]) * 0x10000;
        segmented = false;
        break;
      case 3:
        needs(4);
        break;
      case 5:
        needs(4);
        break;
      default:
        throw new ReadError(`line ${number}: record type ${type.toString(16).toUpperCase().padStart(2, '0')} is not an Intel HEX record type`, number);
    }
  });

  // A record that runs past the end of a 64 KiB segment wraps to its start,
  // as the segment's addresses do; split it in two.
  const pieces = [];
  for (const record of records) {
    const segmentEnd = record.segmented ? record.start - (record.start & 0xffff) + 0x10000 : Infinity;
    const room = segmentEnd - record.start;
    if (record.data.length > room) {
      pieces.push({ ...record, data: record.data.subarray(0, room) });
      pieces.push({ ...record, start: segmentEnd - 0x10000, data: record.data.subarray(room) });
    } else {
      pieces.push(record);
    }
  }
  pieces.sort((a, b) => a.start - b.start || a.line - b.line);
  for (let i = 1; i < pieces.length; i += 1) {
    const before = pieces[i - 1];
    if (pieces[i].start < before.start + before.data.length) {
      const [first, second] = [before.line, pieces[i].line].sort((a, b) => a - b);
      throw new ReadError(`lines ${first} and ${second} both give the byte at ${hexAddress(pieces[i].start)}`, second);
    }
  }
  if (ignored > 0) {
    notes.push(`${plural(ignored, 'line')} after the end record (line ${endLine}) ${ignored === 1 ? 'was' : 'were'} ignored`);
  }
  if (endLine === 0 && records.length > 0) notes.push('The file has no end record (type 01): it was read to its end');
  if (pieces.length === 0) {
    notes.unshift('Read as Intel HEX: no data records, nothing to list');
    return { reading: 'ihex', line: new Uint8Array(0), size: 0, loadAddress: 0, blocks: [], notes };
  }
  const low = pieces[0].start;
  const last = pieces[pieces.length - 1];
  const high = last.start + last.data.length; // one past the end
  if (high - low > maxImage) {
    throw new ReadError(
      `The records span ${hexAddress(low)}–${hexAddress(high - 1)}, ${count(high - low)} bytes: more than 16 MiB`,
      last.line,
    );
  }
  const image = new Uint8Array(high - low);
  const blocks = [];
  for (const piece of pieces) {
    image.set(piece.data, piece.start - low);
    const previous = blocks[blocks.length - 1];
    if (previous && previous.start + previous.size === piece.start) previous.size += piece.data.length;
    else blocks.push({ start: piece.start, size: piece.data.length });
  }
  notes.unshift(
    `Read as Intel HEX: ${plural(image.length, 'byte')} at ${hexAddress(low)}–${hexAddress(high - 1)} in ${plural(blocks.length, 'block')}`,
  );
  if (blocks.length > 1) {
    const starts = blocks.map((b) => `${hexAddress(b.start)} (${plural(b.size, 'byte')})`);
    const gaps = blocks.slice(1).map((b, i) => {
      const end = blocks[i].start + blocks[i].size;
      return `${plural(b.start - end, 'byte')} from ${hexAddress(end)}`;
    });
    notes.push(`The blocks start at ${series(starts)}; the gaps between them are filled with 00: ${series(gaps)}`);
  }
  return { reading: 'ihex', line: hexLine(image), size: image.length, loadAddress: low, blocks, notes };
}

// A byte written with 0x, $ or a trailing h: one to two digits (a leading 0
// more with h, as assemblers write 0FFh).
const decoratedByte = /^(?:0[xX]([0-9A-Fa-f]{1,2})|\$([0-9A-Fa-f]{1,2})|(0?[0-9A-Fa-f]{1,2})[hH])$/;

// The tokens of a line's hex area: runs of characters between blanks and
// commas, with their columns (1-based).
function tokens(text, from) {
  const found = [];
  const pattern = /[^\s,]+/g;
  for (let match = pattern.exec(text); match; match = pattern.exec(text)) {
    found.push({ text: match[0], column: from + match.index + 1 });
  }
  return found;
}

// The bytes of one token, or a ReadError naming its line and column.
function tokenBytes(token, number, into) {
  const decorated = decoratedByte.exec(token.text);
  if (decorated) {
    into.push(parseInt(decorated[1] ?? decorated[2] ?? decorated[3], 16));
    return;
  }
  const bad = token.text.search(/[^0-9A-Fa-f]/);
  if (bad !== -1) {
    const column = token.column + bad;
    throw new ReadError(`line ${number}, column ${column}: "${token.text}" is not a byte in hexadecimal`, number, column);
  }
  if (token.text.length % 2 !== 0) {
    throw new ReadError(
      `line ${number}, column ${token.column}: "${token.text}" has an odd number of digits, so it is no whole number of bytes`,
      number,
      token.column,
    );
  }
  for (let i = 0; i < token.text.length; i += 2) into.push(parseInt(token.text.substr(i, 2), 16));
}

// One line of a dump: { address: {text, column, colon} | null, bytes, number }.
// The layout is the dump's as its first line showed it: whether it has
// addresses (undefined while that is unknown) and whether they end in a colon.
function dumpRow(raw, number, layout) {
  const { hasAddress, colon: colonLayout } = layout;
  let text = raw;
  // hexdump -C: the ASCII column between bars at the line's end.
  let characters = null;
  const bar = text.indexOf('|');
  if (bar > 0 && /\s/.test(text[bar - 1]) && text.trimEnd().endsWith('|')) {
    characters = text.trimEnd().slice(bar + 1, -1);
    text = text.slice(0, bar);
  }
  let address = null;
  let from = 0;
  const colon = /^\s*([0-9A-Fa-f]+):/.exec(text);
  if (colon) {
    address = { text: colon[1], column: text.indexOf(colon[1]) + 1, colon: true };
    from = colon[0].length;
    text = text.slice(from);
    // xxd: the ASCII column after two blanks, as long as the row's bytes.
    const lead = text.length - text.trimStart().length;
    const gap = /\s\s/.exec(text.slice(lead));
    if (gap) {
      const hexArea = text.slice(0, lead + gap.index);
      const column = text.slice(lead + gap.index + 2).replace(/^\s+/, '');
      const bytes = [];
      try {
        const found = tokens(hexArea, from);
        for (const token of found) tokenBytes(token, number, bytes);
        if (column.length > 0 && column.length <= bytes.length) {
          checkCharacters(column, bytes, found, number);
          return { address, bytes, number };
        }
      } catch (error) {
        if (error.layout) throw error;
        // Not a hex area: the line is read whole below.
      }
    }
  }
  const found = tokens(text, from);
  if (!address && hasAddress !== false && !colonLayout && found.length > 0 && hexNumber.test(found[0].text)) {
    // A first number without a colon is an address when the numbers after it
    // are single bytes and it is not one (od, hexdump -C), or when the dump's
    // first line had one; and a lone number closes a dump with addresses.
    const rest = found.slice(1);
    const bytesAfter = rest.length > 0 && rest.every((t) => t.text.length === 2 || decoratedByte.test(t.text));
    if (hasAddress === true || (bytesAfter && found[0].text.length !== 2)) {
      address = { text: found[0].text, column: found[0].column, colon: false };
      found.shift();
    }
  }
  const bytes = [];
  for (const token of found) tokenBytes(token, number, bytes);
  if (characters !== null) checkCharacters(characters, bytes, found, number);
  return { address, bytes, number };
}

// The character column that xxd and hexdump -C write: each byte as its
// ASCII character where printable, else a dot.
const shownAs = (bytes) => String.fromCharCode(...bytes.map((b) => (b >= 0x20 && b < 0x7f ? b : 0x2e)));

// A dump's character column must show the bytes read from its line. Where
// it shows them with each group of digits reversed, the dump is xxd -e's
// (little-endian groups), whose digits are not in the bytes' order.
function checkCharacters(column, bytes, found, number) {
  if (shownAs(bytes).trim() === column.trim()) return;
  const reversed = found.flatMap((token) => {
    const groupBytes = [];
    tokenBytes(token, number, groupBytes);
    return groupBytes.reverse();
  });
  if (found.some((token) => token.text.length > 2) && shownAs(reversed).trim() === column.trim()) {
    throw new ReadError(
      `line ${number}: the character column shows each group's bytes in the reverse order, as xxd -e writes ` +
        '(little-endian groups); this page does not read that layout: make the dump with xxd, without -e',
      number,
      1,
      { layout: true },
    );
  }
  throw new ReadError(`line ${number}: the character column does not show the bytes of the line`, number, 1, { layout: true });
}

// Plain hexdump and od -x write 16-bit words after an address of 7 digits,
// each word's bytes in the machine's order, not the file's.
const wordsLayout = /^\s*[0-9A-Fa-f]{7,8}(?:\s+[0-9A-Fa-f]{4})+\s*$/;

// The rows of a dump put in place for one radix of its addresses: the bytes,
// the first address, the rows a * repeated. Throws where an address does not
// follow on.
function assemble(rows, radix) {
  const out = [];
  let position = null;
  let first = null;
  let repeated = 0;
  let previous = null; // the last row of bytes
  let starred = null; // the * line waiting for the next address
  const value = (row) => {
    const digits = row.address.text;
    const valid = radix === 16 ? hexNumber : radix === 10 ? /^[0-9]+$/ : /^[0-7]+$/;
    if (!valid.test(digits)) {
      throw new ReadError(`line ${row.number}, column ${row.address.column}: "${digits}" is no address in base ${radix}`, row.number, row.address.column);
    }
    return parseInt(digits, radix);
  };
  for (const row of rows) {
    if (row.star) {
      if (previous === null) throw new ReadError(`line ${row.number}: a * line with no row before it to repeat`, row.number, 1);
      if (rows[0].address === null) {
        throw new ReadError(
          `line ${row.number}: a * line repeats the row before up to the next address, and this dump has none ` +
            '(make it with od -v, or with addresses)',
          row.number,
          1,
        );
      }
      starred = row;
      continue;
    }
    if (row.address !== null) {
      const at = value(row);
      if (position === null) {
        position = at;
        first = at;
      } else if (starred !== null) {
        const gap = at - position;
        if (gap < 0 || gap % previous.length !== 0) {
          throw new ReadError(
            `line ${row.number}: the rows that the * on line ${starred.number} repeats do not fill ${row.address.text}`,
            row.number,
            row.address.column,
          );
        }
        for (let i = 0; i < gap / previous.length; i += 1) out.push(previous);
        repeated += gap / previous.length;
        position = at;
      } else if (at !== position) {
        throw new ReadError(
          `line ${row.number}, column ${row.address.column}: the address ${row.address.text} does not follow on ` +
            `from the line before (${position.toString(radix)} in base ${radix})`,
          row.number,
          row.address.column,
        );
      }
    } else if (starred !== null) {
      throw new ReadError(`line ${row.number}: a * line must be followed by an address`, row.number, 1);
    }
    starred = null;
    if (row.bytes.length > 0) {
      out.push(row.bytes);
      previous = row.bytes;
      if (position !== null) position += row.bytes.length;
    }
  }
  if (starred !== null) throw new ReadError(`line ${starred.number}: a * line at the end, with no address after it`, starred.number, 1);
  return { out, first: first ?? 0, repeated };
}

/**
 * The hex dump reading: hexadecimal digits in either case over any number of
 * lines, in the layouts of xxd (default and -p), hexdump -C, od (-An or
 * with its octal addresses) and lines of bytes separated by blanks or commas
 * (0x, $ or a trailing h allowed on a byte), each line with an optional
 * address and an ASCII column where the layout has one. A * line repeats the
 * row before up to the next line's address; a final address-only line ends
 * the dump.
 */
export function readDump(bytes) {
  const lines = textLines(bytes);
  const rows = [];
  let hasAddress;
  let colon = false;
  let lastData = -1;
  lines.forEach((raw, index) => {
    const number = index + 1;
    if (raw.trim() === '') return;
    if (raw.trim() === '*') {
      rows.push({ star: true, number });
      return;
    }
    if (hasAddress === undefined && wordsLayout.test(raw)) {
      throw new ReadError(
        `line ${number}: 16-bit words after each address, as plain hexdump and od -x write them, each word's ` +
          'bytes in the reverse order; this page does not read that layout: make the dump with hexdump -C, ' +
          'od -tx1 or xxd',
        number,
        1,
        { layout: true },
      );
    }
    const row = dumpRow(raw, number, { hasAddress, colon });
    if (hasAddress === undefined) {
      hasAddress = row.address !== null;
      colon = row.address?.colon ?? false;
    }
    if (hasAddress && row.address === null) {
      throw new ReadError(`line ${number}: no address, where the lines before have one`, number, 1);
    }
    if (row.bytes.length > 0) lastData = rows.length;
    rows.push(row);
  });
  // Only the last line may be an address alone (od, hexdump -C).
  const lone = rows.findIndex((row, i) => !row.star && row.bytes.length === 0 && i !== rows.length - 1);
  if (lone !== -1 && lone < lastData) {
    const row = rows[lone];
    throw new ReadError(`line ${row.number}: an address with no bytes after it, before the end of the dump`, row.number, 1);
  }
  // od writes its addresses in octal unless told otherwise; other dumps in hex.
  const odLike = rows.length > 0 && rows[0].address && !rows[0].address.colon && rows[0].address.text.length === 7;
  const radixes = odLike ? [8, 16, 10] : [16];
  let assembled;
  let firstError;
  for (const radix of radixes) {
    try {
      assembled = { ...assemble(rows, radix), radix };
      break;
    } catch (error) {
      firstError ??= error;
    }
  }
  if (!assembled) throw firstError;
  const { out, first, repeated, radix } = assembled;
  const size = out.reduce((n, row) => n + row.length, 0);
  const image = new Uint8Array(size);
  let at = 0;
  for (const row of out) {
    image.set(row, at);
    at += row.length;
  }
  const dataLines = rows.filter((row) => !row.star && row.bytes.length > 0).length;
  const notes = [];
  if (size === 0) {
    notes.push('Read as a hex dump: no bytes, nothing to list');
  } else {
    const where = hasAddress
      ? ` at ${hexAddress(first)}–${hexAddress(first + size - 1)}${radix === 8 ? ' (its addresses in octal)' : ''}`
      : '';
    notes.push(`Read as a hex dump: ${plural(size, 'byte')} from ${plural(dataLines, 'line')}${where}`);
  }
  if (repeated > 0) notes.push(`The * lines repeat ${plural(repeated, 'row')} of the dump`);
  return { reading: 'dump', line: hexLine(image), size, loadAddress: hasAddress ? first : null, notes };
}

/**
 * Reads the whole input in the given reading (not exact, which the worker
 * streams): { reading, line, size, loadAddress, notes }.
 */
export function readAs(reading, bytes) {
  switch (reading) {
    case 'dump':
      return readDump(bytes);
    case 'binary':
      return readBinary(bytes);
    case 'ihex':
      return readIntelHex(bytes);
    default:
      throw new Error(`no such reading: ${reading}`);
  }
}

/**
 * Whether the exact reading's result calls for the offer of a hex dump: the
 * input has more lines, lower case or characters that are not hexadecimal.
 */
export function mayBeDump(exact) {
  return exact.moreLines > 0 || exact.lower > 0 || exact.nonHex > 0;
}

// File signatures of data that is not a program.
const signatures = [
  { what: 'a PNG image', bytes: [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a] },
  { what: 'a ZIP archive', bytes: [0x50, 0x4b, 0x03, 0x04] },
  { what: 'a gzip file', bytes: [0x1f, 0x8b, 0x08] },
];

/**
 * What the input's first bytes say it is when it is an image, an archive or
 * other data that is not a program, in words ('a PNG image'); null otherwise.
 */
export function signatureOf(head) {
  const found = signatures.find(({ bytes }) => head.length >= bytes.length && bytes.every((b, i) => head[i] === b));
  return found ? found.what : null;
}
