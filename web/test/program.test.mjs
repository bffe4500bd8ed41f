// The program view's analysis and source in node (zendrik.mjs as built into
// the site), against zendrik-source on the same image, load address, vectors
// choice and marks.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { describe, it } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { nativeSource, site } from './native.mjs';

const { ProgramModel, findProgramLine, imageOf } = await import(new URL('../program.mjs', import.meta.url));

const { analyseProgram, reanalyseProgram, programSource, kindNames, sourceRoles, dialects } = await import(
  pathToFileURL(path.join(site, 'zendrik.mjs'))
);

const fixtures = fileURLToPath(new URL('fixtures/', import.meta.url));
// A compiled program (SDCC's startup at 0000h, the program from 0200h).
const interp = await readFile(path.join(fixtures, 'interp.bin'));

// A small program at 8000h: a call, a jump back, a one-word table read
// through (nn) and jumped through with JP (HL), and a routine only the
// table leads to.
const table = Uint8Array.from([
  0xcd, 0x08, 0x80, // 8000 CALL 8008
  0xc3, 0x00, 0x80, // 8003 JP 8000
  0x12, 0x80, //       8006 the table: 8012h
  0x2a, 0x06, 0x80, // 8008 LD HL,(8006)
  0xe9, //             800B JP (HL)
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // 800C
  0x3e, 0x01, //       8012 LD A,1
  0xc9, //             8014 RET
]);

const kindAt = (analysis, address) => kindNames[analysis.kinds[address - analysis.load]];

describe('the source is the one zendrik-source writes', () => {
  const cases = [
    { name: 'compiled code, vectors, named routines', image: interp, load: 0, vectors: true, marks: 'label 020A putchar\ncode 0A0D entry\ncomment 0200 the start\n' },
    { name: 'compiled code at 0000h, no marks', image: interp, load: 0, vectors: false, marks: '' },
    { name: 'a jump table marked', image: table, load: 0x8000, vectors: false, marks: 'pointers 8006-8007\nlabel 8012 one\n' },
    { name: 'text, words and a blank line in the marks', image: table, load: 0x8000, vectors: false, marks: '\ntext 800C-800F # padding\nwords 8010-8011\n' },
  ];
  for (const c of cases) {
    for (const { name: dialect, extension } of dialects) {
      it(`${c.name}, ${dialect}`, async () => {
        const result = analyseProgram(c.image, c);
        assert.equal(result.ok, true, JSON.stringify(result.error));
        const source = programSource(dialect, 'prog');
        const expected = await nativeSource(c.image, { ...c, dialect, name: 'prog', extension });
        assert.equal(source.text, expected);
        // A word a line, each saying what the line is.
        assert.equal(source.lines.length, source.text.split('\n').length - 1);
        for (const word of source.lines) assert.ok(sourceRoles[word >>> 16] !== undefined);
      });
    }
  }
});

describe('marks change the analysis', () => {
  it('a pointer table adds its words as entry points, and bytes make code data and back', () => {
    const before = analyseProgram(table, { load: 0x8000 }).analysis;
    assert.equal(kindAt(before, 0x8012), 'unreached');
    assert.deepEqual(before.indirect, [0x800b]);
    assert.deepEqual(before.references.find((r) => r.to === 0x8006), { from: 0x8008, to: 0x8006, kind: 3 });

    const marked = reanalyseProgram({ load: 0x8000, marks: 'pointers 8006-8007' }).analysis;
    assert.deepEqual(marked.entries, [0x8000, 0x8012]);
    assert.equal(kindAt(marked, 0x8006), 'words');
    assert.equal(kindAt(marked, 0x8012), 'code');
    assert.equal(marked.labels.get(0x8012), 'L8012');

    const data = reanalyseProgram({ load: 0x8000, marks: 'pointers 8006-8007\nbytes 8012-8014' });
    assert.equal(data.ok, true);
    assert.equal(kindAt(data.analysis, 0x8012), 'data');
    assert.equal(data.analysis.totals.code, 10);
    assert.equal(kindAt(reanalyseProgram({ load: 0x8000, marks: 'pointers 8006-8007' }).analysis, 0x8012), 'code');
  });

  it('a renamed label is used everywhere its address is', () => {
    analyseProgram(table, { load: 0x8000, marks: 'label 8008 fetch\nlabel 8006 vector' });
    const { text } = programSource('z80asm');
    assert.match(text, /^fetch:\t; called from L8000$/m);
    assert.match(text, /^\tcall fetch$/m);
    assert.match(text, /^\tld hl,\(vector\)$/m);
    assert.doesNotMatch(text, /L8008|L8006/);
  });

  it('a bad mark names its line and column, and the last good analysis stays', () => {
    const good = analyseProgram(table, { load: 0x8000, marks: 'label 8008 fetch' });
    assert.equal(good.ok, true);
    const before = programSource('gas').text;
    const cases = [
      { marks: 'label 8008 fetch\nbytes 8010-', error: { message: 'missing end of the range', line: 2, column: 12, inMarks: true } },
      { marks: 'frob 8000', error: { line: 1, column: 1, inMarks: true } },
      { marks: '\n\ncode 9000', error: { line: 3, column: 6, inMarks: true } },
      { marks: 'bytes 8000-8003\nwords 8002-8005', error: { line: 2, inMarks: true } },
    ];
    for (const { marks, error } of cases) {
      const result = reanalyseProgram({ load: 0x8000, marks });
      assert.equal(result.ok, false, marks);
      for (const [key, value] of Object.entries(error)) assert.equal(result.error[key], value, `${marks}: ${key} (${result.error.message})`);
      assert.notEqual(result.error.message, '');
    }
    // An image that runs past FFFFh from its load address: no mark at fault.
    const past = reanalyseProgram({ load: 0xfff0 });
    assert.equal(past.ok, false);
    assert.equal(past.error.inMarks, false);
    assert.match(past.error.message, /FFFF/);
    assert.equal(programSource('gas').text, before);
  });
});

