// The page: takes the input (the text box, a picked or dropped file, a large
// paste held aside, or a shared link), has the worker read and list it, and
// shows the result in the reader's view with notes that say how the input
// was read. The listing's texts and rules are all in the WebAssembly module,
// the readings in readings.mjs, the view in view.mjs; this file keeps the
// page in step with its one current input.
import { localStamp } from './stamp.mjs';
import { decodeWindow } from './zendrik.mjs';
import { ListingModel, ListingView, findLine, hex4 } from './view.mjs';

const HELD_PASTE = 100_000; // longer pastes are held aside, not put in the box
const PROGRESS_FROM = 1 << 20; // inputs this large show the progress bar
const RELIST_ASKS_FROM = 1 << 20; // larger inputs are listed again only when asked
const COPY_LIMIT = 8 << 20; // larger listings are for the download, not the clipboard
const SHARE_PROGRAM = 4096; // bytes of program a link may hold
const SHARE_INPUT = 64 << 10; // and bytes of input
const BLOB_PART = 8 << 20; // listing bytes copied into the download at a time

const $ = (id) => document.getElementById(id);
const form = $('input-form');
const hex = $('hex');
const pasted = $('pasted');
const fileInput = $('file');
const drop = $('drop');
const sourceNote = $('source');
const readAs = $('read-as');
const hexComment = $('hex-comment');
const cancel = $('cancel');
const progress = $('progress');
const progressText = $('progress-text');
const inputNotes = $('input-notes');
const stale = $('stale');
const staleText = $('stale-text');
const relist = $('relist');
const summary = $('summary');
const find = $('find');
const findNote = $('find-note');
const origin = $('origin');
const download = $('download');
const downloadHex = $('download-hex');
const copy = $('copy');
const share = $('share');
const copyNote = $('copy-note');
const listing = $('listing');

const view = new ListingView(listing, { onFollow: follow });

// The one current input: the text box, a file (with its handle where the
// browser gives one, so that it can be read again), or a paste held aside.
let source = { kind: 'text' };
let worker = null;
let busy = false;
let run = 0; // the request whose answer counts; older answers are dropped
let result = null; // what the view shows, and what it is of

const count = (n) => n.toLocaleString('en-US');

function inputSize(from = source) {
  if (from.kind === 'file') return from.file.size;
  if (from.kind === 'paste') return from.text.length;
  return hex.value.length;
}

// The input in words, as the notes name it.
function describe(from = source) {
  if (from.kind === 'file') return `${from.file.name} (${count(from.file.size)} bytes)`;
  if (from.kind === 'paste') return `the pasted text (${count(from.text.length)} characters)`;
  return 'the text box';
}

function setSource(next) {
  source = next;
  pasted.hidden = source.kind !== 'paste';
  if (source.kind === 'paste') {
    pasted.textContent =
      `${count(source.text.length)} characters were pasted; they are kept aside, ` +
      'not shown in the text box, so that it stays quick. Typing in the box replaces them.';
  }
  sourceNote.textContent = `Input: ${describe()}.`;
  if (source.kind !== 'file' && fileInput.files.length > 0) fileInput.value = '';
  if (result) markStale(`The listing below is of ${result.label}, not of the input now given.`);
}

// The base of a file's name (without its extension), for the downloads.
function baseName(fileName) {
  const dot = fileName.lastIndexOf('.');
  return dot > 0 ? fileName.slice(0, dot) : fileName;
}

function markStale(text) {
  staleText.textContent = text;
  stale.hidden = false;
  listing.classList.add('out-of-date');
}

function clearStale() {
  stale.hidden = true;
  listing.classList.remove('out-of-date');
}

hex.addEventListener('input', () => setSource({ kind: 'text' }));
hex.addEventListener('paste', (event) => {
  const text = event.clipboardData?.getData('text/plain') ?? '';
  if (text.length <= HELD_PASTE) return; // the text box takes it
  event.preventDefault();
  hex.value = '';
  setSource({ kind: 'paste', text });
});
hex.addEventListener('keydown', (event) => {
  if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
    event.preventDefault();
    start({ userStarted: true });
  }
});

// A picked or dropped file is listed at once.
function takeFile(file, handle = null) {
  setSource({ kind: 'file', file, handle });
  start({ userStarted: true });
}

fileInput.addEventListener('change', () => {
  if (fileInput.files.length > 0) takeFile(fileInput.files[0]);
});

