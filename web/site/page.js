// The page: takes the input (the text box, a picked or dropped file, a large
// paste held aside, or a shared link), has the worker read and list it, and
// shows the result in the reader's view with notes that say how the input
// was read. The page's state is one object (state.mjs): handlers only give
// it events, and render() shows what derive() says of it. The listing's
// texts and rules are all in the WebAssembly module, the readings in
// readings.mjs, the passes in passes.mjs, the view in view.mjs, shared links
// in share.mjs; the program view's analysis and source are the library's
// (zendrik.mjs), its lines drawn by program.mjs.
import { readings } from './readings.mjs';
import { pack, shareInput, shareProgram, unpack } from './share.mjs';
import { localStamp } from './stamp.mjs';
import { derive, initialState, next, readingOf } from './state.mjs';
import { ListingModel, ListingView, fileOf, findLine, hex4 } from './view.mjs';
import { onePassUpTo } from './passes.mjs';
import { ProgramModel, drawProgramRow, findProgramLine, imageOf } from './program.mjs';
import {
  analyseProgram,
  decodeFacts,
  decodeWindow,
  dialects,
  kindNames,
  programSource,
  reanalyseProgram,
  sourceRoles,
  windowSize,
} from './zendrik.mjs';

const HELD_PASTE = 100_000; // longer pastes are held aside, not put in the box
const PROGRESS_FROM = 1 << 20; // inputs this large show the progress bar
const RELIST_ASKS_FROM = 1 << 20; // larger inputs are listed again only when asked

const $ = (id) => document.getElementById(id);
const form = $('input-form');
const hex = $('hex');
const pasted = $('pasted');
const fileInput = $('file');
const drop = $('drop');
const sourceNote = $('source');
const readAs = $('read-as');
const readAsNote = $('read-as-note');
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
const originNote = $('origin-note');
const download = $('download');
const downloadHex = $('download-hex');
const copy = $('copy');
const share = $('share');
const copyNote = $('copy-note');
const listing = $('listing');
const announce = $('announce');
const viewSelect = $('view');
const views = $('views');
const programPanel = $('program-panel');
const programNote = $('program-note');
const vectors = $('vectors');
const dialectSelect = $('dialect');
const downloadSource = $('download-source');
const marksText = $('marks');
const marksNote = $('marks-note');
const marksBox = $('marks-box');
const markForm = $('mark-form');
const markKind = $('mark-kind');
const markFrom = $('mark-from');
const markTo = $('mark-to');
const markValue = $('mark-value');
const marksFile = $('marks-file');
const downloadMarks = $('download-marks');
const lineMenu = $('line-menu');
const lineMenuTitle = $('line-menu-title');
const undecided = $('undecided');
const undecidedBody = $('undecided-body');
const programElement = $('program');
const programTools = $('program-tools');

// The selector's readings, named once in readings.mjs.
readAs.replaceChildren(
  ...Object.entries(readings).map(([value, { option }]) => Object.assign(document.createElement('option'), { value, textContent: option })),
);

const view = new ListingView(listing, { onFollow: follow });
const programView = new ListingView(programElement, {
  onFollow: followProgram,
  drawRow: (model, i, row) => drawProgramRow(model, i, row, { onMenu: openLineMenu }),
});

// The assemblers the source is for, named once in the library.
const dialectLabels = { gas: 'GNU as for the Z80 (.s)', z80asm: 'z80asm (.asm)', pasmo: 'pasmo (.asm)' };
dialectSelect.replaceChildren(
  ...dialects.map(({ name }) => Object.assign(document.createElement('option'), { value: name, textContent: dialectLabels[name] ?? name })),
);

// The one state (see state.mjs), and the page's ways out of it: the
// workers (one shows a large input from its index while the other gathers
// the whole listing), the run whose answers count, a whole listing that came
// before the lines it is of, the object URLs of the downloads.
let state = initialState();
let worker = null;
let gatherer = null;
let early = null;
let runs = 0;
const urls = { of: null, listing: null, hex: null, saveWhenMade: false };
let notesShown = '';

function update(event) {
  state = next(state, event);
  const program = analyseIfNeeded();
  if (program) state = next(state, { type: 'analysed', program });
  render();
}

// The program view's analysis: run again (in the library, on this thread:
// a 64 KiB image takes milliseconds) whenever the listing shown, its load
// address, the vectors choice or the marks change, and its source whenever
// the dialect does too. Returns the new state's `program`, or null where
// nothing changed. The image stays in the module between analyses of one
// listing.
const analysed = { key: '', sourceKey: '', runId: null, image: null, result: null };

