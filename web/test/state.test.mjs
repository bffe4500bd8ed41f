// The page's state (state.mjs) in node: the events a page goes through, and
// what the page then shows. A new input starts afresh; answers that come
// late change nothing; the notes beside the selector and the origin follow
// the state.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

const { derive, initialState, next, parseOrigin, readingOf } = await import(new URL('../state.mjs', import.meta.url));
const { readings } = await import(new URL('../readings.mjs', import.meta.url));

const run = (state, ...events) => events.reduce(next, state);
const file = (name, size = 100) => ({ type: 'input', input: { kind: 'file', label: `${name} (${size} bytes)`, base: name.replace(/\..*$/, ''), size } });
// A model as the view's: what the state reads of it.
const model = (lines = 20) => ({ statedOrigin: 0x9d95, lines });
const shown = (id, message = {}) => ({
  type: 'shown',
  id,
  model: model(),
  message: { reading: 'exact', notes: ['Read as the program reads it'], offer: null, loadAddress: null, countLine: '', unknownCount: 0, readLine: false, ...message },
});
const listed = (id, message) => [{ type: 'start', id, userStarted: true, total: 100 }, shown(id, message), { type: 'gathered', id, bytes: new Uint8Array(10), lines: 20, unknownCount: 0 }, { type: 'ready', id }];

describe('a new input starts afresh', () => {
  const dumpOffered = { reading: 'exact', offer: { reading: 'dump', label: 'Read as a hex dump', size: 2 } };
  it('the offered reading, the typed origin, the place in search, the notes of a failure', () => {
    let state = run(initialState(), file('a.xxdp'), ...listed(1, dumpOffered), { type: 'offer' });
    assert.equal(readingOf(state), 'dump');
    state = run(state, ...listed(2, { reading: 'dump', loadAddress: null }), { type: 'origin', text: '0' }, { type: 'found', line: 3289, note: 'Line 3,290 of 9,000' });
    assert.equal(derive(state).origin.value, 0);
    const fresh = next(state, file('b.rom'));
    assert.equal(readingOf(fresh), 'auto');
    assert.equal(derive(fresh).reading, 'auto');
    assert.equal(fresh.originText, '');
    assert.deepEqual(fresh.find, { from: null, note: '' });
    // The old listing is still there, marked as not of this input, with no offer.
    assert.equal(derive(fresh).stale, 'The listing below is of a.xxdp (100 bytes), not of the input now given.');
    assert.equal(derive(fresh).offer, null);
    // A failure belongs to its input.
    const failed = run(fresh, { type: 'start', id: 3, userStarted: true, total: 5 }, { type: 'failed', id: 3, notes: ['Could not read b.rom'], reason: 'see above' });
    assert.deepEqual(derive(failed).notes, ['Could not read b.rom']);
    assert.equal(derive(failed).listed, false);
    const after = next(failed, file('c.rom'));
    assert.deepEqual(derive(after).notes, []);
    assert.equal(derive(after).summary.text, '');
  });

  it('keeps the reading chosen in the selector, and the checkbox; where that reading fails, offers the reading by content', () => {
    let state = run(initialState(), { type: 'reading', reading: 'dump' }, { type: 'includeHex', value: false }, file('a.rom'));
    assert.equal(readingOf(state), 'dump');
    assert.equal(state.includeHex, false);
    state = run(state, { type: 'start', id: 1, userStarted: true, total: 5 }, { type: 'failed', id: 1, notes: ['Could not read a.rom as a hex dump'], reason: 'x', readable: true });
    assert.deepEqual(derive(state).offer, { reading: 'auto', label: 'Read it by its content' });
    state = next(state, { type: 'offer' });
    assert.equal(readingOf(state), 'auto');
    // For this input only.
    assert.equal(readingOf(next(state, file('b.rom'))), 'dump');
  });

  it('a new listing starts search from its view, not from the last listing’s line', () => {
    const state = run(initialState(), file('a.rom'), ...listed(1), { type: 'found', line: 3289, note: 'Line 3,290' }, ...listed(2));
    assert.deepEqual(state.find, { from: null, note: '' });
  });
});

