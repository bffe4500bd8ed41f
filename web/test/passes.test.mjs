// The worker's passes (passes.mjs) in node, as the worker runs them: the
// reading each form of a program gets, the notes, the offer of the other
// reading, and the listing they end with, which is the native program's
// listing of the hex line read.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { promisify } from 'node:util';

import { compiled, countLine, native, site, withoutStamp } from './native.mjs';

const run = promisify(execFile);
const { GatheringHelper, onePassUpTo, passes, serveGathering } = await import(pathToFileURL(path.join(site, 'passes.mjs')));

const fixtures = fileURLToPath(new URL('fixtures/', import.meta.url));
const stamp = { date: '13.12.26', time: '17:30:05' };

// The messages of the passes over an input, the progress messages apart,
// as the page receives them.
async function passOver(input, { reading = 'auto', includeHex = true, part, onePass, gathering } = {}) {
  const messages = { progress: [] };
  for await (const { message: sent, transfer = [] } of passes({ input, reading, includeHex, stamp, part, onePass, gathering })) {
    // As the worker posts it: the buffers it names move with it.
    const message = structuredClone(sent, { transfer });
    if (message.type === 'progress') messages.progress.push(message);
    else messages[message.type] = message;
  }
  return messages;
}

const listingOf = (done) => Buffer.from(done.listing, 0, done.size);

let work;
let line; // the program's hex line, as the README's recipe makes it
before(async () => {
  work = await mkdtemp(path.join(tmpdir(), 'zendrik-passes-'));
  line = await readFile(path.join(fixtures, 'interp.line.hex'));
});
after(() => rm(work, { recursive: true, force: true }));

// The program's image as each tool writes it, made here from interp.bin.
async function made(command) {
  const { stdout } = await run('sh', ['-c', `${command} interp.bin`], { cwd: fixtures, encoding: 'buffer', maxBuffer: 1 << 24 });
  return new Blob([stdout]);
}

describe('auto picks the reading from the content, says why, and offers the other', () => {
  const cases = [
    { form: 'Intel HEX', make: () => readFile(path.join(fixtures, 'interp.ihx')), reading: 'ihex', why: /an Intel HEX record$/, loadFrom: 'ihex', offer: null },
    { form: 'a binary file', make: () => readFile(path.join(fixtures, 'interp.bin')), reading: 'binary', why: /a NUL byte$/, loadFrom: null, offer: null },
    { form: 'xxd', make: () => made('xxd'), reading: 'dump', why: /reads whole as a hex dump, where the program would meet [\d,]+ characters/, loadFrom: 'dump', offer: 'exact' },
    { form: 'hexdump -C', make: () => made('hexdump -C'), reading: 'dump', why: /reads whole as a hex dump/, loadFrom: 'dump', offer: 'exact' },
    { form: 'od -tx1', make: () => made('od -tx1'), reading: 'dump', why: /reads whole as a hex dump/, loadFrom: 'dump', offer: 'exact' },
    { form: 'od -An -v -tx1', make: () => made('od -An -v -tx1'), reading: 'dump', why: /reads whole as a hex dump/, loadFrom: null, offer: 'exact' },
    // Lower case over many lines, and nothing that is not a hex digit: the
    // program's own reading, with the dump offered.
    { form: 'xxd -p', make: () => made('xxd -p'), reading: 'exact', why: /it is text$/, loadFrom: null, offer: 'dump' },
  ];
  for (const { form, make, reading, why, loadFrom, offer } of cases) {
    it(`${form}: ${reading}`, async () => {
      const input = await make();
      const { shown, done } = await passOver(new Blob([input]));
      assert.equal(shown.reading, reading);
      assert.match(shown.notes[1], /^Reading picked from the content: /);
      assert.match(shown.notes[1], why);
      assert.equal(shown.loadFrom, loadFrom);
      assert.equal(shown.loadAddress, loadFrom === null ? null : 0);
      assert.equal(shown.offer?.reading ?? null, offer);
      assert.equal(done.unknownCount, shown.unknownCount);
      // The view's index counts the listing's lines.
      assert.equal(done.lines, shown.index.headerLines + shown.index.stepLengths.length + shown.index.trailerLines);
      assert.equal(done.lineIndex.lineLengths.length, done.lines);
      if (reading !== 'exact') {
        assert.equal(Buffer.from(shown.hexLine).toString('latin1'), line.toString('latin1'));
        assert.deepEqual(withoutStamp(listingOf(done)), withoutStamp((await native(line, true)).listing));
      } else {
        assert.deepEqual(withoutStamp(listingOf(done)), withoutStamp((await native(Buffer.from(await new Blob([input]).arrayBuffer()), true)).listing));
      }
    });
  }

  it('takes typed text with blanks between bytes as a dump, and text the program reads as it is', async () => {
    const spaced = await passOver('F5 21 C2 9D');
    assert.equal(spaced.shown.reading, 'dump');
    assert.equal(spaced.shown.offer.reading, 'exact');
    assert.deepEqual(withoutStamp(listingOf(spaced.done)), withoutStamp((await native(Buffer.from('F521C29D'), true)).listing));
    const plain = await passOver('F521C29D');
    assert.equal(plain.shown.reading, 'exact');
    assert.equal(plain.shown.offer, null);
    // Not hexadecimal and no dump either: the program's own reading.
    const prose = await passOver('LD A,5');
    assert.equal(prose.shown.reading, 'exact');
    assert.equal(prose.shown.offer, null);
  });
});