function analyseIfNeeded() {
  const { shown, run } = state;
  // Only a listing of the input now given: a new input has no marks yet.
  if (state.view !== 'program' || !shown || shown.inputId !== state.input.id || (run !== null && run.phase === 'reading')) return null;
  const load = (derive(state).origin.value ?? shown.model.statedOrigin) & 0xffff;
  const key = JSON.stringify([shown.runId, load, state.vectors, state.marks]);
  const sourceKey = JSON.stringify([key, state.dialect, shown.base]);
  if (sourceKey === analysed.sourceKey && state.program?.runId === shown.runId) return null;
  const runId = shown.runId;
  if (analysed.runId !== runId) {
    Object.assign(analysed, { runId, image: imageOf(shown.model.hexLine), key: '', result: null });
  }
  if (analysed.image.reason) {
    analysed.sourceKey = sourceKey;
    return { runId, reason: analysed.image.reason };
  }
  if (key !== analysed.key) {
    const options = { load, marks: state.marks, vectors: state.vectors };
    analysed.result = analysed.result === null ? analyseProgram(analysed.image.image, options) : reanalyseProgram(options);
    analysed.key = key;
  }
  analysed.sourceKey = sourceKey;
  const { ok, error } = analysed.result;
  // A failure keeps the last good analysis of this listing, which the
  // module keeps too.
  const good = ok ? analysed.result.analysis : state.program?.runId === runId ? state.program.analysis : null;
  if (!good) return { runId, error };
  const source = programSource(state.dialect, shown.base);
  const model = new ProgramModel({ source, analysis: good, sourceRoles, kindNames, dialect: state.dialect });
  model.runId = runId;
  return { runId, error: ok ? null : error, analysis: good, source, model };
}

const count = (n) => n.toLocaleString('en-US');

// Shows what derive() says of the state.
function render() {
  const d = derive(state);
  readAs.value = d.reading;
  readAsNote.textContent = d.readingNote;
  hexComment.checked = state.includeHex;
  sourceNote.textContent = d.sourceNote;
  pasted.hidden = d.pasted === null;
  if (d.pasted !== null) {
    pasted.textContent =
      `${count(d.pasted)} characters were pasted; they are kept aside, ` +
      'not shown in the text box, so that it stays quick. Typing in the box replaces them.';
  }

  listing.setAttribute('aria-busy', String(d.busy));
  listing.dataset.phase = d.phase;
  // Which request the page has finished last (for scripts that wait on it).
  listing.dataset.run = String(state.finished);
  cancel.hidden = !d.cancel;
  const showProgress = d.progress !== null && state.run.total >= PROGRESS_FROM;
  progress.hidden = !showProgress;
  progressText.hidden = !showProgress;
  if (showProgress) {
    progress.max = 1;
    progress.value = d.progress.value;
    progress.setAttribute('aria-label', d.progress.label);
    progress.setAttribute('aria-valuetext', d.progress.text);
    progressText.textContent = d.progress.text;
  }

  if (d.summary.text !== undefined) {
    summary.textContent = d.summary.text;
  } else {
    const lines = Object.assign(document.createElement('span'), { textContent: d.summary.lines });
    summary.replaceChildren(lines);
    if (d.summary.countLine !== '') {
      summary.append(' ', Object.assign(document.createElement('span'), { id: 'unknown-count', textContent: d.summary.countLine }));
    }
  }

  // The notes are a live region: drawn again only when they change.
  const key = JSON.stringify([d.notes, d.offer, state.orphanLink]);
  if (key !== notesShown) {
    notesShown = key;
    showNotes(d.notes, d.offer);
  }
  stale.hidden = d.stale === null;
  staleText.textContent = d.stale ?? '';
  listing.classList.toggle('out-of-date', d.stale !== null);

  const shown = state.shown;
  if ((shown?.model ?? null) !== view.model) {
    view.show(shown?.model ?? null, { showBytes: shown ? !shown.includeHex : false });
  }
  if (shown) {
    const from = d.origin.value ?? shown.model.statedOrigin;
    if (shown.model.origin !== from) {
      shown.model.setOrigin(from);
      view.refresh();
    }
  }
  if (origin.value !== state.originText) origin.value = state.originText;
  origin.setAttribute('aria-invalid', String(d.origin.invalid));
  originNote.textContent = d.origin.note;
  origin.placeholder = d.origin.placeholder;

  renderProgram(d.program);

  offerDownloads(d.ready ? shown : null);
  // Whether every file of the listing is made (the tests wait for it).
  if (d.files) download.dataset.files = d.files;
  else delete download.dataset.files;
  copy.disabled = !d.copy;
  share.disabled = !d.share;
  copyNote.textContent = d.copyNote;
  findNote.textContent = d.findNote;
  if (announce.textContent !== d.announce) announce.textContent = d.announce;
}