describe('answers that come late change nothing', () => {
  it('progress, shown, ready and failed of a run that was replaced or cancelled', () => {
    const base = run(initialState(), file('a.rom'), { type: 'start', id: 1, userStarted: true, total: 100 });
    const replaced = next(base, { type: 'start', id: 2, userStarted: true, total: 100 });
    for (const late of [{ type: 'progress', id: 1, done: 50, total: 100 }, shown(1), { type: 'ready', id: 1 }, { type: 'failed', id: 1, reason: 'x' }]) {
      assert.equal(next(replaced, late), replaced, late.type);
    }
    const cancelled = next(base, { type: 'cancelled' });
    assert.equal(next(cancelled, shown(1)), cancelled);
    assert.equal(derive(cancelled).summary.text, 'Cancelled.');
    assert.equal(derive(cancelled).busy, false);
  });
});

describe('what the page shows while it works', () => {
  it('stays busy, cancellable and in progress until the whole listing is ready', () => {
    let state = run(initialState(), file('big.hex', 30e6), { type: 'start', id: 1, userStarted: true, total: 30e6 });
    const phases = [];
    const look = () => {
      const d = derive(state);
      phases.push([d.phase, d.busy, d.cancel, d.progress?.text ?? null, d.ready, d.copy]);
    };
    look();
    state = next(state, { type: 'progress', id: 1, done: 15e6, total: 30e6 });
    look();
    state = next(state, shown(1));
    look();
    state = next(state, { type: 'progress', id: 1, phase: 'gathering', done: 3e7, total: 3e7 });
    look();
    state = next(state, { type: 'gathered', id: 1, bytes: new Uint8Array(9 << 20), lines: 20, unknownCount: 0 });
    look();
    state = next(state, { type: 'ready', id: 1 });
    look();
    assert.deepEqual(phases, [
      ['reading', true, true, '0%', false, false],
      ['reading', true, true, '50%', false, false],
      ['gathering', true, true, 'Gathering the whole listing: 0%', false, false],
      ['gathering', true, true, 'Gathering the whole listing: 100%', false, false],
      ['gathering', true, true, 'Gathering the whole listing: 100%', false, false],
      // Over 8 MiB: for the download, not the clipboard.
      ['listed', false, false, null, true, false],
    ]);
    assert.equal(derive(state).copyNote, 'This listing is too large for the clipboard: download it instead.');
  });

  it('shows no gathering where the whole listing comes with its first lines', () => {
    let state = run(initialState(), file('big.hex', 30e6), { type: 'start', id: 1, userStarted: true, total: 30e6 });
    state = next(state, { type: 'progress', id: 1, done: 30e6, total: 30e6 });
    state = next(state, shown(1, { whole: true }));
    assert.deepEqual([derive(state).phase, derive(state).progress.text, derive(state).ready], ['reading', '100%', false]);
  });

  it("takes the listing's file, made after it was ready, for the listing it was made of only", () => {
    const file1 = { size: 10 };
    // Read from another form: the hex line is offered for download too.
    let state = run(initialState(), file('a.rom'), ...listed(1, { readLine: true, hexLine: new Uint8Array(4) }));
    assert.equal(state.shown.blob, null);
    state = next(state, { type: 'prepared', id: 1, blob: file1 });
    assert.deepEqual([state.shown.blob, derive(state).files], [file1, 'making']);
    const line = { size: 3 };
    state = next(state, { type: 'prepared', id: 1, hexBlob: line });
    assert.deepEqual([state.shown.blob, state.shown.hexBlob, derive(state).files], [file1, line, 'made']);
    // Made for a listing that another has replaced since.
    const later = run(state, ...listed(2));
    assert.equal(later.shown.blob, null);
    assert.equal(next(later, { type: 'prepared', id: 1, blob: file1 }), later);
  });
});