describe('the program view’s lines', () => {
  const modelOf = (image, options, dialect = 'gas') => {
    const { analysis } = analyseProgram(image, options);
    return new ProgramModel({ source: programSource(dialect), analysis, sourceRoles, kindNames, dialect });
  };
  const lineOf = (model, pattern) => model.texts.findIndex((text) => pattern.test(text));

  it('say what each line is, and link operands to labels and callers to their lines', () => {
    const model = modelOf(table, { load: 0x8000, marks: 'pointers 8006-8007\nlabel 8008 fetch\nlabel 8012 one' });
    const call = lineOf(model, /^\tcall fetch$/);
    const fetch = lineOf(model, /^fetch:/);
    const start = lineOf(model, /^L8000:/);
    const words = lineOf(model, /^\t\.word one$/);
    assert.deepEqual([model.role(call), model.kind(call), model.address(call)], ['code', 'code', 0x8000]);
    assert.deepEqual([model.role(fetch), model.label(fetch), model.address(fetch)], ['label', 'fetch', 0x8008]);
    assert.deepEqual([model.role(words), model.kind(words), model.address(words)], ['data', 'words', 0x8006]);
    assert.deepEqual([model.role(0), model.address(0), model.kind(0)], ['header', null, null]);
    // The operand leads to the label's line; a word of the table to its label.
    assert.deepEqual(model.links(call), [{ at: 6, end: 11, address: 0x8008, line: fetch, callers: false }]);
    assert.equal(model.links(words)[0].line, lineOf(model, /^one:/));
    // Under a label, who refers to it: to the caller's own line.
    const [caller] = model.links(fetch);
    assert.deepEqual([caller.address, caller.line, caller.callers], [0x8000, call, true]);
    assert.equal(model.text(fetch).slice(caller.at, caller.end), 'L8000');
    assert.deepEqual(model.links(start).map((l) => l.address), [0x8003]);
    // The line of an address inside an instruction is the instruction's.
    assert.equal(model.rowOf(0x8009), lineOf(model, /^\tld hl,\(L8006\)$/));
    assert.equal(model.rowOf(0x7fff), -1);
    assert.equal(model.rowOf(0x8015), -1);
  });

  it('link an address inside an instruction (Lxxxx+k) to the instruction', () => {
    // JP 8001 jumps into the LD A,n at 8000.
    const model = modelOf(Uint8Array.from([0x3e, 0xc9, 0xc3, 0x01, 0x00]), { load: 0 });
    const jump = lineOf(model, /^\tjp L0000\+1$/);
    assert.deepEqual(model.links(jump).map(({ address, line }) => ({ address, line })), [{ address: 1, line: lineOf(model, /^\tld a,0xC9$/) }]);
  });

  it('are searched in their text and addresses, wrapping around', () => {
    const model = modelOf(table, { load: 0x8000, marks: 'label 8008 fetch' }, 'z80asm');
    const call = lineOf(model, /^\tcall fetch$/);
    assert.deepEqual(findProgramLine(model, 'CALL FETCH', 0), { line: call, wrapped: false });
    assert.deepEqual(findProgramLine(model, 'call fetch', call), { line: call, wrapped: true });
    assert.deepEqual(findProgramLine(model, '800b', 0), { line: lineOf(model, /^\tjp \(hl\)$/), wrapped: false });
    assert.equal(findProgramLine(model, 'nowhere', 3), null);
    assert.equal(findProgramLine(model, 'call fetch', call, true).line, call);
  });

  it('come from a line of whole bytes in hexadecimal, up to 64 KiB', () => {
    const bytes = (text) => new TextEncoder().encode(text);
    assert.deepEqual(imageOf(bytes('3e0AC9')).image, Uint8Array.from([0x3e, 0x0a, 0xc9]));
    assert.equal(imageOf(bytes('')).image.length, 0);
    assert.match(imageOf(bytes('3E0')).reason, /odd number/);
    assert.match(imageOf(bytes('3E0G')).reason, /column 4$/);
    assert.match(imageOf(bytes('G30A')).reason, /column 1$/);
    assert.equal(imageOf(new Uint8Array(0x20000).fill(0x30)).image.length, 0x10000);
    assert.match(imageOf(new Uint8Array(0x20002).fill(0x30)).reason, /up to 64 KiB, and this one has 65,537 bytes/);
  });
});