// The notes on how the input was read, and the offer of another reading.
function showNotes(notes, offer) {
  const parts = notes.map((note) => {
    const p = document.createElement('p');
    p.className = 'input-note';
    p.textContent = `${note}.`.replace(/\.\.$/, '.');
    return p;
  });
  if (offer) {
    const button = Object.assign(document.createElement('button'), { type: 'button', id: 'offer', textContent: offer.label });
    button.addEventListener('click', () => {
      update({ type: 'offer' });
      start({ userStarted: true });
    });
    const p = document.createElement('p');
    p.append(button);
    if (offer.size !== undefined) p.append(` (${count(offer.size)} bytes)`);
    parts.push(p);
  }
  if (state.orphanLink !== null) {
    const button = Object.assign(document.createElement('button'), { type: 'button', id: 'to-input', textContent: 'Go to the input' });
    button.addEventListener('click', () => hex.focus());
    const p = document.createElement('p');
    p.append(button);
    parts.push(p);
  }
  inputNotes.replaceChildren(...parts);
}

// The downloads of a listing that is ready (null: none). The files are
// made from the listing's bytes and the hex line once it is ready
// (makeFiles); until then the listing's link is a button that saves the
// file as soon as it is made, and the hex line's is not offered.
function offerDownloads(shown) {
  const of = shown?.runId ?? null;
  if (urls.of !== of) {
    for (const url of [urls.listing, urls.hex]) if (url) URL.revokeObjectURL(url);
    Object.assign(urls, { of, listing: null, hex: null, saveWhenMade: false });
    download.hidden = true;
    download.removeAttribute('href');
    downloadHex.hidden = true;
    downloadHex.removeAttribute('href');
    if (!shown) return;
    const name = `${shown.base}.asm`;
    Object.assign(download, { download: name, textContent: `Download the listing (${name})`, hidden: false });
  }
  if (!shown) return;
  if (shown.hexBlob && !urls.hex) {
    const hexName = `${shown.base}.line.hex`;
    urls.hex = URL.createObjectURL(shown.hexBlob);
    Object.assign(downloadHex, { href: urls.hex, download: hexName, textContent: `Download the hex line (${hexName})`, hidden: false });
  }
  if (urls.listing) return;
  if (shown.blob) {
    urls.listing = URL.createObjectURL(shown.blob);
    download.href = urls.listing;
    download.removeAttribute('role');
    download.removeAttribute('tabindex');
  } else {
    download.setAttribute('role', 'button');
    download.tabIndex = 0;
  }
}

// A click on the listing's download before its file is made saves the file
// once it is.
download.addEventListener('click', (event) => {
  if (download.hasAttribute('href')) return;
  event.preventDefault();
  urls.saveWhenMade = true;
  update({ type: 'copied', note: 'Making the file; it is saved in a moment.' });
});
download.addEventListener('keydown', (event) => {
  if (download.hasAttribute('href') || (event.key !== 'Enter' && event.key !== ' ')) return;
  event.preventDefault();
  download.click();
});

// The listing's file, made from its bytes in slices, so that the page stays
// responsive however large the listing, then the hex line's where the
// input was read into one; dropped if another listing is shown first.
async function makeFiles(runId, bytes, hexLine) {
  const wanted = () => state.shown?.runId === runId;
  const blob = await fileOf(bytes, { wanted });
  if (!blob) return;
  update({ type: 'prepared', id: runId, blob });
  if (urls.saveWhenMade && urls.of === runId && download.hasAttribute('href')) {
    urls.saveWhenMade = false;
    update({ type: 'copied', note: '' });
    download.click();
  }
  if (!hexLine) return;
  const line = await fileOf(hexLine, { wanted });
  if (line) update({ type: 'prepared', id: runId, hexBlob: new Blob([line, '\n'], { type: 'text/plain' }) });
}

// The base of a file's name (without its extension), for the downloads.
function baseName(fileName) {
  const dot = fileName.lastIndexOf('.');
  return dot > 0 ? fileName.slice(0, dot) : fileName;
}

const fileInputOf = (file, handle = null) => ({
  kind: 'file',
  file,
  handle,
  name: file.name,
  label: `${file.name} (${count(file.size)} bytes)`,
  base: baseName(file.name),
  size: file.size,
});
const textInput = () => ({ kind: 'text', label: 'the text box', base: 'listing', size: hex.value.length });