// Where the browser has the File System Access API, the picker gives a
// handle, through which a file rebuilt on disk is read again. Elsewhere the
// file input is emptied as its dialog opens, so that the same file picked
// again is a change; a cancelled dialog puts the input's file back.
fileInput.addEventListener('click', async (event) => {
  if (typeof window.showOpenFilePicker !== 'function') {
    fileInput.value = '';
    return;
  }
  event.preventDefault();
  let handle;
  try {
    [handle] = await window.showOpenFilePicker();
  } catch (error) {
    if (error.name !== 'AbortError') summary.textContent = `Could not open the file: ${error.message}`;
    return;
  }
  const file = await handle.getFile();
  showAsPicked(file);
  takeFile(file, handle);
});

fileInput.addEventListener('cancel', () => {
  if (source.kind === 'file') showAsPicked(source.file);
});

// The file input shows the file that is the input, also a dropped one.
function showAsPicked(file) {
  const transfer = new DataTransfer();
  transfer.items.add(file);
  fileInput.files = transfer.files;
}

// A file dropped anywhere on the page is the input; dropped text goes where
// the browser puts it.
const carriesFiles = (event) => event.dataTransfer?.types.includes('Files');
document.addEventListener('dragover', (event) => {
  if (!carriesFiles(event)) return;
  event.preventDefault();
  drop.classList.add('over');
});
document.addEventListener('dragleave', (event) => {
  if (event.relatedTarget === null) drop.classList.remove('over');
});
document.addEventListener('drop', async (event) => {
  if (!carriesFiles(event)) return;
  event.preventDefault();
  drop.classList.remove('over');
  const file = event.dataTransfer.files[0];
  if (!file) return;
  // The handle must be asked for while the drop event lasts.
  const asking = event.dataTransfer.items[0]?.getAsFileSystemHandle?.();
  showAsPicked(file);
  let handle = null;
  try {
    const got = await asking;
    if (got?.kind === 'file') handle = got;
  } catch {
    // No handle: the file is read as dropped.
  }
  takeFile(file, handle);
});

// A change of option lists the input again: at once, or, for a large input,
// when the user asks, with the listing marked out of date meanwhile.
function optionChanged() {
  if (!result && !busy) return;
  if (inputSize() > RELIST_ASKS_FROM) {
    markStale('The listing below was made with other options than those now chosen.');
  } else {
    start();
  }
}
hexComment.addEventListener('change', optionChanged);
readAs.addEventListener('change', optionChanged);
relist.addEventListener('click', () => start({ userStarted: true }));

form.addEventListener('submit', (event) => {
  event.preventDefault();
  start({ userStarted: true });
});

cancel.addEventListener('click', () => {
  if (!busy) return;
  stopWorker();
  finished();
  summary.textContent = 'Cancelled.';
  if (result) markStale(`Cancelled: the listing below is of ${result.label}, not of the input now given.`);
});

// The worker is made as the page loads, so that the decoder is ready when
// the first input comes; a run that is stopped takes it down with it.
function stopWorker() {
  worker?.terminate();
  worker = makeWorker();
  run += 1; // whatever the old worker still says is late
}

async function start({ userStarted = false } = {}) {
  // A new request replaces one still running.
  if (busy) stopWorker();
  run += 1;
  const id = run;
  busy = true;
  listing.setAttribute('aria-busy', 'true');
  cancel.hidden = false;
  summary.textContent = 'Reading…';
  if (result) markStale(`Listing ${describe()}… The listing below is of ${result.label}.`);

  if (source.kind === 'file' && source.handle) {
    // Read through the handle, so that a file rebuilt on disk is read anew.
    try {
      const file = await source.handle.getFile();
      if (id !== run) return;
      source.file = file;
      sourceNote.textContent = `Input: ${describe()}.`;
    } catch {
      // The handle is gone: the File as it was picked is read below.
    }
  }
  const from = source;
  const input = from.kind === 'file' ? from.file : from.kind === 'paste' ? from.text : hex.value;
  const request = {
    id,
    label: describe(from),
    base: from.kind === 'file' ? baseName(from.file.name) : 'listing',
    from,
    input,
    includeHex: hexComment.checked,
    userStarted,
  };
  const size = inputSize(from);
  summary.textContent = 'Decoding…';
  progress.max = Math.max(size, 1);
  progress.value = 0;
  progress.hidden = size < PROGRESS_FROM;
  progressText.hidden = progress.hidden;
  progressText.textContent = '0%';
  worker.onmessage = ({ data }) => {
    if (data.id === run) received(data, request);
  };
  worker.postMessage({ id, input, reading: readAs.value, includeHex: request.includeHex, stamp: localStamp() });
}

