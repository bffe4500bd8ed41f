// The page's state and what the page shows of it. The page keeps one state
// object; every change is an event given to `next`, which returns the new
// state, and `derive` says from the state alone what the page shows: the
// notes, the summary, the reading's note, where the addresses come from,
// what is ready. A new input starts afresh: the reading chosen for the old
// one, its typed origin, its place in search, its notes and failure all
// belonged to it. Pure, for node; page.js applies what derive says.
import { hexAddress, readings } from './readings.mjs';

const count = (n) => n.toLocaleString('en-US');

/** The state of a page that has been given nothing yet. */
export function initialState() {
  return {
    input: { id: 0, kind: 'text', label: 'the text box', base: 'listing', size: 0 },
    reading: 'auto', // the selector's choice
    override: null, // the reading chosen for this input by the note's offer
    includeHex: true,
    originText: '', // typed in "Addresses from", for this input
    run: null, // { id, inputId, reading, includeHex, phase: 'reading' | 'gathering', done, total, userStarted }
    finished: 0, // the id of the last run that ended (listed, failed or cancelled)
    shown: null, // the listing in the view and what it is of
    failure: null, // { inputId, notes, reason }: the input could not be listed
    cancelled: false,
    find: { from: null, note: '' },
    copyNote: '',
    announce: '',
    orphanLink: null, // a #Lxxxx address opened with no listing to show
    view: 'listing', // or 'program'
    marks: '', // the marks' text, for this input
    vectors: false,
    dialect: 'gas',
    // The program view's analysis of the listing shown: { runId, load,
    // reason (why there is no image), error, analysis and source (the last
    // good ones), at: the marks and options they are of }.
    program: null,
  };
}

/** The reading the next run uses. */
export const readingOf = (state) => state.override ?? state.reading;

/**
 * The state after an event:
 *   input { input }            a new input (text box, file, paste)
 *   inputRead { input }        the same input read again, as it now is
 *   inputChanged               the input's file changed on disk, unreadable
 *   reading { reading }        the selector changed
 *   offer                      the note's offer was taken
 *   includeHex { value }       the checkbox changed
 *   origin { text }            "Addresses from" changed
 *   start { id, userStarted, total, source }   a run began
 *   progress { id, phase?, done, total }
 *   shown { id, message, model }       the listing from its index
 *   gathered { id, bytes, lines, unknownCount }   the whole listing, for search
 *   ready { id }               search, the clipboard and the downloads are ready
 *   prepared { id, blob | hexBlob }   a download's file: the listing's,
 *                              made from its bytes, or the hex line's
 *   failed { id, notes, reason, readable }   (readable: the reading refused it)
 *   cancelled
 *   found { line, note } | find      search moved, or its text changed
 *   copied { note }, announce { text }, orphanLink { address }
 *   view { view }              'listing' or 'program'
 *   marks { text }, vectors { value }, dialect { dialect }   the program view's inputs
 *   analysed { program }       the program view's analysis of the listing shown
 */