function newInput(input) {
  update({ type: 'input', input });
  if (input.kind !== 'file' && fileInput.files.length > 0) fileInput.value = '';
}

hex.addEventListener('input', () => newInput(textInput()));
hex.addEventListener('paste', (event) => {
  const text = event.clipboardData?.getData('text/plain') ?? '';
  if (text.length <= HELD_PASTE) return; // the text box takes it
  event.preventDefault();
  hex.value = '';
  newInput({ kind: 'paste', text, label: `the pasted text (${count(text.length)} characters)`, base: 'listing', size: text.length });
});
hex.addEventListener('keydown', (event) => {
  if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
    event.preventDefault();
    start({ userStarted: true });
  }
});

// A picked or dropped file is listed at once.
function takeFile(file, handle = null) {
  newInput(fileInputOf(file, handle));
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
  if (state.input.kind === 'file') showAsPicked(state.input.file);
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
  if (!state.shown && !state.run) return;
  if (state.input.size > RELIST_ASKS_FROM) render();
  else start();
}
hexComment.addEventListener('change', () => {
  update({ type: 'includeHex', value: hexComment.checked });
  optionChanged();
});
readAs.addEventListener('change', () => {
  update({ type: 'reading', reading: readAs.value });
  optionChanged();
});
relist.addEventListener('click', () => start({ userStarted: true }));

form.addEventListener('submit', (event) => {
  event.preventDefault();
  start({ userStarted: true });
});

cancel.addEventListener('click', () => {
  if (!state.run) return;
  stopWorker();
  update({ type: 'cancelled' });
});

// The worker is made as the page loads, so that the decoder is ready when
// the first input comes; a run that is stopped takes it down with it.
function stopWorker() {
  worker?.terminate();
  gatherer?.terminate();
  worker = makeWorker();
  gatherer = makeWorker();
  early = null;
}

function makeWorker() {
  const made = new Worker(new URL('worker.js', import.meta.url), { type: 'module' });
  made.onerror = (event) => {
    event.preventDefault();
    if (state.run) update({ type: 'failed', id: state.run.id, reason: event.message || 'the decoder could not be loaded' });
  };
  made.onmessage = ({ data }) => received(data);
  return made;
}

async function start({ userStarted = false } = {}) {
  // A new request replaces one still running.
  if (state.run) stopWorker();
  runs += 1;
  const id = runs;
  const { input } = state;
  if (input.kind === 'file' && input.handle) {
    // Read through the handle, so that a file rebuilt on disk is read anew.
    try {
      const file = await input.handle.getFile();
      if (runs !== id) return;
      update({ type: 'inputRead', input: fileInputOf(file, input.handle) });
    } catch {
      // The handle is gone: the File as it was picked is read below.
    }
  }
  const source = state.input.kind === 'file' ? state.input.file : state.input.kind === 'paste' ? state.input.text : hex.value;
  const total = typeof source === 'string' ? source.length : source.size;
  update({ type: 'start', id, userStarted, total, source });
  early = null;
  const request = { id, input: source, reading: readingOf(state), includeHex: state.includeHex, stamp: localStamp() };
  // A large input's two passes go to two workers, which run side by side,
  // where the machine has a core for each of them and their helpers; with
  // fewer, the two slow each other down, and one pass ends sooner. A small
  // input takes one pass.
  if (total > onePassUpTo && (navigator.hardwareConcurrency ?? 0) >= 4) {
    worker.postMessage({ ...request, part: 'shown' });
    gatherer.postMessage({ ...request, part: 'listing' });
  } else {
    worker.postMessage({ ...request, part: 'both', onePass: true });
  }
}

function received(message) {
  const { run } = state;
  if (run === null || message.id !== run.id) return; // a late answer
  if (message.type === 'progress') {
    update({ type: 'progress', id: run.id, phase: message.phase, done: message.done, total: message.total });
  } else if (message.type === 'shown') {
    shownFrom(message, run);
    if (early?.id === run.id) gathered(early, run);
  } else if (message.type === 'done') {
    // The whole listing waits for the lines it is of.
    if (state.shown?.runId === run.id) gathered(message, run);
    else early = message;
  } else if (message.type === 'error') {
    if (message.unreadable && state.input.kind === 'file') {
      const { name } = state.input.file;
      update({ type: 'inputChanged' });
      update({
        type: 'failed',
        id: run.id,
        notes: [`${name} has changed on disk since it was picked, and this page cannot read it again: pick it again`],
        reason: `${name} could not be read`,
      });
    } else if (message.reading) {
      update({
        type: 'failed',
        id: run.id,
        notes: [`Could not read ${run.label} as ${readings[message.reading].as}: ${message.message}`, ...(message.notes ?? [])],
        reason: 'the input could not be read as asked; see the note above',
        readable: !message.layout,
      });
    } else {
      update({ type: 'failed', id: run.id, reason: message.message });
    }
  }
}