function makeWorker() {
  const made = new Worker(new URL('worker.js', import.meta.url), { type: 'module' });
  made.onerror = (event) => {
    event.preventDefault();
    failed(event.message || 'the decoder could not be loaded');
  };
  return made;
}

function received(message, request) {
  if (message.type === 'progress') {
    progress.max = Math.max(message.total, 1);
    progress.value = message.done;
    const percent = `${Math.floor((100 * message.done) / Math.max(message.total, 1))}%`;
    progressText.textContent = percent;
    progress.setAttribute('aria-valuetext', percent);
  } else if (message.type === 'shown') {
    show(message, request);
  } else if (message.type === 'done') {
    gathered(message, request);
  } else if (message.type === 'error') {
    if (message.unreadable && request.from.kind === 'file') {
      unreadable(request);
    } else if (message.reading) {
      clearResult();
      showNotes([`Could not read ${request.label} as ${readingWords[message.reading]}: ${message.message}`, ...(message.notes ?? [])]);
      failed('the input could not be read as asked; see the note above');
    } else {
      clearResult();
      failed(message.message);
    }
  }
}

const readingWords = {
  exact: 'the program reads it',
  dump: 'a hex dump',
  binary: 'a binary file',
  ihex: 'Intel HEX',
};

// A File from a plain file input cannot be read once the file has changed
// on disk; only picking it again gives the new one.
function unreadable(request) {
  const name = request.from.file.name;
  clearResult();
  sourceNote.textContent = `Input: ${name} (changed on disk since it was picked: pick it again).`;
  showNotes([`${name} has changed on disk since it was picked, and this page cannot read it again: pick it again.`]);
  failed(`${name} could not be read`);
}

function clearResult() {
  if (result?.downloadUrl) URL.revokeObjectURL(result.downloadUrl);
  if (result?.hexUrl) URL.revokeObjectURL(result.hexUrl);
  result = null;
  clearStale();
  inputNotes.replaceChildren();
  view.show(null, {});
  findNote.textContent = '';
  download.hidden = true;
  download.removeAttribute('href');
  downloadHex.hidden = true;
  downloadHex.removeAttribute('href');
  copy.disabled = true;
  share.disabled = true;
  copyNote.textContent = '';
}

function finished() {
  busy = false;
  progress.hidden = true;
  progressText.hidden = true;
  cancel.hidden = true;
  listing.setAttribute('aria-busy', 'false');
  // Which request the page now shows the end of (for scripts that wait on it).
  listing.dataset.run = String(run);
}

function failed(reason) {
  finished();
  summary.textContent = `Could not list: ${reason}`;
}

// The notes on how the input was read, and the offer of another reading
// where it would list more.
function showNotes(notes, offer = null) {
  const parts = notes.map((note) => {
    const p = document.createElement('p');
    p.className = 'input-note';
    p.textContent = `${note}.`.replace(/\.\.$/, '.');
    return p;
  });
  if (offer) {
    const button = document.createElement('button');
    button.type = 'button';
    button.id = 'offer';
    button.textContent = offer.label;
    button.addEventListener('click', () => {
      readAs.value = offer.reading;
      start({ userStarted: true });
    });
    const p = document.createElement('p');
    p.append(button, ` (${count(offer.size)} bytes)`);
    parts.push(p);
  }
  inputNotes.replaceChildren(...parts);
}

// The origin the view counts from: the one typed in, or the load address of
// an Intel HEX file or a dump with addresses, or the listing's own .org.
function typedOrigin() {
  const text = origin.value.trim();
  if (text === '') return { value: null, valid: true };
  const match = /^(?:0x|\$)?([0-9A-Fa-f]{1,6})h?$/.exec(text);
  return match ? { value: parseInt(match[1], 16), valid: true } : { value: null, valid: false };
}

function applyOrigin() {
  if (!result?.model) return;
  const typed = typedOrigin();
  origin.setAttribute('aria-invalid', String(!typed.valid));
  $('origin-note').textContent = typed.valid ? '(hex; the view only)' : '(not a hexadecimal address)';
  result.model.setOrigin(typed.value ?? result.loadAddress);
  view.refresh();
}
origin.addEventListener('input', applyOrigin);

