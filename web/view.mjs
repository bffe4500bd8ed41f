// The reader's view of a listing: the program's listing as it is, with an
// address for each instruction, its bytes, and the jumps made into links.
// The listing's texts all come from the decoder (zendrik.mjs), and so do the
// jumps' targets (the decoder's facts of each instruction): where each line
// starts and where each instruction starts in the hex line come from the
// decoder's index, the addresses from the origin that the listing's .org
// states (or the one the reader gives).
//
//   ListingModel   the listing, its index and the addresses (pure, for node)
//   findLine       search in the view's lines, past what is shown
//   ListingView    a scrolled list that keeps only the visible lines in the page
//   fileOf         the listing's bytes as a file to download

const utf8 = new TextDecoder();

/** A 16-bit address as the view writes it: four upper-case hex digits. */
export const hex4 = (n) => (n & 0xffff).toString(16).toUpperCase().padStart(4, '0');

// The instruction's part of a body line: the comment (flag 1) follows two
// TABs and a semicolon.
function codeOf(text) {
  const cut = text.indexOf('\t\t;');
  return cut === -1 ? text : text.slice(0, cut);
}

// Where the operand of a line's instruction stands in its text: the last
// word of the instruction's part, after a space or a comma. The link to a
// jump's target goes there.
function operandOf(text) {
  const code = codeOf(text);
  const at = Math.max(code.lastIndexOf(' '), code.lastIndexOf(',')) + 1;
  return { at, end: code.length };
}

// Where entry i starts, from the marks (every markEvery-th start) and the
// lengths of the entries after the mark.
function startOf(i, marks, lengths, shift) {
  const mark = i >> shift;
  let at = marks[mark];
  for (let j = mark << shift; j < i; j += 1) at += lengths[j];
  return at;
}

// The entry whose start is the last at or before `position`.
function entryAt(position, marks, lengths, shift) {
  let low = 0;
  let high = marks.length - 1;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (marks[middle] <= position) low = middle;
    else high = middle - 1;
  }
  let i = low << shift;
  let at = marks[low];
  while (i < lengths.length - 1 && at + lengths[i] <= position) {
    at += lengths[i];
    i += 1;
  }
  return { entry: i, start: at };
}

// Instructions decoded at a time where the whole listing is not at hand.
const WINDOW = 256;

/** The listing with its index; lines are numbered from 0. */
export class ListingModel {
  #windows = new Map();

  /**
   * index: what ListingStream's finish() returns as index; unknownMark: the
   * text of unknown-opcode lines; origin: the address of the first
   * instruction, or null for the one the listing's .org states.
   * The lines in sight are decoded again from the hex line (hexLine, with
   * includeHex and decodeWindow, zendrik.mjs's), apart from the header and
   * the trailer (their bytes), until attach() gives the whole listing and
   * the index of its lines, which search needs. The jumps' targets are the
   * decoder's facts (decodeFacts, reading windowSize characters of the hex
   * line; zendrik.mjs's).
   */
  constructor({ index, unknownMark, origin = null, header, trailer, hexLine, includeHex, decodeWindow, decodeFacts, windowSize }) {
    this.size = 0;
    this.bytes = null;
    this.index = index;
    this.headerLines = index.headerLines;
    const lines = (bytes) => utf8.decode(bytes).split('\r\n').slice(0, -1);
    this.headerTexts = lines(header);
    this.trailerTexts = lines(trailer);
    this.hexLine = hexLine;
    this.includeHex = includeHex;
    this.decodeWindow = decodeWindow;
    this.decodeFacts = decodeFacts;
    this.windowSize = windowSize;
    this.unknownMark = unknownMark;
    this.steps = index.stepLengths.length;
    this.lines = index.headerLines + this.steps + index.trailerLines;
    this.shift = Math.log2(index.markEvery);
    this.programSize = Math.ceil(this.stepStart(this.steps) / 2);
    this.statedOrigin = this.#statedOrigin();
    this.setOrigin(origin);
  }

  /** Counts addresses from `origin`, or from the listing's .org when null. */
  setOrigin(origin) {
    this.origin = origin ?? this.statedOrigin;
  }