// The listing in sight, from its index: the lines are drawn from the hex
// line until the whole listing arrives.
function shownFrom(message, run) {
  const model = new ListingModel({
    index: message.index,
    unknownMark: message.unknownMark,
    origin: message.loadAddress,
    header: message.header,
    trailer: message.trailer,
    hexLine: message.hexLine,
    includeHex: run.includeHex,
    decodeWindow,
    decodeFacts,
    windowSize,
  });
  update({ type: 'shown', id: run.id, message, model });
  if (run.userStarted) $('listing-title').scrollIntoView({ block: 'start' });
}

// The whole listing, for search, the clipboard and the download's file.
function gathered(message, run) {
  const bytes = new Uint8Array(message.listing, 0, message.size);
  state.shown.model.attach(bytes, message.lineIndex);
  update({ type: 'gathered', id: run.id, bytes, lines: message.lines, unknownCount: message.unknownCount });
  update({ type: 'ready', id: run.id });
  makeFiles(run.id, bytes, state.shown.hexLine);
}


// The program view: what derive() says of it, the rows of its analysis
// (keeping the reader's place when the analysis changes), its downloads and
// the panel of what it could not decide.
const programUrls = { source: null, sourceOf: null, marks: null, marksOf: null };

function renderProgram(p) {
  viewSelect.value = state.view;
  views.dataset.view = state.view;
  const on = state.view === 'program';
  programPanel.hidden = !on;
  programTools.hidden = !on;
  programNote.textContent = on ? p.note : '';
  marksNote.textContent = p.marksNote;
  marksText.setAttribute('aria-invalid', String(p.marksInvalid));
  if (marksText.value !== state.marks) marksText.value = state.marks;
  vectors.checked = state.vectors;
  dialectSelect.value = state.dialect;
  programElement.dataset.current = String(p.current);

  const program = state.program !== null && state.shown !== null && state.program.runId === state.shown.runId ? state.program : null;
  const model = program?.model ?? null;
  if (model !== programView.model) {
    programView.show(model, { first: placeIn(programView.model, model) });
    lineMenu.hidden = true;
    // How many analyses the view has shown (for scripts that wait on the next).
    programElement.dataset.analyses = String(Number(programElement.dataset.analyses ?? 0) + 1);
  }
  showUndecided(on ? program : null, p.totals);
  offerSource(program?.source ?? null);
  offerMarks();
}

// The line of `next` that shows what the first line in sight of `last`
// showed, where both are of the same listing.
function placeIn(last, next) {
  if (!last || !next || last.runId !== next.runId) return 0;
  const first = programView.firstLine;
  const address = last.address(first);
  if (address === null) return 0;
  const line = last.role(first) === 'label' ? next.rowOfLabel(address) : next.rowOf(address);
  return Math.max(0, line);
}

function offerSource(source) {
  if (programUrls.sourceOf === source) return;
  if (programUrls.source) URL.revokeObjectURL(programUrls.source);
  programUrls.sourceOf = source;
  programUrls.source = null;
  downloadSource.hidden = source === null;
  downloadSource.removeAttribute('href');
  if (source === null) return;
  const { extension } = dialects.find((d) => d.name === state.program.model.dialect);
  const name = `${state.shown.base}${extension}`;
  programUrls.source = URL.createObjectURL(new Blob([source.text], { type: 'text/plain' }));
  Object.assign(downloadSource, { href: programUrls.source, download: name, textContent: `Download the source (${name})` });
}

function offerMarks() {
  const key = state.shown ? `${state.shown.base}\n${state.marks}` : null;
  if (programUrls.marksOf === key) return;
  if (programUrls.marks) URL.revokeObjectURL(programUrls.marks);
  programUrls.marksOf = key;
  programUrls.marks = null;
  downloadMarks.hidden = key === null || state.marks.trim() === '';
  downloadMarks.removeAttribute('href');
  if (downloadMarks.hidden) return;
  const name = `${state.shown.base}.marks`;
  programUrls.marks = URL.createObjectURL(new Blob([state.marks], { type: 'text/plain' }));
  Object.assign(downloadMarks, { href: programUrls.marks, download: name, textContent: `Download the marks (${name})` });
}

