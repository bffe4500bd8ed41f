// The page: takes the input (the text box, a picked or dropped file, or a
// large paste held aside), has the worker read and list it, and shows the
// result with notes that say how the input was read. The listing's texts
// and rules are all in the WebAssembly module, the readings in
// readings.mjs; this file keeps the page in step with its one current input.

const PREVIEW_LINES = 5000; // lines shown on the page; the download has all
const HELD_PASTE = 1 << 20; // longer pastes are held aside, not put in the box
const PROGRESS_FROM = 1 << 20; // inputs this large show the progress bar
const RELIST_ASKS_FROM = 1 << 20; // larger inputs are listed again only when asked
const COPY_LIMIT = 8 << 20; // larger listings are for the download, not the clipboard

const $ = (id) => document.getElementById(id);
const form = $('input-form');
const hex = $('hex');
const pasted = $('pasted');
const fileInput = $('file');
const drop = $('drop');
const sourceNote = $('source');
const readAs = $('read-as');
const hexComment = $('hex-comment');
const progress = $('progress');
const inputNotes = $('input-notes');
const stale = $('stale');
const staleText = $('stale-text');
const relist = $('relist');
const summary = $('summary');
const download = $('download');
const downloadHex = $('download-hex');
const copy = $('copy');
const copyNote = $('copy-note');
const listing = $('listing');
const more = $('more');

// The one current input: the text box, a file (with its handle where the
// browser gives one, so that it can be read again), or a paste held aside.
let source = { kind: 'text' };
let worker = null;
let busy = false;
let run = 0; // the request whose answer counts; older answers are dropped
let result = null; // what the listing on the page is of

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
      'not shown in the text box. Typing in the box replaces them.';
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
    start();
  }
});

// A picked or dropped file is listed at once.
function takeFile(file, handle = null) {
  setSource({ kind: 'file', file, handle });
  start();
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
relist.addEventListener('click', () => start());

form.addEventListener('submit', (event) => {
  event.preventDefault();
  start();
});

async function start() {
  // A new request replaces one still running.
  if (busy) {
    worker.terminate();
    worker = null;
  }
  run += 1;
  const id = run;
  busy = true;
  clearResult();
  listing.setAttribute('aria-busy', 'true');
  summary.textContent = 'Reading…';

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
    label: describe(from),
    base: from.kind === 'file' ? baseName(from.file.name) : 'listing',
    from,
  };
  const size = inputSize(from);
  worker ??= makeWorker();
  summary.textContent = 'Decoding…';
  progress.max = Math.max(size, 1);
  progress.value = 0;
  progress.hidden = size < PROGRESS_FROM;
  worker.onmessage = ({ data }) => {
    if (data.id === run) received(data, request);
  };
  worker.postMessage({
    id,
    input,
    reading: readAs.value,
    includeHex: hexComment.checked,
    previewLines: PREVIEW_LINES,
  });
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
  } else if (message.type === 'done') {
    show(message, request);
  } else if (message.type === 'error') {
    if (message.unreadable && request.from.kind === 'file') {
      unreadable(request);
    } else if (message.reading) {
      showNotes([`Could not read ${request.label} as ${readingWords[message.reading]}: ${message.message}`, ...(message.notes ?? [])]);
      failed('the input could not be read as asked; see the note above');
    } else {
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
  sourceNote.textContent = `Input: ${name} (changed on disk since it was picked: pick it again).`;
  showNotes([`${name} has changed on disk since it was picked, and this page cannot read it again: pick it again.`]);
  failed(`${name} could not be read`);
}

function clearResult() {
  if (result) {
    URL.revokeObjectURL(download.href);
    if (downloadHex.href) URL.revokeObjectURL(downloadHex.href);
  }
  result = null;
  clearStale();
  inputNotes.replaceChildren();
  listing.replaceChildren();
  more.textContent = '';
  download.hidden = true;
  download.removeAttribute('href');
  downloadHex.hidden = true;
  downloadHex.removeAttribute('href');
  copy.disabled = true;
  copyNote.textContent = '';
}

function finished() {
  busy = false;
  // Which request the page now shows the end of (for scripts that wait on it).
  listing.dataset.run = String(run);
  progress.hidden = true;
  listing.setAttribute('aria-busy', 'false');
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
      start();
    });
    const p = document.createElement('p');
    p.append(button, ` (${count(offer.size)} bytes)`);
    parts.push(p);
  }
  inputNotes.replaceChildren(...parts);
}

function show(message, request) {
  result = { ...message, label: request.label };
  showNotes(message.notes, message.offer);
  const lines = message.preview.split('\r\n');
  if (lines[lines.length - 1] === '') lines.pop();
  // Unknown-opcode lines stand out; the rest goes in as runs of plain text.
  const fragment = document.createDocumentFragment();
  let plain = '';
  for (const line of lines) {
    if (message.unknownMark !== '' && line.includes(message.unknownMark)) {
      const mark = document.createElement('mark');
      mark.className = 'unknown';
      mark.textContent = line;
      fragment.append(plain, mark, '\n');
      plain = '';
    } else {
      plain += `${line}\n`;
    }
  }
  fragment.append(plain);
  listing.replaceChildren(fragment);

  const hidden = message.lines - lines.length;
  more.textContent =
    hidden > 0
      ? `Showing the first ${count(lines.length)} lines; ${count(hidden)} more lines are in the download.`
      : '';
  const listed = document.createElement('span');
  listed.textContent = `${count(message.lines)} lines, ${count(message.size)} bytes.`;
  summary.replaceChildren(listed);
  if (message.countLine !== '') {
    const unknown = document.createElement('span');
    unknown.id = 'unknown-count';
    unknown.textContent = message.countLine;
    summary.append(' ', unknown);
  }

  const name = `${request.base}.asm`;
  download.href = URL.createObjectURL(message.blob);
  download.download = name;
  download.textContent = `Download the listing (${name})`;
  download.hidden = false;
  if (message.hexLine) {
    const hexName = `${request.base}.line.hex`;
    downloadHex.href = URL.createObjectURL(message.hexLine);
    downloadHex.download = hexName;
    downloadHex.textContent = `Download the hex line (${hexName})`;
    downloadHex.hidden = false;
  }
  if (message.size <= COPY_LIMIT) {
    copy.disabled = false;
  } else {
    copyNote.textContent = 'This listing is too large for the clipboard: download it instead.';
  }
  finished();
}

copy.addEventListener('click', async () => {
  if (!result) return;
  try {
    await navigator.clipboard.writeText(await result.blob.text());
    copyNote.textContent = 'Copied.';
  } catch (error) {
    copyNote.textContent = `Could not copy (${error.message}): download the listing instead.`;
  }
});

$('loading').hidden = true;