  // The origin in the listing's ".org" line.
  #statedOrigin() {
    for (let i = 0; i < this.headerLines; i += 1) {
      const org = /^\.org\s+([0-9A-Fa-f]+)h$/.exec(this.text(i));
      if (org) return parseInt(org[1], 16);
    }
    return 0;
  }

  /** The whole listing and its lines' index ({ lineLengths, lineMarks }), once at hand. */
  attach(bytes, lineIndex) {
    this.size = bytes.length;
    this.bytes = bytes;
    this.lineIndex = lineIndex;
    this.#windows.clear();
  }

  /** Where line i starts in the listing (the listing's size for i = lines); after attach(). */
  lineStart(i) {
    return i >= this.lines ? this.size : startOf(i, this.lineIndex.lineMarks, this.lineIndex.lineLengths, this.shift);
  }

  /** Where instruction k starts in the line of hex text (its length for k = steps). */
  stepStart(k) {
    if (k < this.steps) return startOf(k, this.index.stepMarks, this.index.stepLengths, this.shift);
    return this.steps === 0 ? 0 : this.stepStart(this.steps - 1) + this.index.stepLengths[this.steps - 1];
  }

  /** The text of line i, without its CR LF. */
  text(i) {
    if (this.bytes) {
      const start = this.lineStart(i);
      return utf8.decode(this.bytes.subarray(start, start + Math.max(0, this.lineIndex.lineLengths[i] - 2)));
    }
    if (i < this.headerLines) return this.headerTexts[i];
    const k = this.step(i);
    if (k === -1) return this.trailerTexts[i - this.headerLines - this.steps];
    return this.#windowLine(k);
  }

  // Instruction k's line, decoded again with those around it.
  #windowLine(k) {
    const w = Math.floor(k / WINDOW);
    let lines = this.#windows.get(w);
    if (!lines) {
      const first = w * WINDOW;
      const last = Math.min(this.steps, first + WINDOW);
      const from = this.stepStart(first);
      const end = Math.min(this.hexLine.length, this.stepStart(last) + this.windowSize);
      const text = this.decodeWindow(this.hexLine.subarray(from, end), this.includeHex, end === this.hexLine.length);
      lines = utf8.decode(text).split('\r\n');
      if (this.#windows.size >= 64) this.#windows.clear();
      this.#windows.set(w, lines);
    }
    return lines[k - w * WINDOW];
  }

  /** The instruction that line i lists (0 for the first), or -1. */
  step(i) {
    const k = i - this.headerLines;
    return k >= 0 && k < this.steps ? k : -1;
  }

  /** The byte offset of line i's instruction in the program. */
  offset(i) {
    return Math.floor(this.stepStart(this.step(i)) / 2);
  }

  /** The 16-bit address of line i's instruction, or null for other lines. */
  address(i) {
    return this.step(i) === -1 ? null : (this.origin + this.offset(i)) & 0xffff;
  }

  /** The byte texts of line i's instruction, as the hex line holds them ('' without it). */
  bytesText(i) {
    const k = this.step(i);
    if (k === -1 || !this.hexLine) return '';
    const start = this.stepStart(k);
    return utf8.decode(this.hexLine.subarray(start, start + this.index.stepLengths[k]));
  }

  isUnknown(i) {
    return this.step(i) !== -1 && this.unknownMark !== '' && this.text(i).includes(this.unknownMark);
  }

  /** The line whose instruction starts at the program's byte `offset`, or -1. */
  lineAt(offset) {
    if (this.steps === 0) return -1;
    const { entry, start } = entryAt(offset * 2, this.index.stepMarks, this.index.stepLengths, this.shift);
    return start === offset * 2 ? this.headerLines + entry : -1;
  }

  /** The line at a byte offset in the listing. */
  lineOfByte(position) {
    return entryAt(position, this.lineIndex.lineMarks, this.lineIndex.lineLengths, this.shift).entry;
  }

  /**
   * Where line i's jump leads, as the decoder's facts of its instruction say
   * (JR, DJNZ, JP, CALL and RST with a hexadecimal operand): { address,
   * line, jump }, jump the facts, line -1 where the target is not the start
   * of an instruction of the program; null for lines without a target.
   * Addresses wrap at 10000h. A displacement (JR, DJNZ) leads from the
   * instruction's place in the program, across the wrap either way; an
   * address is sought in the 64 KiB block of the jump.
   */
  target(i) {
    const k = this.step(i);
    if (k === -1) return null;
    const start = this.stepStart(k);
    const place = Math.floor(start / 2);
    const here = this.origin + place;
    const jump = this.decodeFacts(this.hexLine.subarray(start, start + this.windowSize), here & 0xffff);
    if (!jump.hasTarget) return null;
    const address = jump.target;
    // The displacement as the decoder applied it: the 16-bit difference, signed.
    const offset = jump.relative
      ? place + ((((address - here) & 0xffff) ^ 0x8000) - 0x8000)
      : here - (here & 0xffff) + address - this.origin;
    const line = offset >= 0 && offset < this.programSize ? this.lineAt(offset) : -1;
    return { address, line, jump };
  }
}