// The panel: indirect jumps (each with a way to mark its table), unknown
// opcodes on a path, targets inside instructions, targets outside the image,
// instructions cut short; each address a link to its line.
let undecidedOf = null;

function showUndecided(program, totals) {
  const analysis = program?.analysis ?? null;
  const model = program?.model ?? null;
  undecided.hidden = analysis === null;
  if (undecidedOf === model) return;
  undecidedOf = model;
  if (!analysis) {
    undecidedBody.replaceChildren();
    return;
  }
  const link = (address) => {
    const line = model.rowOf(address);
    const text = hex4(address);
    if (line === -1) return document.createTextNode(text);
    const a = Object.assign(document.createElement('a'), { className: 'target', href: `#L${text}`, textContent: text });
    a.dataset.line = String(line);
    return a;
  };
  const fromOf = (to) => analysis.references.filter((r) => r.to === to).map((r) => r.from);
  const sections = [
    {
      title: 'Indirect jumps: where they go is not in the code',
      items: analysis.indirect.map((a) => {
        const button = Object.assign(document.createElement('button'), { type: 'button', textContent: 'Mark the table here' });
        button.className = 'mark-table';
        button.addEventListener('click', () => prepareMark('pointers', '', 'mark-from'));
        return [link(a), ' ', model.text(model.rowOf(a)).trim().split('\t')[0], ' ', button];
      }),
    },
    { title: 'Unknown opcodes on a path', items: analysis.unknown.map((a) => [link(a)]) },
    {
      title: 'Targets inside an instruction',
      items: analysis.conflicts.map(({ target, instruction, from }) => [
        hex4(target), ' inside the instruction at ', link(instruction), ', from ', link(from),
      ]),
    },
    {
      title: 'Targets outside the image',
      items: analysis.outside.map((a) => [hex4(a), ', from ', ...fromOf(a).flatMap((f, i) => (i === 0 ? [link(f)] : [', ', link(f)]))]),
    },
    { title: 'Instructions cut short by the end of the image', items: analysis.cutShort.map((a) => [link(a)]) },
  ].filter((section) => section.items.length > 0);
  const parts = [Object.assign(document.createElement('p'), { textContent: `In all: ${totals}` })];
  if (sections.length === 0) {
    parts.push(Object.assign(document.createElement('p'), { textContent: 'Nothing: every path was followed to its end.' }));
  }
  for (const { title, items } of sections) {
    parts.push(Object.assign(document.createElement('h4'), { textContent: `${title} (${count(items.length)})` }));
    const list = document.createElement('ul');
    for (const item of items.slice(0, 500)) {
      const li = document.createElement('li');
      li.append(...item);
      list.append(li);
    }
    if (items.length > 500) list.append(Object.assign(document.createElement('li'), { textContent: `and ${count(items.length - 500)} more` }));
    parts.push(list);
  }
  undecidedBody.replaceChildren(...parts);
}

undecided.addEventListener('click', (event) => {
  const a = event.target.closest('a.target');
  if (!a || event.ctrlKey || event.metaKey || event.shiftKey) return;
  event.preventDefault();
  followProgram(programView.firstLine, Number(a.dataset.line));
});

viewSelect.addEventListener('change', () => update({ type: 'view', view: viewSelect.value }));
vectors.addEventListener('change', () => update({ type: 'vectors', value: vectors.checked }));
dialectSelect.addEventListener('change', () => update({ type: 'dialect', dialect: dialectSelect.value }));
marksText.addEventListener('input', () => update({ type: 'marks', text: marksText.value }));

marksFile.addEventListener('change', async () => {
  const file = marksFile.files[0];
  if (!file) return;
  try {
    update({ type: 'marks', text: await file.text() });
  } catch (error) {
    marksNote.textContent = `Could not read ${file.name}: ${error.message}`;
  }
  marksFile.value = '';
});

// The marks' text with one more line.
function addMark(line) {
  const text = state.marks;
  update({ type: 'marks', text: `${text}${text === '' || text.endsWith('\n') ? '' : '\n'}${line}\n` });
}

// The form's fields as the kind of mark needs them.
const markFields = {
  code: { value: 'name (optional)' },
  bytes: { range: true },
  words: { range: true },
  pointers: { range: true },
  text: { range: true },
  noreturn: {},
  args: { value: 'bytes after each call' },
  label: { value: 'name' },
  comment: { value: 'text' },
  ref: {},
};