export function next(state, event) {
  const current = (id) => state.run !== null && state.run.id === id;
  switch (event.type) {
    case 'input':
      return {
        ...state,
        input: { ...event.input, id: state.input.id + 1 },
        override: null,
        originText: '',
        failure: null,
        cancelled: false,
        find: { from: null, note: '' },
        copyNote: '',
        orphanLink: null,
        marks: '',
        program: null,
      };
    case 'inputRead':
      // The same input read again (a file through its handle): its new size.
      return { ...state, input: { ...state.input, ...event.input, id: state.input.id } };
    case 'inputChanged':
      return { ...state, input: { ...state.input, changed: true } };
    case 'reading':
      return { ...state, reading: event.reading, override: null };
    case 'offer': {
      const offer = derive(state).offer;
      return offer ? { ...state, override: offer.reading } : state;
    }
    case 'includeHex':
      return { ...state, includeHex: event.value };
    case 'origin':
      return { ...state, originText: event.text };
    case 'start':
      return {
        ...state,
        run: {
          id: event.id,
          inputId: state.input.id,
          label: state.input.label,
          base: state.input.base,
          source: event.source, // what the worker reads, and a shared link holds
          reading: readingOf(state),
          includeHex: state.includeHex,
          phase: 'reading',
          done: 0,
          total: event.total,
          userStarted: event.userStarted,
        },
        cancelled: false,
        copyNote: '',
        orphanLink: null,
      };
    case 'progress':
      if (!current(event.id)) return state;
      // The gathering shows once the first lines do (another worker may start it sooner).
      if (event.phase === 'gathering' && state.run.phase !== 'gathering') return state;
      return { ...state, run: { ...state.run, phase: event.phase ?? state.run.phase, done: event.done, total: event.total } };
    case 'shown': {
      if (!current(event.id)) return state;
      const { message, model } = event;
      const { run } = state;
      return {
        ...state,
        // Gathering the whole listing follows, unless it comes with these lines.
        run: message.whole ? run : { ...run, phase: 'gathering', done: 0 },
        shown: {
          runId: run.id,
          inputId: run.inputId,
          label: run.label,
          base: run.base,
          source: run.source,
          hexLine: message.readLine ? message.hexLine : null,
          requested: run.reading,
          reading: message.reading,
          includeHex: run.includeHex,
          notes: message.notes,
          offer: message.offer,
          loadAddress: message.loadAddress ?? null,
          loadFrom: message.loadFrom ?? null,
          statedOrigin: model.statedOrigin,
          countLine: message.countLine,
          unknownCount: message.unknownCount,
          model,
          lines: model.lines,
          bytes: null,
          blob: null,
          hexBlob: null,
          agrees: true,
        },
        failure: null,
        find: { from: null, note: '' },
      };
    }
    case 'gathered': {
      if (!current(event.id)) return state;
      // The whole listing has the lines and unknown opcodes that the view
      // was shown from, or the view says that it does not match.
      const agrees = event.lines === state.shown.lines && event.unknownCount === state.shown.unknownCount;
      return { ...state, shown: { ...state.shown, bytes: event.bytes, agrees } };
    }
    case 'ready':
      if (!current(event.id)) return state;
      return { ...state, run: null, finished: event.id };
    case 'prepared':
      // The file of the listing shown, made after it was ready.
      if (state.shown?.runId !== event.id || state.shown.bytes === null) return state;
      return {
        ...state,
        shown: { ...state.shown, ...(event.blob ? { blob: event.blob } : { hexBlob: event.hexBlob }) },
      };
    case 'failed':
      if (!current(event.id)) return state;
      return {
        ...state,
        run: null,
        finished: event.id,
        // Nothing is shown that the input, read as now asked, does not give.
        shown: null,
        failure: {
          inputId: state.run.inputId,
          notes: event.notes ?? [],
          reason: event.reason,
          // A reading chosen in the selector that cannot read this input:
          // the reading by its content is a click away.
          offer: event.readable && state.run.reading !== 'auto' ? { reading: 'auto', label: 'Read it by its content' } : null,
        },
      };
    case 'cancelled':
      if (state.run === null) return state;
      return { ...state, finished: state.run.id, run: null, cancelled: true };
    case 'found':
      return { ...state, find: { from: event.line, note: event.note } };
    case 'find':
      return { ...state, find: { from: null, note: event.note ?? '' } };
    case 'copied':
      return { ...state, copyNote: event.note };
    case 'announce':
      return { ...state, announce: event.text };
    case 'orphanLink':
      return { ...state, orphanLink: event.address };
    case 'view':
      // Search starts afresh in the other view's lines.
      return { ...state, view: event.view === 'program' ? 'program' : 'listing', find: { from: null, note: '' } };
    case 'marks':
      return { ...state, marks: event.text };
    case 'vectors':
      return { ...state, vectors: event.value };
    case 'dialect':
      return { ...state, dialect: event.dialect };
    case 'analysed':
      // Only for the listing shown, of the input now given.
      if (state.shown === null || event.program.runId !== state.shown.runId || state.shown.inputId !== state.input.id) return state;
      return { ...state, program: event.program };
    default:
      throw new Error(`no such event: ${event.type}`);
  }
}