describe('dumps in layouts the page does not read are named and not listed', () => {
  const cases = [
    { form: 'xxd -e', command: 'xxd -e', message: /^line 1: the character column shows each group's bytes in the reverse order, as xxd -e writes/ },
    { form: 'plain hexdump', command: 'hexdump', message: /^line 1: 16-bit words after each address, as plain hexdump and od -x write them/ },
    { form: 'od -x', command: 'od -x', message: /^line 1: 16-bit words after each address/ },
  ];
  for (const { form, command, message } of cases) {
    it(form, async () => {
      const input = await made(command);
      for (const reading of ['auto', 'dump']) {
        const got = await passOver(input, { reading });
        assert.equal(got.shown, undefined, reading);
        assert.equal(got.error.reading, 'dump');
        assert.equal(got.error.layout, true);
        assert.match(got.error.message, message, reading);
      }
    });
  }

  it("refuses a dump whose character column does not show its bytes", async () => {
    const got = await passOver(new Blob(['00000000: 3e01 c9  A..\n']), { reading: 'dump' });
    assert.match(got.error.message, /^line 1: the character column does not show the bytes of the line$/);
  });
});

describe('data that is not a program is listed, with a note that says so', () => {
  const cases = [
    { what: 'a PNG image', head: [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13] },
    { what: 'a ZIP archive', head: [0x50, 0x4b, 0x03, 0x04, 0x14, 0, 0, 0] },
    { what: 'a gzip file', head: [0x1f, 0x8b, 0x08, 0, 0, 0, 0, 0] },
  ];
  for (const { what, head } of cases) {
    it(what, async () => {
      const { shown, done } = await passOver(new Blob([Uint8Array.from(head)]));
      assert.equal(shown.reading, 'binary');
      assert.ok(shown.notes.includes(`It starts as ${what} does: it is probably not a program`), shown.notes.join(' | '));
      assert.ok(done.size > 0);
    });
  }

  it('says nothing of the kind for a program', async () => {
    const { shown } = await passOver(new Blob([await readFile(path.join(fixtures, 'interp.bin'))]));
    assert.ok(!shown.notes.some((note) => /probably not a program/.test(note)));
  });
});

describe('the passes in every reading', () => {
  it('list a large input in two passes, with progress that never goes back, then the whole listing', async () => {
    const code = (await readFile(compiled)).toString('latin1').trimEnd();
    const text = `${code.repeat(Math.ceil((5 << 20) / code.length))}ZZ\r\n`;
    for (const input of [new Blob([text]), text]) {
      const { progress, shown, done } = await passOver(input, { reading: 'exact' });
      const reading = progress.filter((p) => p.phase === undefined).map((p) => p.done);
      const gathering = progress.filter((p) => p.phase === 'gathering').map((p) => p.done);
      assert.ok(reading.length >= 3 && gathering.length >= 3, `${reading} / ${gathering}`);
      assert.deepEqual(reading, [...reading].sort((a, b) => a - b));
      assert.deepEqual(gathering, [...gathering].sort((a, b) => a - b));
      const expected = await native(Buffer.from(text.replaceAll('\r', '\n'), 'latin1'), true);
      assert.equal(shown.countLine, countLine(expected.console));
      assert.notEqual(shown.countLine, '');
      assert.deepEqual(withoutStamp(listingOf(done)), withoutStamp(expected.listing));
    }
  });

  it('split between two workers, or in one pass, give what two passes in one give', async () => {
    const code = (await readFile(compiled)).toString('latin1').trimEnd();
    const text = `${code.repeat(Math.ceil((5 << 20) / code.length))}ZZ\r\n`;
    const hex = Buffer.from(text, 'latin1');
    const ihex = Buffer.from(`:10000000${'C9'.repeat(16)}60\n`, 'latin1');
    for (const { input, reading } of [
      { input: new Blob([hex]), reading: 'auto' },
      { input: new Blob([hex]), reading: 'binary' },
      { input: new Blob([ihex]), reading: 'ihex' },
    ]) {
      const both = await passOver(input, { reading });
      const shownPart = await passOver(input, { reading, part: 'shown' });
      const listingPart = await passOver(input, { reading, part: 'listing' });
      const big = input.size > onePassUpTo;
      assert.equal(shownPart.done === undefined, big, reading);
      assert.equal(listingPart.shown === undefined, big, reading);
      assert.deepEqual(Buffer.from(shownPart.shown.hexLine), Buffer.from(both.shown.hexLine));
      assert.deepEqual(listingOf(listingPart.done), listingOf(both.done));
      assert.equal(listingPart.done.lines, both.done.lines);
      assert.equal(listingPart.done.unknownCount, shownPart.shown.unknownCount);
      // One pass, however large: the index of the lines shown is the
      // listing's, and no phase of gathering follows.
      const one = await passOver(input, { reading, onePass: true });
      assert.deepEqual(listingOf(one.done), listingOf(both.done));
      assert.deepEqual(one.shown.index, both.shown.index);
      assert.deepEqual(one.done.lineIndex, both.done.lineIndex);
      assert.deepEqual(Buffer.from(one.shown.hexLine), Buffer.from(both.shown.hexLine));
      assert.ok(one.progress.every((p) => p.phase === undefined));
    }
  });

  it('gather the listing on a helper as they gather it themselves', async () => {
    const { port1, port2 } = new MessageChannel();
    serveGathering(port2);
    const helper = new GatheringHelper(port1);
    assert.equal(await helper.ready, true);
    const gathering = (expected) => helper.gatherer(expected);
    const code = (await readFile(compiled)).toString('latin1').trimEnd();
    try {
      for (const { what, input, part } of [
        { what: 'compiled code', input: new Blob([code]) },
        // Listed in 6 bytes a character, more than the room first taken.
        { what: 'many HALTs', input: new Blob(['76'.repeat(300_000)]) },
        { what: 'a large input, its second pass', input: new Blob([`${code.repeat(Math.ceil((5 << 20) / code.length))}\r\n`]), part: 'listing' },
      ]) {
        const here = await passOver(input, { part });
        const there = await passOver(input, { part, gathering });
        assert.deepEqual(listingOf(there.done), listingOf(here.done), what);
        assert.deepEqual(there.done.lineIndex, here.done.lineIndex, what);
      }
    } finally {
      port1.close();
    }
  });

  it('name the line of what a reading asked for cannot read', async () => {
    const got = await passOver(new Blob([':01000000C937\n']), { reading: 'auto' });
    assert.equal(got.error.reading, 'ihex');
    assert.match(got.error.message, /^line 1: checksum 37 is wrong/);
    assert.deepEqual(got.error.notes, ['Reading picked from the content: its first line is an Intel HEX record']);
  });
});