function showMarkFields() {
  const fields = markFields[markKind.value];
  $('mark-to-field').hidden = !fields.range;
  $('mark-value-field').hidden = !fields.value;
  $('mark-value-label').textContent = fields.value ?? 'name';
}
markKind.addEventListener('change', showMarkFields);
showMarkFields();

// The form, made ready for a kind of mark at an address, the focus on the field to fill.
function prepareMark(kind, address, focus) {
  marksBox.open = true;
  markKind.value = kind;
  showMarkFields();
  markFrom.value = address;
  markTo.value = '';
  markValue.value = '';
  $(focus).focus();
}

markForm.addEventListener('submit', (event) => {
  event.preventDefault();
  const fields = markFields[markKind.value];
  const from = markFrom.value.trim();
  if (from === '') {
    markFrom.focus();
    return;
  }
  let line = `${markKind.value} ${from}`;
  if (fields.range) line += `-${markTo.value.trim()}`;
  if (fields.value && markValue.value.trim() !== '') line += ` ${markValue.value.trim()}`;
  addMark(line);
  markTo.value = '';
  markValue.value = '';
});

// A line's menu: marks at its address.
let menuAt = null;

function openLineMenu(address, line) {
  menuAt = { address, line };
  lineMenuTitle.textContent = `At ${hex4(address)}h:`;
  lineMenu.hidden = false;
  $('menu-code').focus();
}

const menuActions = {
  'menu-code': () => addMark(`code ${hex4(menuAt.address)}`),
  'menu-noreturn': () => addMark(`noreturn ${hex4(menuAt.address)}`),
  'menu-data': () => prepareMark('bytes', hex4(menuAt.address), 'mark-to'),
  'menu-label': () => prepareMark('label', hex4(menuAt.address), 'mark-value'),
  'menu-comment': () => prepareMark('comment', hex4(menuAt.address), 'mark-value'),
  'menu-args': () => prepareMark('args', hex4(menuAt.address), 'mark-value'),
  'menu-close': () => {},
};
for (const [id, action] of Object.entries(menuActions)) {
  $(id).addEventListener('click', () => {
    lineMenu.hidden = true;
    action();
    if (id === 'menu-close') programElement.focus();
  });
}
lineMenu.addEventListener('keydown', (event) => {
  if (event.key !== 'Escape') return;
  lineMenu.hidden = true;
  programElement.focus();
});

// Links followed in the program view: as in the listing view, by address,
// as the lines change with the marks.
function followProgram(fromLine, toLine) {
  const model = programView.model;
  if (!model) return;
  const here = { run: model.runId, view: 'program', address: model.address(fromLine), label: model.role(fromLine) === 'label' };
  const address = model.address(toLine);
  const there = { run: model.runId, view: 'program', address, label: model.role(toLine) === 'label' };
  history.replaceState(here, '', location.href);
  history.pushState(there, '', `#L${hex4(address)}`);
  programView.goTo(toLine, { focus: true });
  update({ type: 'announce', text: `Went to ${hex4(address)}, line ${count(toLine + 1)} of ${count(model.lines)} of the program.` });
}

copy.addEventListener('click', async () => {
  const bytes = state.shown?.bytes;
  if (!bytes) return;
  try {
    await navigator.clipboard.writeText(new TextDecoder().decode(bytes));
    update({ type: 'copied', note: 'Copied.' });
  } catch (error) {
    update({ type: 'copied', note: `Could not copy (${error.message}): download the listing instead.` });
  }
});

// Jumps followed: the jump's line becomes the state to come back to, the
// target a new entry in the history; the focus goes to the target's line
// and the status region says where it went.
function follow(fromLine, toLine) {
  const { model, runId } = state.shown;
  const address = hex4(model.address(toLine));
  history.replaceState({ run: runId, line: fromLine }, '', location.href);
  history.pushState({ run: runId, line: toLine }, '', `#L${address}`);
  view.goTo(toLine, { focus: true });
  update({ type: 'announce', text: `Went to ${address}, line ${count(toLine + 1)} of ${count(model.lines)}.` });
}

window.addEventListener('popstate', (event) => {
  const to = event.state;
  if (!to || !state.shown || to.run !== state.shown.runId) return;
  if (to.view === 'program') {
    const model = programView.model;
    if (!model || model.runId !== to.run || to.address === null) return;
    const line = to.label ? model.rowOfLabel(to.address) : model.rowOf(to.address);
    if (line !== -1) programView.goTo(line, { focus: programElement.contains(document.activeElement) });
  } else {
    view.goTo(to.line, { focus: listing.contains(document.activeElement) });
  }
});

