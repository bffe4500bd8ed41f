// The program view: the source that the analysis gives (zendrik.mjs's
// programSource, the same text as the download), line by line, with what
// each line is, the kind of its bytes, and the names in it made links: an
// operand to its label, a caller under a label to the caller's line.
//
//   imageOf        the bytes of a line of hex text, or why there are none
//   ProgramModel   the lines, their roles, addresses and links (pure, for node)
//   findProgramLine  search in the program view's lines
//   drawProgramRow   one row of the view in the page (ListingView's drawRow)

/** The largest image the program view follows: a Z80's whole address space. */
export const maxProgram = 0x10000;

const hex4 = (n) => (n & 0xffff).toString(16).toUpperCase().padStart(4, '0');

const digit = (c) => (c >= 48 && c <= 57 ? c - 48 : c >= 65 && c <= 70 ? c - 55 : c >= 97 && c <= 102 ? c - 87 : -1);

/**
 * The bytes of the program in a line of hex text (bytes of its characters):
 * { image } where the line is whole bytes in hexadecimal, else { reason }.
 */
export function imageOf(line) {
  if (line.length % 2 !== 0) return { reason: 'its line has an odd number of hexadecimal digits' };
  if (line.length / 2 > maxProgram) {
    return { reason: `it follows programs of up to 64 KiB, and this one has ${(line.length / 2).toLocaleString('en-US')} bytes` };
  }
  const image = new Uint8Array(line.length / 2);
  for (let i = 0; i < image.length; i += 1) {
    const high = digit(line[2 * i]);
    const low = digit(line[2 * i + 1]);
    if (high < 0 || low < 0) {
      return { reason: `its line holds a character that is not a hexadecimal digit at column ${high < 0 ? 2 * i + 1 : 2 * i + 2}` };
    }
    image[i] = (high << 4) | low;
  }
  return { image };
}

// A name in a source line: a letter or _ first, not inside a number or
// after a dot (a directive), optionally +k (a conflict's Lxxxx+k).
const NAME = /(?<![A-Za-z0-9_.$])[A-Za-z_][A-Za-z0-9_]*(?:\+[0-9]+)?/g;
// Who refers to a label, in its line's comment: a name or an address (four
// digits and h) after "from", "at" or a comma.
const CALLER = /(?<=(?:from|at|,) )(?:[0-9A-F]{4}h(?![A-Za-z0-9_])|[A-Za-z_][A-Za-z0-9_]*(?:\+[0-9]+)?)/g;

/** The analysed program's source, as the view shows it; lines are numbered from 0. */
export class ProgramModel {
  /**
   * source: programSource()'s { text, lines }; analysis: analyseProgram()'s;
   * sourceRoles, kindNames: zendrik.mjs's names for the values.
   */
  constructor({ source, analysis, sourceRoles, kindNames, dialect }) {
    this.analysis = analysis;
    this.dialect = dialect;
    this.texts = source.text.split('\n');
    this.texts.pop();
    this.lines = this.texts.length;
    this.words = source.lines;
    this.sourceRoles = sourceRoles;
    this.kindNames = kindNames;
    // The label lines by address, the code and data lines in order of address.
    this.labelRows = new Map();
    const positions = [];
    const rows = [];
    for (let i = 0; i < this.lines; i += 1) {
      const role = this.role(i);
      const address = this.words[i] & 0xffff;
      if (role === 'label' && !this.labelRows.has(address)) this.labelRows.set(address, i);
      if (role === 'code' || role === 'data') {
        positions.push(this.#offset(address));
        rows.push(i);
      }
    }
    this.positions = Int32Array.from(positions);
    this.rows = Int32Array.from(rows);
    // Names by text: the analysis's labels and the Lxxxx of a conflict's instruction.
    this.names = new Map();
    for (const [address, name] of analysis.labels) this.names.set(name, address);
    for (const { instruction } of analysis.conflicts) this.names.set(`L${hex4(instruction)}`, instruction);
  }

  #offset(address) {
    return (address - this.analysis.load) & 0xffff;
  }

  /** 'header', 'note', 'label', 'code' or 'data'. */
  role(i) {
    return this.sourceRoles[this.words[i] >>> 16];
  }

  /** The address line i stands for, or null for the header. */
  address(i) {
    return this.role(i) === 'header' ? null : this.words[i] & 0xffff;
  }

  /** The kind of line i's first byte ('code', 'inline', 'data', 'words', 'text', 'unreached'), or null. */
  kind(i) {
    const address = this.address(i);
    if (address === null) return null;
    const offset = this.#offset(address);
    return offset < this.analysis.size ? this.kindNames[this.analysis.kinds[offset]] : null;
  }

  text(i) {
    return this.texts[i];
  }

  /** The name a label line defines. */
  label(i) {
    return /^[A-Za-z_][A-Za-z0-9_]*/.exec(this.texts[i])?.[0] ?? '';
  }