/**
 * The origin typed in "Addresses from": { value, error }. Hexadecimal, with
 * 0x, $ or h allowed; empty is no origin; beyond FFFFh is refused, as a Z80
 * address has 16 bits.
 */
export function parseOrigin(text) {
  const trimmed = text.trim();
  if (trimmed === '') return { value: null, error: null };
  const match = /^(?:0x|\$)?([0-9A-Fa-f]+)h?$/i.exec(trimmed);
  if (!match) return { value: null, error: 'not a hexadecimal address' };
  const value = parseInt(match[1], 16);
  if (match[1].length > 8 || value > 0xffff) return { value: null, error: `beyond FFFFh: an address has 16 bits` };
  return { value, error: null };
}

// Where the addresses come from when none is typed.
const loadWords = {
  ihex: 'from the Intel HEX load address',
  dump: "from the dump's addresses",
};

/** What the page shows of the state; see the top of this file. */
export function derive(state) {
  const { input, run, shown, failure } = state;
  const reading = readingOf(state);
  const busy = run !== null;
  const ofInput = shown !== null && shown.inputId === input.id;

  // The listing shown is of this input with these options, or it says what it is of.
  let stale = null;
  if (shown) {
    if (state.cancelled) stale = `Cancelled: the listing below is of ${shown.label}, not of the input now given.`;
    else if (busy && run.phase === 'reading') stale = `Listing ${run.label}… The listing below is of ${shown.label}.`;
    else if (!ofInput) stale = `The listing below is of ${shown.label}, not of the input now given.`;
    else if (!busy && (shown.includeHex !== state.includeHex || shown.requested !== reading)) {
      stale = 'The listing below was made with other options than those now chosen.';
    }
  }

  // The summary: what is going on, or the listing's size.
  let summary;
  if (busy && run.phase === 'reading') summary = { text: 'Decoding…' };
  else if (state.cancelled) summary = { text: 'Cancelled.' };
  else if (failure && failure.inputId === input.id && !busy) summary = { text: `Could not list: ${failure.reason}` };
  else if (shown) {
    summary = {
      lines: `${count(shown.lines)} lines${shown.bytes ? `, ${count(shown.bytes.length)} bytes` : ''}.`,
      countLine: shown.countLine,
    };
  } else summary = { text: '' };

  // Notes: the input's failure, else the listing's own notes.
  let notes = [];
  let offer = null;
  if (failure && failure.inputId === input.id) {
    notes = failure.notes;
    offer = failure.offer;
  }
  else if (shown) {
    notes = [...shown.notes];
    if (!shown.agrees) notes.push('The view’s index does not match the listing: use the download, which is the program’s listing');
    if (ofInput && shown.offer) offer = { ...shown.offer };
  }
  if (state.orphanLink !== null) {
    notes = [
      `The address ends in #L${state.orphanLink}, a line of a listing, and there is no listing here to show it in: ` +
        'give the input above (the text, a file or a shared link)',
    ];
  }

  // The addresses: typed, or the input's load address, or the listing's .org.
  const typed = parseOrigin(state.originText);
  const stated = shown?.statedOrigin ?? 0x9d95;
  let originNote;
  if (typed.error) originNote = `(${typed.error})`;
  else if (typed.value !== null) originNote = '(typed; the downloaded listing keeps its .org)';
  else if (shown?.loadAddress !== null && shown?.loadAddress !== undefined) originNote = `(${loadWords[shown.loadFrom] ?? 'from the load address'})`;
  else if (shown) originNote = `(from the listing's .org ${hexAddress(stated)}: this input gives no load address; type one here)`;
  else originNote = '(hex; the load address)';
  const origin = {
    from:
      typed.value !== null
        ? 'typed'
        : (shown?.loadAddress ?? null) !== null
          ? (loadWords[shown.loadFrom] ?? 'from the load address')
          : `from the listing's .org: this input gives no load address; type it in “Addresses from”`,
    value: typed.value ?? shown?.loadAddress ?? null,
    invalid: typed.error !== null,
    note: originNote,
    placeholder: hexAddress(shown?.loadAddress ?? stated).slice(0, -1).slice(-4),
  };

  const ready = shown !== null && shown.bytes !== null && !busy;
  let progress = null;
  if (busy) {
    const fraction = run.total > 0 ? run.done / run.total : 0;
    const gathering = run.phase === 'gathering';
    progress = {
      value: fraction,
      text: `${gathering ? 'Gathering the whole listing: ' : ''}${Math.floor(100 * fraction)}%`,
      label: gathering ? 'Gathering the listing' : 'Decoding',
    };
  }

  return {
    program: programOf(state, origin),
    reading,
    readingNote: readings[reading].note,
    sourceNote: input.changed ? `Input: ${input.name} (changed on disk since it was picked: pick it again).` : `Input: ${input.label}.`,
    pasted: input.kind === 'paste' ? input.size : null,
    busy,
    phase: busy ? run.phase : shown && ofInput ? 'listed' : failure ? 'failed' : 'idle',
    progress,
    cancel: busy,
    summary,
    notes,
    offer,
    stale,
    listed: shown !== null,
    origin,
    ready,
    copy: ready && shown.bytes.length <= COPY_LIMIT,
    // Whether the downloads' files are made: the listing's, and the hex
    // line's where the input was read into one.
    files: ready ? (shown.blob !== null && (shown.hexLine === null || shown.hexBlob !== null) ? 'made' : 'making') : null,
    copyNote: state.copyNote || (ready && shown.bytes.length > COPY_LIMIT ? 'This listing is too large for the clipboard: download it instead.' : ''),
    share: ready,
    findNote: state.find.note,
    announce: state.announce,
  };
}