// Search in the view's lines: Enter for the next match, Shift+Enter for the one before.
find.addEventListener('input', () => update({ type: 'find' }));
find.addEventListener('keydown', (event) => {
  if (event.key !== 'Enter' || !state.shown) return;
  event.preventDefault();
  const backwards = event.shiftKey;
  if (state.view === 'program') {
    if (programView.model) findIn(programView, findProgramLine, 'the program', backwards);
    return;
  }
  if (!state.shown.model.bytes) {
    update({ type: 'find', note: 'The listing is still being gathered: search in a moment.' });
    return;
  }
  findIn(view, findLine, 'the listing', backwards);
});

// Search in a view's lines (`where` names them in the notes) from the last
// match, or from the view's first line.
function findIn(inView, findNext, where, backwards) {
  const { model } = inView;
  const from = state.find.from ?? (backwards ? inView.firstLine : inView.firstLine - 1);
  const found = findNext(model, find.value, from, backwards);
  if (!found) {
    update({ type: 'find', note: find.value === '' ? '' : `“${find.value}” is not in ${where}.` });
    return;
  }
  inView.goTo(found.line);
  const address = model.address(found.line);
  const of = inView === view ? '' : ` of ${where}`;
  update({
    type: 'found',
    line: found.line,
    note:
      `Line ${count(found.line + 1)} of ${count(model.lines)}${of}${address === null ? '' : `, at ${hex4(address)}`}` +
      (found.wrapped ? (backwards ? ', from the end' : ', from the start') : ''),
  });
}

origin.addEventListener('input', () => update({ type: 'origin', text: origin.value }));

share.addEventListener('click', async () => {
  const shown = state.shown;
  if (!shown) return;
  const input = shown.source;
  const program = shown.model.programSize;
  const size = typeof input === 'string' ? new TextEncoder().encode(input).length : input.size;
  if (program > shareProgram || size > shareInput) {
    update({
      type: 'copied',
      note:
        `This input is too long to share as a link (${count(program)} bytes of program; ` +
        `a link holds up to ${count(shareProgram)}): share the file instead.`,
    });
    return;
  }
  let bytes;
  try {
    bytes = typeof input === 'string' ? new TextEncoder().encode(input) : new Uint8Array(await input.arrayBuffer());
  } catch {
    update({ type: 'copied', note: `${input.name} can no longer be read (it changed on disk): pick it again to share it.` });
    return;
  }
  const settings = {
    kind: typeof input === 'string' ? 'text' : 'file',
    name: typeof input === 'string' ? undefined : input.name,
    reading: shown.requested,
    includeHex: shown.includeHex,
    origin: state.originText.trim() || undefined,
    view: state.view,
    marks: state.marks || undefined,
    vectors: state.vectors || undefined,
    dialect: state.dialect,
  };
  const link = `${location.href.split('#')[0]}#s=${await pack(bytes, settings)}`;
  history.replaceState(history.state, '', link);
  try {
    await navigator.clipboard.writeText(link);
    update({ type: 'copied', note: 'The address now holds the input; the link is copied.' });
  } catch {
    update({ type: 'copied', note: 'The address now holds the input: copy it from the address bar.' });
  }
});

// Opens what the address holds: a shared link's input, reading and options,
// listed at once; or a line of a listing, which needs a listing first.
async function openAddress() {
  const line = /^#L([0-9A-Fa-f]{4})$/.exec(location.hash);
  if (line) {
    update({ type: 'orphanLink', address: line[1].toUpperCase() });
    return;
  }
  if (!location.hash.startsWith('#s=')) return;
  let shared;
  try {
    shared = await unpack(location.hash.slice(3));
  } catch {
    summary.textContent = 'This link holds no input that the page can read.';
    return;
  }
  const { settings, bytes } = shared;
  update({ type: 'reading', reading: settings.reading });
  update({ type: 'includeHex', value: settings.includeHex });
  if (settings.kind === 'file') {
    const file = new File([bytes], settings.name);
    showAsPicked(file);
    newInput(fileInputOf(file));
  } else {
    hex.value = new TextDecoder().decode(bytes);
    newInput(textInput());
  }
  update({ type: 'origin', text: settings.origin });
  update({ type: 'marks', text: settings.marks });
  update({ type: 'vectors', value: settings.vectors });
  if (dialects.some((d) => d.name === settings.dialect)) update({ type: 'dialect', dialect: settings.dialect });
  update({ type: 'view', view: settings.view });
  start({ userStarted: true });
}

worker = makeWorker();
gatherer = makeWorker();
render();
$('loading').hidden = true;
openAddress();