// The listing in sight, from its index: the lines are drawn from the hex
// line until the whole listing arrives.
function show(message, request) {
  if (result?.downloadUrl) URL.revokeObjectURL(result.downloadUrl);
  if (result?.hexUrl) URL.revokeObjectURL(result.hexUrl);
  clearStale();
  // The downloads and the clipboard wait for the whole listing.
  download.hidden = true;
  downloadHex.hidden = true;
  copy.disabled = true;
  share.disabled = true;
  copyNote.textContent = '';
  const model = new ListingModel({
    index: message.index,
    unknownMark: message.unknownMark,
    origin: message.loadAddress,
    header: message.header,
    trailer: message.trailer,
    hexLine: message.hexLine,
    includeHex: request.includeHex,
    decodeWindow,
  });
  result = {
    ...request,
    model,
    reading: message.reading,
    loadAddress: message.loadAddress,
    hexLine: message.readLine ? message.hexLine : null,
  };
  origin.placeholder = hex4(message.loadAddress ?? model.statedOrigin);
  model.setOrigin(typedOrigin().value ?? message.loadAddress);
  showNotes(message.notes, message.offer);
  view.show(model, { showBytes: !request.includeHex });

  result.countLine = message.countLine;
  summarise();
  progress.hidden = true;
  progressText.hidden = true;
  cancel.hidden = true;
  listing.setAttribute('aria-busy', 'false');
  if (request.userStarted) $('listing-title').scrollIntoView({ block: 'start' });
}

// The listing's lines, its size once gathered, and the unknown opcodes as
// the program's console counts them.
function summarise() {
  const listed = document.createElement('span');
  const size = result.bytes ? `, ${count(result.bytes.length)} bytes` : '';
  listed.textContent = `${count(result.model.lines)} lines${size}.`;
  summary.replaceChildren(listed);
  if (result.countLine !== '') {
    const unknown = document.createElement('span');
    unknown.id = 'unknown-count';
    unknown.textContent = result.countLine;
    summary.append(' ', unknown);
  }
}

// The whole listing: search, then the downloads. The listing's Blob is made
// a part at a time, so that the page does not stand still meanwhile.
function gathered(message, request) {
  const bytes = new Uint8Array(message.listing, 0, message.size);
  result.model.attach(bytes, message.lineIndex);
  result.bytes = bytes;
  summarise();
  if (!message.agrees) {
    // The lines shown came from the first pass: say so rather than show them wrong.
    inputNotes.append(
      Object.assign(document.createElement('p'), {
        className: 'input-note',
        textContent: 'The view’s index does not match the listing: use the download, which is the program’s listing.',
      }),
    );
  }
  const parts = [];
  const next = (at) => {
    if (request.id !== run) return;
    if (at < bytes.length) {
      parts.push(new Blob([bytes.subarray(at, at + BLOB_PART)]));
      setTimeout(next, 0, at + BLOB_PART);
      return;
    }
    result.blob = new Blob(parts, { type: 'application/octet-stream' });
    offerDownloads(request);
    finished();
  };
  setTimeout(next, 0, 0);
}

function offerDownloads(request) {
  const name = `${request.base}.asm`;
  result.downloadUrl = URL.createObjectURL(result.blob);
  download.href = result.downloadUrl;
  download.download = name;
  download.textContent = `Download the listing (${name})`;
  download.hidden = false;
  if (result.hexLine) {
    const hexName = `${request.base}.line.hex`;
    result.hexUrl = URL.createObjectURL(new Blob([result.hexLine, '\n'], { type: 'text/plain' }));
    downloadHex.href = result.hexUrl;
    downloadHex.download = hexName;
    downloadHex.textContent = `Download the hex line (${hexName})`;
    downloadHex.hidden = false;
  }
  copyNote.textContent = '';
  if (result.bytes.length <= COPY_LIMIT) {
    copy.disabled = false;
  } else {
    copy.disabled = true;
    copyNote.textContent = 'This listing is too large for the clipboard: download it instead.';
  }
  share.disabled = false;
}

copy.addEventListener('click', async () => {
  if (!result?.blob) return;
  try {
    await navigator.clipboard.writeText(await result.blob.text());
    copyNote.textContent = 'Copied.';
  } catch (error) {
    copyNote.textContent = `Could not copy (${error.message}): download the listing instead.`;
  }
});

// Jumps followed: the jump's line becomes the state to come back to, the
// target a new entry in the history.
function follow(fromLine, toLine) {
  const address = result.model.address(toLine);
  history.replaceState({ run: result.id, line: fromLine }, '', location.href);
  history.pushState({ run: result.id, line: toLine }, '', `#L${hex4(address)}`);
  view.goTo(toLine);
}

window.addEventListener('popstate', (event) => {
  const state = event.state;
  if (state && result?.model && state.run === result.id) view.goTo(state.line);
});