const fold = new Uint8Array(256).map((_, b) => (b >= 65 && b <= 90 ? b + 32 : b));

// The first position at or after `from` (before `to`) where the folded
// needle starts in the folded haystack; -1 if none.
function findForward(bytes, needle, from, to) {
  const first = needle[0];
  const other = first >= 97 && first <= 122 ? first - 32 : first;
  const last = to - needle.length;
  let a = bytes.indexOf(first, from);
  let b = other === first ? -1 : bytes.indexOf(other, from);
  for (;;) {
    const at = a === -1 ? b : b === -1 ? a : Math.min(a, b);
    if (at === -1 || at > last) return -1;
    let i = 1;
    while (i < needle.length && fold[bytes[at + i]] === needle[i]) i += 1;
    if (i === needle.length) return at;
    if (at === a) a = bytes.indexOf(first, at + 1);
    else b = bytes.indexOf(other, at + 1);
  }
}

function findBackward(bytes, needle, from, to) {
  // The last match that starts at or after `to` and ends before `from`.
  const first = needle[0];
  const other = first >= 97 && first <= 122 ? first - 32 : first;
  const start = from - needle.length;
  if (start < to) return -1;
  let a = bytes.lastIndexOf(first, start);
  let b = other === first ? -1 : bytes.lastIndexOf(other, start);
  for (;;) {
    const at = Math.max(a, b);
    if (at < to) return -1;
    let i = 1;
    while (i < needle.length && fold[bytes[at + i]] === needle[i]) i += 1;
    if (i === needle.length) return at;
    if (at === a) a = at === 0 ? -1 : bytes.lastIndexOf(first, at - 1);
    else b = at === 0 ? -1 : bytes.lastIndexOf(other, at - 1);
  }
}

// The addresses whose four-digit text holds the query (case ignored).
function matchingAddresses(query) {
  const upper = query.toUpperCase();
  if (!/^[0-9A-F]{1,4}$/.test(upper)) return null;
  const hits = new Uint8Array(0x10000);
  for (let a = 0; a < 0x10000; a += 1) if (hex4(a).includes(upper)) hits[a] = 1;
  return hits;
}

/**
 * The next line after `from` (before it, `backwards`) whose view holds the
 * query, ignoring case: in the listing's text (mnemonic, operands, comment)
 * or in the address column. Wraps around the ends. Returns
 * { line, wrapped } or null.
 */
