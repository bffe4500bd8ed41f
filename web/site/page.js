// The page: takes the input (the text box, a picked or dropped file, or a
// large paste held aside), has the worker list it, and shows the result.
// The listing's texts and rules are all in the WebAssembly module; this file
// only moves bytes and shows them.

const PREVIEW_LINES = 5000; // lines shown on the page; the download has all
const HELD_PASTE = 1 << 20; // longer pastes are held aside, not put in the box
const PROGRESS_FROM = 1 << 20; // inputs this large show the progress bar
const COPY_LIMIT = 8 << 20; // larger listings are for the download, not the clipboard

const $ = (id) => document.getElementById(id);
const form = $('input-form');
const hex = $('hex');
const pasted = $('pasted');
const fileInput = $('file');
const drop = $('drop');
const sourceNote = $('source');
const hexComment = $('hex-comment');
const progress = $('progress');
const summary = $('summary');
const download = $('download');
const copy = $('copy');
const copyNote = $('copy-note');
const listing = $('listing');
const more = $('more');

// What Disassemble lists: the text box, a file, or a paste held aside.
let source = { kind: 'text' };
let worker = null;
let busy = false;
let result = null;

const count = (n) => n.toLocaleString();

function setSource(next) {
  source = next;
  pasted.hidden = source.kind !== 'paste';
  if (source.kind === 'file') {
    sourceNote.textContent = `Input: ${source.file.name} (${count(source.file.size)} bytes).`;
  } else if (source.kind === 'paste') {
    sourceNote.textContent = 'Input: the pasted text.';
    pasted.textContent =
      `${count(source.text.length)} characters were pasted; they are kept aside, ` +
      'not shown in the text box. Typing in the box replaces them.';
  } else {
    sourceNote.textContent = 'Input: the text box.';
  }
}

// The listing's name: the input's with its extension replaced by .asm.
function listingName(fileName) {
  const dot = fileName.lastIndexOf('.');
  return `${dot > 0 ? fileName.slice(0, dot) : fileName}.asm`;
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
fileInput.addEventListener('change', () => {
  if (fileInput.files.length > 0) setSource({ kind: 'file', file: fileInput.files[0] });
});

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
document.addEventListener('drop', (event) => {
  if (!carriesFiles(event)) return;
  event.preventDefault();
  drop.classList.remove('over');
  if (event.dataTransfer.files.length > 0) setSource({ kind: 'file', file: event.dataTransfer.files[0] });
});

form.addEventListener('submit', (event) => {
  event.preventDefault();
  start();
});

function start() {
  // A new request replaces one still running.
  if (busy) {
    worker.terminate();
    worker = null;
  }
  worker ??= makeWorker();
  const input =
    source.kind === 'file' ? source.file : source.kind === 'paste' ? source.text : hex.value;
  const name = source.kind === 'file' ? listingName(source.file.name) : 'listing.asm';
  const size = typeof input === 'string' ? input.length : input.size;
  busy = true;
  clearResult();
  listing.setAttribute('aria-busy', 'true');
  summary.textContent = 'Decoding…';
  progress.max = Math.max(size, 1);
  progress.value = 0;
  progress.hidden = size < PROGRESS_FROM;
  worker.onmessage = ({ data }) => received(data, name);
  worker.postMessage({ input, includeHex: hexComment.checked, previewLines: PREVIEW_LINES });
}

function makeWorker() {
  const made = new Worker(new URL('worker.js', import.meta.url), { type: 'module' });
  made.onerror = (event) => {
    event.preventDefault();
    failed(event.message || 'the decoder could not be loaded');
  };
  return made;
}

function received(message, name) {
  if (message.type === 'progress') {
    progress.max = Math.max(message.total, 1);
    progress.value = message.done;
  } else if (message.type === 'done') {
    show(message, name);
  } else if (message.type === 'error') {
    failed(message.message);
  }
}

function clearResult() {
  if (result) URL.revokeObjectURL(download.href);
  result = null;
  listing.replaceChildren();
  more.textContent = '';
  download.hidden = true;
  download.removeAttribute('href');
  copy.disabled = true;
  copyNote.textContent = '';
}

function finished() {
  busy = false;
  progress.hidden = true;
  listing.setAttribute('aria-busy', 'false');
}

function failed(reason) {
  finished();
  summary.textContent = `Could not list: ${reason}`;
}

function show(message, name) {
  result = message;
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

  download.href = URL.createObjectURL(message.blob);
  download.download = name;
  download.textContent = `Download the listing (${name})`;
  download.hidden = false;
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