const kindWords = [
  ['code', 'of code'],
  ['data', 'of data'],
  ['words', 'as words'],
  ['text', 'as text'],
  ['inline', 'of data after calls'],
  ['unreached', 'that no path reaches'],
];

// What the program view says: its note, the marks' note, whether its
// analysis is of the listing shown with the marks and options now given.
function programOf(state, origin) {
  const { shown, program, run } = state;
  const view = state.view;
  const none = { view, note: '', marksNote: '', marksInvalid: false, ready: false, current: false, totals: '' };
  if (run !== null && run.phase === 'reading') return { ...none, note: 'Decoding…' };
  if (!shown) return { ...none, note: 'Give an input above: the program view follows it from its load address.' };
  if (shown.inputId !== state.input.id) return { ...none, note: 'The input has changed: list it (Disassemble) to follow its program.' };
  if (!program || program.runId !== shown.runId) return { ...none, note: 'Following the program…' };
  if (program.reason) return { ...none, note: `The program view is off for this input: ${program.reason}.` };
  const { error, analysis } = program;
  const marksInvalid = Boolean(error?.inMarks);
  const marksNote = marksInvalid
    ? `Line ${error.line}, column ${error.column} of the marks: ${error.message}. ` +
      (analysis ? 'The view shows the program as the last marks that could be taken gave it.' : '')
    : '';
  if (!analysis) {
    const hint = origin.from === 'typed' ? '' : ' Type its load address in “Addresses from”.';
    const note = error.inMarks ? 'The program cannot be followed with these marks: see the note under the marks.' : `The program cannot be followed: ${error.message}.${hint}`;
    return { ...none, note, marksNote, marksInvalid };
  }
  const totals = kindWords
    .filter(([kind], i) => i === 0 || analysis.totals[kind] > 0)
    .map(([kind, words]) => `${count(analysis.totals[kind])} bytes ${words}`);
  const entries = analysis.entries.length > 0 ? `followed from ${analysis.entries.map((e) => hexAddress(e)).join(', ')}` : 'no entry point inside it';
  const note =
    (error && !error.inMarks ? `Not followed again: ${error.message}. ` : '') +
    `${count(analysis.size)} bytes loaded at ${hexAddress(analysis.load)} (${origin.from}), ${entries}: ${totals.join(', ')}.`;
  return { ...none, note, marksNote, marksInvalid, ready: true, current: !error, totals: `${totals.join(', ')}.` };
}

/** Larger listings are for the download, not the clipboard. */
export const COPY_LIMIT = 8 << 20;