export function findLine(model, query, from, backwards = false) {
  if (query === '' || !model.bytes) return null;
  const needle = new TextEncoder().encode(query).map((b) => fold[b]);
  const addresses = matchingAddresses(query);
  const { bytes } = model;
  const textIn = (fromLine, toLine) => {
    // Lines [fromLine, toLine), searched in order.
    if (fromLine >= toLine) return -1;
    const at = backwards
      ? findBackward(bytes, needle, model.lineStart(toLine), model.lineStart(fromLine))
      : findForward(bytes, needle, model.lineStart(fromLine), model.lineStart(toLine));
    return at === -1 ? -1 : model.lineOfByte(at);
  };
  const addressIn = (fromLine, toLine) => {
    if (!addresses) return -1;
    const { headerLines, origin } = model;
    const lengths = model.index.stepLengths;
    const first = Math.max(fromLine, headerLines) - headerLines;
    const last = Math.min(toLine, headerLines + model.steps) - headerLines;
    if (first >= last) return -1;
    if (backwards) {
      for (let k = last - 1, start = model.stepStart(last - 1); k >= first; k -= 1, start -= lengths[k]) {
        if (addresses[(origin + Math.floor(start / 2)) & 0xffff]) return headerLines + k;
      }
    } else {
      for (let k = first, start = model.stepStart(first); k < last; start += lengths[k], k += 1) {
        if (addresses[(origin + Math.floor(start / 2)) & 0xffff]) return headerLines + k;
      }
    }
    return -1;
  };
  const nearer = (a, b) => (a === -1 ? b : b === -1 ? a : backwards ? Math.max(a, b) : Math.min(a, b));
  const within = (fromLine, toLine) => nearer(textIn(fromLine, toLine), addressIn(fromLine, toLine));
  const ranges = backwards
    ? [
        [0, from],
        [from, model.lines],
      ]
    : [
        [from + 1, model.lines],
        [0, from + 1],
      ];
  for (const [index, [a, b]] of ranges.entries()) {
    const line = within(a, b);
    if (line !== -1) return { line, wrapped: index === 1 };
  }
  return null;
}

/**
 * `bytes` as a file (a Blob) to download, made in slices of `slice` bytes,
 * one a task, so that the page goes on answering while a large listing's
 * file is made: the browser copies each slice into new memory, about 20 ms
 * for 2 MiB where its storage takes the slices before in at the same time
 * (larger slices take as long in all, in longer tasks); null once
 * `wanted()` says it is no longer wanted.
 */
export async function fileOf(bytes, { wanted = () => true, slice = 2 << 20, type = 'application/octet-stream' } = {}) {
  const parts = [];
  let at = 0;
  do {
    await new Promise((resolve) => setTimeout(resolve, 0));
    if (!wanted()) return null;
    parts.push(new Blob([bytes.subarray(at, at + slice)]));
    at += slice;
  } while (at < bytes.length);
  return new Blob(parts, { type });
}

/** The scrolling of `lines` rows of `rowHeight` pixels, scaled to fit `maxHeight`. */
export function scrollGeometry(lines, rowHeight, viewHeight, maxHeight) {
  const natural = lines * rowHeight;
  const height = Math.min(natural, maxHeight);
  const visible = Math.max(1, Math.ceil(viewHeight / rowHeight));
  const lastFirst = Math.max(0, lines - Math.floor(viewHeight / rowHeight));
  const range = Math.max(0, height - viewHeight);
  return {
    height,
    scaled: natural > maxHeight,
    visible,
    /** The first line shown (fractional where not scaled) at a scroll position. */
    firstAt(scrollTop) {
      if (natural <= maxHeight) return scrollTop / rowHeight;
      return range === 0 ? 0 : Math.round((scrollTop / range) * lastFirst);
    },
    /** The scroll position that shows `first` at the top. */
    scrollFor(first) {
      const clamped = Math.max(0, Math.min(first, lastFirst));
      if (natural <= maxHeight) return clamped * rowHeight;
      return lastFirst === 0 ? 0 : (clamped / lastFirst) * range;
    },
    lastFirst,
  };
}

// The comment (flag 1) in a column of its own: the instruction's part in a
// cell of fixed width, the TABs kept in the text but not laid out, so that
// the comments line up whatever the instruction's length (the listing's
// TABs at 8-column stops would put them at columns 32 or 40).
function alignComment(code) {
  const nodes = [...code.childNodes];
  const last = nodes[nodes.length - 1];
  if (last?.nodeType !== 3) return;
  const cut = last.data.indexOf('\t\t;');
  if (cut === -1) return;
  const instruction = document.createElement('span');
  instruction.className = 'instruction';
  instruction.append(...nodes.slice(0, -1), last.data.slice(0, cut));
  const tabs = document.createElement('span');
  tabs.className = 'tabs';
  tabs.textContent = '\t\t';
  const comment = document.createElement('span');
  comment.className = 'comment';
  comment.textContent = last.data.slice(cut + 2);
  code.replaceChildren(instruction, tabs, comment);
}