describe('the notes follow the state', () => {
  it('beside the selector: what the chosen reading does', () => {
    for (const reading of Object.keys(readings)) {
      assert.equal(derive(next(initialState(), { type: 'reading', reading })).readingNote, readings[reading].note, reading);
    }
    assert.match(readings.auto.note, /^Automatically/);
    assert.doesNotMatch(readings.dump.note, /^Automatically/);
  });

  it('beside the origin: where the addresses come from', () => {
    const cases = [
      { message: { reading: 'ihex', loadAddress: 0x4000, loadFrom: 'ihex' }, typed: '', note: '(from the Intel HEX load address)', value: 0x4000 },
      { message: { reading: 'dump', loadAddress: 0x100, loadFrom: 'dump' }, typed: '', note: "(from the dump's addresses)", value: 0x100 },
      {
        message: { reading: 'binary' },
        typed: '',
        note: "(from the listing's .org 9D95h: this input gives no load address; type one here)",
        value: null,
      },
      { message: { reading: 'ihex', loadAddress: 0x4000, loadFrom: 'ihex' }, typed: '0', note: '(typed; the downloaded listing keeps its .org)', value: 0 },
      { message: { reading: 'ihex', loadAddress: 0x4000, loadFrom: 'ihex' }, typed: '10000', note: '(beyond FFFFh: an address has 16 bits)', value: 0x4000 },
    ];
    for (const { message, typed, note, value } of cases) {
      const state = run(initialState(), file('a'), ...listed(1, message), { type: 'origin', text: typed });
      assert.equal(derive(state).origin.note, note, note);
      assert.equal(derive(state).origin.value, value, note);
      assert.equal(derive(state).origin.invalid, note.startsWith('(beyond'), note);
    }
  });

  it('parses an origin in hexadecimal up to FFFFh', () => {
    const cases = [
      ['', null, null],
      ['9D95', 0x9d95, null],
      ['$4000', 0x4000, null],
      ['0x100', 0x100, null],
      ['0FFFFh', 0xffff, null],
      ['ffff', 0xffff, null],
      ['10000', null, 'beyond FFFFh: an address has 16 bits'],
      ['123456', null, 'beyond FFFFh: an address has 16 bits'],
      ['00000000000001', null, 'beyond FFFFh: an address has 16 bits'],
      ['12G4', null, 'not a hexadecimal address'],
      ['-1', null, 'not a hexadecimal address'],
    ];
    for (const [text, value, error] of cases) assert.deepEqual(parseOrigin(text), { value, error }, text);
  });

  it('where the whole listing does not match the lines the view was shown from', () => {
    const base = run(initialState(), file('a'), { type: 'start', id: 1, userStarted: true, total: 100 }, shown(1));
    for (const [lines, unknownCount, agrees] of [
      [20, 0, true],
      [21, 0, false],
      [20, 1, false],
    ]) {
      const notes = derive(next(base, { type: 'gathered', id: 1, bytes: new Uint8Array(1), lines, unknownCount })).notes;
      assert.equal(notes.includes('The view’s index does not match the listing: use the download, which is the program’s listing'), !agrees);
    }
  });

  it('a #L address with no listing to show it in', () => {
    const state = next(initialState(), { type: 'orphanLink', address: '0D12' });
    assert.match(derive(state).notes[0], /^The address ends in #L0D12, a line of a listing, and there is no listing here/);
    assert.deepEqual(derive(run(state, file('a'), ...listed(1))).notes, ['Read as the program reads it']);
  });
});

describe('the program view says what it followed, and keeps the last good analysis', () => {
  const analysis = {
    load: 0x8000,
    size: 21,
    entries: [0x8000, 0x8012],
    totals: { code: 13, inline: 0, data: 0, words: 2, text: 0, unreached: 6 },
  };
  const analysed = (id, program) => ({ type: 'analysed', program: { runId: id, ...program } });

  it('from the listing shown, with the marks of this input', () => {
    let state = run(initialState(), { type: 'view', view: 'program' }, file('a.rom'));
    assert.match(derive(state).program.note, /^Give an input above/);
    state = run(state, ...listed(1));
    assert.equal(derive(state).program.note, 'Following the program…');
    // An answer for another listing changes nothing.
    assert.equal(next(state, analysed(7, { analysis })), state);
    state = run(state, { type: 'marks', text: 'pointers 8006-8007\n' }, analysed(1, { analysis, error: null }));
    const { program } = derive(state);
    assert.equal(
      program.note,
      "21 bytes loaded at 8000h (from the listing's .org: this input gives no load address; type it in “Addresses from”), followed from 8000h, 8012h: 13 bytes of code, 2 bytes as words, 6 bytes that no path reaches.",
    );
    assert.equal(program.ready, true);
    assert.equal(program.current, true);
    assert.equal(program.totals, '13 bytes of code, 2 bytes as words, 6 bytes that no path reaches.');
    // An empty image has no entry point to follow.
    const empty = { load: 0x9d95, size: 0, entries: [], totals: { code: 0, inline: 0, data: 0, words: 0, text: 0, unreached: 0 } };
    assert.equal(
      derive(next(state, analysed(1, { analysis: empty }))).program.note,
      "0 bytes loaded at 9D95h (from the listing's .org: this input gives no load address; type it in “Addresses from”), no entry point inside it: 0 bytes of code.",
    );
    // Typed, the load address says so; a new input has no marks.
    assert.match(derive(next(state, { type: 'origin', text: '8000' })).program.note, /loaded at 8000h \(typed\)/);
    const fresh = next(state, file('b.rom'));
    assert.equal(fresh.marks, '');
    assert.equal(fresh.program, null);
    assert.equal(fresh.view, 'program');
    // The last input's program is not shown under the new one.
    assert.equal(next(fresh, analysed(1, { analysis })), fresh);
    assert.equal(derive(fresh).program.note, 'The input has changed: list it (Disassemble) to follow its program.');
    assert.equal(derive(run(fresh, { type: 'start', id: 2, userStarted: true, total: 100 })).program.note, 'Decoding…');
  });

  it('names the line and column of a bad mark, and the view keeps the last good analysis', () => {
    const error = { message: 'missing end of the range', line: 2, column: 12, inMarks: true };
    const state = run(initialState(), file('a.rom'), ...listed(1), { type: 'view', view: 'program' }, analysed(1, { analysis, error }));
    const { program } = derive(state);
    assert.equal(program.marksNote, 'Line 2, column 12 of the marks: missing end of the range. The view shows the program as the last marks that could be taken gave it.');
    assert.equal(program.marksInvalid, true);
    assert.equal(program.ready, true);
    assert.equal(program.current, false);
    // Without a good analysis before it, nothing is shown, and the note says why.
    const none = derive(next(state, analysed(1, { error }))).program;
    assert.equal(none.ready, false);
    assert.match(none.note, /cannot be followed with these marks/);
    const past = derive(next(state, analysed(1, { error: { message: 'the image runs past FFFFh from its load address FFF0h', line: 0, column: 0, inMarks: false } }))).program;
    assert.equal(past.note, 'The program cannot be followed: the image runs past FFFFh from its load address FFF0h. Type its load address in “Addresses from”.');
    assert.equal(past.marksNote, '');
  });

  it('is off, saying why, for an input it cannot follow', () => {
    const state = run(initialState(), file('big.rom'), ...listed(1), { type: 'view', view: 'program' }, analysed(1, { reason: 'it follows programs of up to 64 KiB, and this one has 70,000 bytes' }));
    assert.equal(derive(state).program.note, 'The program view is off for this input: it follows programs of up to 64 KiB, and this one has 70,000 bytes.');
    assert.equal(derive(state).program.ready, false);
  });
});