  /** The code or data line that holds `address`, or -1. */
  rowOf(address) {
    const offset = this.#offset(address);
    if (offset >= this.analysis.size || this.positions.length === 0) return -1;
    let low = 0;
    let high = this.positions.length - 1;
    if (this.positions[0] > offset) return -1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (this.positions[middle] <= offset) low = middle;
      else high = middle - 1;
    }
    return this.rows[low];
  }

  /** The line a link to `address` goes to: its label's line, else the line that holds it. */
  rowOfLabel(address) {
    return this.labelRows.get(address) ?? this.rowOf(address);
  }

  /**
   * The links in line i: [{ at, end, address, line, callers }], in order.
   * In an instruction or data, the names of labels lead to the labels; in a
   * label's comment (who refers to it: callers true), names and addresses
   * lead to the lines that refer.
   */
  links(i) {
    const role = this.role(i);
    if (role === 'header' || role === 'note') return [];
    const text = this.texts[i];
    const cut = text.indexOf('\t;');
    const links = [];
    const take = (pattern, from, to, resolve, callers) => {
      pattern.lastIndex = from;
      for (let match; (match = pattern.exec(text)) !== null && match.index < to; ) {
        const address = resolve(match[0]);
        if (address === null) continue;
        const line = callers ? this.rowOf(address) : this.rowOfLabel(address);
        if (line !== -1) links.push({ at: match.index, end: match.index + match[0].length, address, line, callers });
      }
    };
    const named = (token) => {
      const plus = token.indexOf('+');
      const name = plus === -1 ? token : token.slice(0, plus);
      const base = this.names.get(name);
      if (base === undefined) return null;
      return plus === -1 ? base : (base + Number(token.slice(plus + 1))) & 0xffff;
    };
    if (role === 'label') {
      if (cut !== -1) {
        take(CALLER, cut, text.length, (token) => (/^[0-9A-F]{4}h$/.test(token) ? parseInt(token, 16) : named(token)), true);
      }
      return links;
    }
    // The operands of an instruction or data, before any comment.
    const end = cut === -1 ? text.length : cut;
    const operands = text.indexOf(' ', 1);
    if (operands === -1 || operands >= end) return [];
    take(NAME, operands, end, named, false);
    return links;
  }
}

/**
 * The next line after `from` (before it, `backwards`) whose text or address
 * holds the query, ignoring case; wraps around. { line, wrapped } or null.
 */
export function findProgramLine(model, query, from, backwards = false) {
  if (query === '') return null;
  const needle = query.toLowerCase();
  const holds = (i) => {
    const address = model.address(i);
    return model.text(i).toLowerCase().includes(needle) || (address !== null && hex4(address).toLowerCase().includes(needle));
  };
  for (let step = 1; step <= model.lines; step += 1) {
    const i = backwards ? from - step : from + step;
    const line = ((i % model.lines) + model.lines) % model.lines;
    if (holds(line)) return { line, wrapped: backwards ? i < 0 : i >= model.lines };
  }
  return null;
}

/**
 * Fills `row` (ListingView's row element for line i) with the program
 * view's line: the address (a button that opens the line's menu, through
 * onMenu(address, line)), the source's text with its links, and what the
 * line is as data-kind, data-label and data-address.
 */
export function drawProgramRow(model, i, row, { onMenu }) {
  const role = model.role(i);
  const address = model.address(i);
  const kind = model.kind(i);
  row.classList.add(`role-${role}`);
  const addressCell = document.createElement(address === null ? 'span' : 'button');
  addressCell.className = 'address';
  if (address !== null) {
    const text = hex4(address);
    row.dataset.address = text;
    addressCell.type = 'button';
    addressCell.textContent = text;
    addressCell.title = `Marks for ${text}h`;
    addressCell.setAttribute('aria-label', `${text}: marks for this line`);
    addressCell.addEventListener('click', () => onMenu(address, i));
  }
  if (kind !== null && role !== 'label' && role !== 'note') row.dataset.kind = kind;
  if (role === 'label') row.dataset.label = model.label(i);
  const code = document.createElement('span');
  code.className = 'code';
  const text = model.text(i);
  const links = model.links(i);
  let at = 0;
  let callers = null;
  for (const link of links) {
    if (link.callers && callers === null) {
      // Who refers to a label: the comment, its names and addresses links.
      const cut = text.indexOf('\t;');
      code.append(text.slice(at, cut));
      callers = document.createElement('span');
      callers.className = 'callers';
      at = cut;
    }
    const into = callers ?? code;
    into.append(text.slice(at, link.at));
    const a = document.createElement('a');
    a.className = 'target';
    a.href = `#P${hex4(link.address)}`;
    a.dataset.line = String(link.line);
    a.textContent = text.slice(link.at, link.end);
    into.append(a);
    at = link.end;
  }
  (callers ?? code).append(text.slice(at));
  if (callers) code.append(callers);
  row.append(addressCell, code);
}