// Browsers lay out at most about 33 million pixels; stay well below.
const MAX_HEIGHT = 15_000_000;

/**
 * The view in the page: `element` scrolls, and holds only the lines in
 * sight. onFollow(fromLine, toLine) is called when a jump link is followed.
 * The rows are a listing's (a ListingModel's); with drawRow(model, i, row),
 * that function fills each row instead, for another model with `lines`.
 */
export class ListingView {
  #element;
  #rows;
  #spacer;
  #model = null;
  #showBytes = false;
  #geometry = null;
  #first = 0;
  #marked = -1;
  #focusLine = -1; // the line that keeps the focus as rows are drawn again
  #rowHeight = 20;
  #ignoreScroll = false;
  #onFollow;
  #drawRow;

  constructor(element, { onFollow, drawRow = null } = {}) {
    this.#element = element;
    this.#onFollow = onFollow ?? (() => {});
    this.#drawRow = drawRow;
    this.#rows = document.createElement('div');
    this.#rows.className = 'rows';
    this.#spacer = document.createElement('div');
    this.#spacer.className = 'spacer';
    element.replaceChildren(this.#rows, this.#spacer);
    element.addEventListener('scroll', () => {
      if (this.#ignoreScroll) {
        this.#ignoreScroll = false;
        return;
      }
      if (this.#geometry) {
        this.#first = this.#geometry.firstAt(element.scrollTop);
        this.#render();
      }
    });
    element.addEventListener('wheel', (event) => this.#wheel(event), { passive: false });
    element.addEventListener('keydown', (event) => this.#key(event));
    element.addEventListener('click', (event) => {
      const link = event.target.closest('a.target');
      if (!link || event.ctrlKey || event.metaKey || event.shiftKey) return;
      event.preventDefault();
      this.#onFollow(Number(link.closest('.row').dataset.line), Number(link.dataset.line));
    });
    new ResizeObserver(() => this.#layout()).observe(element);
  }

  get model() {
    return this.#model;
  }

  /** Shows a listing (a ListingModel) from its first line, or from line `first`; null empties the view. */
  show(model, { showBytes = false, first = 0 } = {}) {
    this.#model = model;
    this.#showBytes = showBytes;
    this.#first = first;
    this.#marked = -1;
    this.#focusLine = -1;
    this.#layout();
  }

  /** Draws again, as after a change of origin. */
  refresh() {
    this.#render();
  }

  /** The first line in sight. */
  get firstLine() {
    return Math.floor(this.#first);
  }

  /** Brings line i into view, a third from the top, and marks it; with `focus`, moves the focus to it. */
  goTo(i, { mark = true, focus = false } = {}) {
    if (!this.#model) return;
    this.#marked = mark ? i : this.#marked;
    this.#focusLine = focus ? i : this.#focusLine;
    this.#scrollTo(i - Math.floor(this.#geometry.visible / 3));
    if (focus) this.#rows.querySelector(`.row[data-line="${i}"]`)?.focus({ preventScroll: true });
  }

  #layout() {
    const model = this.#model;
    this.#element.hidden = !model;
    if (!model) {
      this.#rows.replaceChildren();
      this.#geometry = null;
      return;
    }
    // A row's height, measured beside the rows drawn, which keep the focus.
    const probe = document.createElement('div');
    probe.className = 'row';
    probe.textContent = 'X';
    this.#rows.append(probe);
    this.#rowHeight = probe.getBoundingClientRect().height || 20;
    probe.remove();
    const viewHeight = this.#element.clientHeight;
    this.#geometry = scrollGeometry(model.lines, this.#rowHeight, viewHeight, MAX_HEIGHT);
    this.#rows.style.height = `${viewHeight}px`;
    this.#spacer.style.height = `${Math.max(0, this.#geometry.height - viewHeight)}px`;
    this.#scrollTo(this.#first);
  }

  #scrollTo(first) {
    const geometry = this.#geometry;
    this.#first = Math.max(0, Math.min(first, geometry.lastFirst));
    const top = geometry.scrollFor(this.#first);
    if (Math.abs(this.#element.scrollTop - top) >= 1) {
      this.#ignoreScroll = true;
      this.#element.scrollTop = top;
    }
    this.#render();
  }

  // Moves by lines where the scroll position is scaled, where a pixel of
  // scrolling would be many lines.
  #wheel(event) {
    if (!this.#geometry?.scaled || event.ctrlKey) return;
    event.preventDefault();
    const lines = event.deltaMode === 1 ? event.deltaY : event.deltaY / this.#rowHeight;
    this.#scrollTo(this.#first + Math.round(lines) || Math.sign(lines));
  }

  #key(event) {
    if (!this.#geometry || event.target !== this.#element) return;
    const page = Math.max(1, this.#geometry.visible - 1);
    const moves = { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page };
    let first;
    if (event.key in moves) first = Math.floor(this.#first) + moves[event.key];
    else if (event.key === 'Home') first = 0;
    else if (event.key === 'End') first = this.#model.lines;
    else return;
    event.preventDefault();
    this.#scrollTo(first);
  }

  #render() {
    const model = this.#model;
    if (!model) return;
    const first = Math.floor(this.#first);
    const shift = this.#geometry.scaled ? 0 : (this.#first - first) * this.#rowHeight;
    const rows = [];
    for (let i = first; i < Math.min(model.lines, first + this.#geometry.visible + 1); i += 1) rows.push(this.#row(i));
    // The focused row, drawn again, keeps the focus.
    const focused = this.#rows.contains(document.activeElement) && document.activeElement.classList.contains('row');
    this.#rows.replaceChildren(...rows);
    this.#rows.style.transform = `translateY(${-shift}px)`;
    if (focused) rows.find((row) => Number(row.dataset.line) === this.#focusLine)?.focus({ preventScroll: true });
  }

  // One line of the view: address, the listing's text with the jump made a
  // link, the bytes where the listing has no comment for them.
  #row(i) {
    const model = this.#model;
    const row = document.createElement('div');
    row.className = 'row';
    row.dataset.line = String(i);
    if (i === this.#marked) row.classList.add('marked');
    if (i === this.#focusLine) row.tabIndex = -1;
    if (this.#drawRow) {
      this.#drawRow(model, i, row);
      return row;
    }
    const address = model.address(i);
    const addressCell = document.createElement('span');
    addressCell.className = 'address';
    if (address !== null) {
      const text = hex4(address);
      row.dataset.address = text;
      row.id = `L${text}`;
      addressCell.textContent = text;
    }
    const code = document.createElement(model.isUnknown(i) ? 'mark' : 'span');
    code.className = model.isUnknown(i) ? 'code unknown' : 'code';
    const text = model.text(i);
    const target = model.target(i);
    if (target) {
      const { jump, line } = target;
      const link = (label) => {
        const element = document.createElement(line === -1 ? 'span' : 'a');
        element.className = line === -1 ? 'target outside' : 'target';
        element.textContent = label;
        if (line !== -1) {
          element.href = `#L${hex4(target.address)}`;
          element.dataset.line = String(line);
        } else {
          element.title = 'Not the start of an instruction of this program';
        }
        return element;
      };
      // A displacement (JR, DJNZ) stays as it is, followed by the address
      // it leads to; an address is itself the link.
      const { at, end } = operandOf(text);
      if (jump.relative) {
        const shown = document.createElement('span');
        shown.className = 'shows';
        shown.append(' → ', link(hex4(target.address)));
        code.append(text.slice(0, end), shown, text.slice(end));
      } else {
        code.append(text.slice(0, at), link(text.slice(at, end)), text.slice(end));
      }
    } else {
      code.textContent = text;
    }
    alignComment(code);
    row.append(addressCell, code);
    if (this.#showBytes && address !== null) {
      const bytes = document.createElement('span');
      bytes.className = 'bytes';
      bytes.textContent = model.bytesText(i);
      row.append(bytes);
    }
    return row;
  }
}