// Search in the view's lines: Enter for the next match, Shift+Enter for the one before.
let findFrom = null;
find.addEventListener('input', () => {
  findFrom = null;
  findNote.textContent = '';
});
find.addEventListener('keydown', (event) => {
  if (event.key !== 'Enter' || !result?.model) return;
  event.preventDefault();
  const model = result.model;
  if (!model.bytes) {
    findNote.textContent = 'The listing is still being gathered: search in a moment.';
    return;
  }
  const from = findFrom ?? (event.shiftKey ? view.firstLine : view.firstLine - 1);
  const found = findLine(model, find.value, from, event.shiftKey);
  if (!found) {
    findNote.textContent = find.value === '' ? '' : `“${find.value}” is not in the listing.`;
    return;
  }
  findFrom = found.line;
  view.goTo(found.line);
  const address = model.address(found.line);
  findNote.textContent =
    `Line ${count(found.line + 1)} of ${count(model.lines)}${address === null ? '' : `, at ${hex4(address)}`}` +
    (found.wrapped ? (event.shiftKey ? ', from the end' : ', from the start') : '');
});

// A link to share: the input, its reading and the options in the address's
// fragment, which never reaches a server.
async function packed(bytes, settings) {
  const header = new TextEncoder().encode(`${JSON.stringify(settings)}\n`);
  const whole = new Uint8Array(header.length + bytes.length);
  whole.set(header);
  whole.set(bytes, header.length);
  const stream = new Blob([whole]).stream().pipeThrough(new CompressionStream('deflate-raw'));
  const squeezed = new Uint8Array(await new Response(stream).arrayBuffer());
  let text = '';
  for (let at = 0; at < squeezed.length; at += 0x8000) text += String.fromCharCode(...squeezed.subarray(at, at + 0x8000));
  return btoa(text).replaceAll('+', '-').replaceAll('/', '_').replace(/=+$/, '');
}

async function unpacked(text) {
  const binary = atob(text.replaceAll('-', '+').replaceAll('_', '/'));
  const squeezed = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  const stream = new Blob([squeezed]).stream().pipeThrough(new DecompressionStream('deflate-raw'));
  const whole = new Uint8Array(await new Response(stream).arrayBuffer());
  const end = whole.indexOf(10);
  return { settings: JSON.parse(new TextDecoder().decode(whole.subarray(0, end))), bytes: whole.subarray(end + 1) };
}

share.addEventListener('click', async () => {
  if (!result) return;
  const program = result.model ? result.model.programSize : Infinity;
  const input = result.input;
  const size = typeof input === 'string' ? new TextEncoder().encode(input).length : input.size;
  if (program > SHARE_PROGRAM || size > SHARE_INPUT) {
    copyNote.textContent =
      `This input is too long to share as a link (${count(program)} bytes of program; ` +
      `a link holds up to ${count(SHARE_PROGRAM)}): share the file instead.`;
    return;
  }
  let bytes;
  try {
    bytes = typeof input === 'string' ? new TextEncoder().encode(input) : new Uint8Array(await input.arrayBuffer());
  } catch {
    copyNote.textContent = `${input.name} can no longer be read (it changed on disk): pick it again to share it.`;
    return;
  }
  const settings = {
    kind: result.from.kind === 'file' ? 'file' : 'text',
    name: result.from.kind === 'file' ? result.from.file.name : undefined,
    reading: readAs.value,
    includeHex: result.includeHex,
    origin: origin.value.trim() || undefined,
  };
  const link = `${location.href.split('#')[0]}#s=${await packed(bytes, settings)}`;
  history.replaceState(history.state, '', link);
  try {
    await navigator.clipboard.writeText(link);
    copyNote.textContent = 'The address now holds the input; the link is copied.';
  } catch {
    copyNote.textContent = 'The address now holds the input: copy it from the address bar.';
  }
});

// Opens a shared link: its input, reading and options, then lists it.
async function openShared() {
  if (!location.hash.startsWith('#s=')) return false;
  let shared;
  try {
    shared = await unpacked(location.hash.slice(3));
  } catch {
    summary.textContent = 'This link holds no input that the page can read.';
    return false;
  }
  const { settings, bytes } = shared;
  if (settings.reading in { auto: 1, exact: 1, dump: 1, binary: 1, ihex: 1 }) readAs.value = settings.reading;
  hexComment.checked = settings.includeHex !== false;
  origin.value = settings.origin ?? '';
  if (settings.kind === 'file') {
    const file = new File([bytes], String(settings.name ?? 'shared.hex'));
    showAsPicked(file);
    setSource({ kind: 'file', file, handle: null });
  } else {
    hex.value = new TextDecoder().decode(bytes);
    setSource({ kind: 'text' });
  }
  start({ userStarted: true });
  return true;
}

worker = makeWorker();
$('loading').hidden = true;
openShared();
