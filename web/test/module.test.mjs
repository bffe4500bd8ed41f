// The ES module (zendrik.mjs and zendrik.wasm as built into the site) in
// node, against the native program's listings.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { describe, it } from 'node:test';
import { pathToFileURL } from 'node:url';

import { compiled, countLine, edgeCases, example, native, site, stampLines, withoutStamp } from './native.mjs';

const { decodeFacts, disassemble, ListingStream, localStamp, unknownMark, windowSize } = await import(
  pathToFileURL(path.join(site, 'zendrik.mjs'))
);

const stamp = { date: '13.12.26', time: '17:30:05' };

// Compares a listing from the module with the program's: the same bytes
// apart from the header's date and time, which are the ones given.
function assertListing(listing, expected, given = stamp) {
  assert.deepEqual(withoutStamp(Buffer.from(listing)), withoutStamp(expected));
  const [date, time] = stampLines(Buffer.from(listing));
  assert.ok(date.endsWith(` ${given.date}`), date);
  assert.ok(time.endsWith(` ${given.time}`), time);
}

const inputs = [
  { name: 'the example', bytes: await readFile(example) },
  { name: 'compiled code', bytes: await readFile(compiled) },
  ...edgeCases.map((c) => ({ name: c.why, bytes: c.bytes })),
];

describe('disassemble() lists as the program does', () => {
  for (const { name, bytes } of inputs) {
    for (const includeHex of [true, false]) {
      it(`${name}, ${includeHex ? 'with' : 'without'} the bytes comment`, async () => {
        const expected = await native(bytes, includeHex);
        const result = disassemble(bytes, includeHex, stamp);
        assertListing(result.listing, expected.listing);
        assert.equal(result.countLine, countLine(expected.console));
        assert.equal(result.unknownCount === 0, result.countLine === '');
      });
    }
  }

  it('takes a string as its UTF-8 bytes and any typed array or ArrayBuffer', async () => {
    const text = '3E\u00e9C9';
    const bytes = Buffer.from(text, 'utf8');
    const expected = (await native(bytes, true)).listing;
    const views = [text, new Uint8Array(bytes), bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length)];
    for (const view of views) assertListing(disassemble(view, true, stamp).listing, expected);
    assert.throws(() => disassemble(12, true, stamp), TypeError);
  });

  it('marks exactly the unknown-opcode lines with unknownMark', () => {
    for (const includeHex of [true, false]) {
      const { listing, unknownCount } = disassemble('ED00DDZZ3eC9CB7fxy', includeHex, stamp);
      const lines = Buffer.from(listing).toString('latin1').split('\r\n');
      assert.ok(unknownCount >= 3, `${unknownCount}`);
      assert.equal(lines.filter((line) => line.includes(unknownMark)).length, unknownCount);
    }
  });
});

describe('ListingStream', () => {
  // Pushes the bytes in pieces of the given sizes, cycling through them.
  function streamed(bytes, includeHex, sizes) {
    const chunks = [];
    const stream = new ListingStream(includeHex, (chunk) => chunks.push(chunk), stamp);
    let ended = false;
    for (let at = 0, i = 0; at < bytes.length && !ended; i += 1) {
      const size = sizes[i % sizes.length];
      ended = stream.push(bytes.subarray(at, at + size));
      at += size;
    }
    const result = stream.finish();
    return { listing: Buffer.concat(chunks), ...result };
  }

  it('gives the same listing whatever the pieces', async () => {
    const bytes = await readFile(compiled);
    const expected = (await native(bytes, true)).listing;
    for (const sizes of [[1], [3], [7], [8], [9], [2, 5, 1, 13], [1000], [bytes.length]]) {
      assertListing(streamed(bytes, true, sizes).listing, expected);
    }
  });

  it('says when the line has ended and ignores what follows', async () => {
    const chunks = [];
    const stream = new ListingStream(false, (chunk) => chunks.push(chunk), stamp);
    assert.equal(stream.push(Buffer.from('3E0AC')), false);
    assert.equal(stream.push(Buffer.from('9\r\nF5')), true);
    assert.equal(stream.push(Buffer.from('F5F5')), true);
    const result = stream.finish();
    const expected = (await native(Buffer.from('3E0AC9\r\nF5F5F5'), false)).listing;
    assertListing(Buffer.concat(chunks), expected);
    assert.equal(result.unknownCount, 0);
  });

  it('lists a large input in bounded chunks, as the program does', async () => {
    // 4 MiB of hex: compiled code repeated, then a few unknown bytes.
    const code = (await readFile(compiled)).toString('latin1').trimEnd();
    const bytes = Buffer.from(`${code.repeat(Math.ceil((4 << 20) / code.length))}ED00FD\r\n`, 'latin1');
    const expected = await native(bytes, true);
    const chunks = [];
    const stream = new ListingStream(true, (chunk) => chunks.push(chunk), stamp);
    for (let at = 0; at < bytes.length; at += 1 << 20) stream.push(bytes.subarray(at, at + (1 << 20)));
    const { countLine: line } = stream.finish();
    assert.ok(chunks.length > 10, `${chunks.length} chunks`);
    assert.ok(Math.max(...chunks.map((c) => c.length)) <= 1 << 20);
    assertListing(Buffer.concat(chunks), expected.listing);
    assert.equal(line, countLine(expected.console));
  });

  it('is closed once finished', () => {
    const stream = new ListingStream(true, () => {}, stamp);
    stream.finish();
    assert.throws(() => stream.push(Buffer.from('C9')), /closed/);
    assert.throws(() => stream.finish(), /closed/);
  });

  it('lists for several streams at once, each into its own callback', async () => {
    const [a, b] = [[], []];
    const first = new ListingStream(true, (chunk) => a.push(chunk), stamp);
    const second = new ListingStream(false, (chunk) => b.push(chunk), stamp);
    const bytes = await readFile(example);
    for (let at = 0; at < bytes.length; at += 10) {
      first.push(bytes.subarray(at, at + 10));
      second.push(bytes.subarray(at, at + 10));
    }
    first.finish();
    second.finish();
    assertListing(Buffer.concat(a), (await native(bytes, true)).listing);
    assertListing(Buffer.concat(b), (await native(bytes, false)).listing);
  });
});

describe("the decoder's facts", () => {
  it('gives each kind of instruction its flow, status, length and target, from at most a window of text', () => {
    // [hex text, address, expected facts]
    const cases = [
      ['CD3412', 0x8000, { length: 3, status: 'instruction', flow: 'call', hasTarget: true, target: 0x1234, relative: false }],
      ['DC3412ZZ', 0x8000, { length: 3, status: 'instruction', flow: 'conditionalCall', hasTarget: true, target: 0x1234, relative: false }],
      ['C3cdab', 0x0000, { length: 3, status: 'instruction', flow: 'jump', hasTarget: true, target: 0xabcd, relative: false }],
      ['10fe', 0x0100, { length: 2, status: 'instruction', flow: 'conditionalJump', hasTarget: true, target: 0x0100, relative: true }],
      ['1880', 0x0010, { length: 2, status: 'instruction', flow: 'jump', hasTarget: true, target: 0xff92, relative: true }],
      ['EF', 0x1234, { length: 1, status: 'instruction', flow: 'restart', hasTarget: true, target: 0x0028, relative: false }],
      ['C9', 0, { length: 1, status: 'instruction', flow: 'return', hasTarget: false, target: 0, relative: false }],
      ['D8', 0, { length: 1, status: 'instruction', flow: 'conditionalReturn', hasTarget: false, target: 0, relative: false }],
      ['FDE9', 0, { length: 2, status: 'instruction', flow: 'indirectJump', hasTarget: false, target: 0, relative: false }],
      ['76', 0, { length: 1, status: 'instruction', flow: 'halt', hasTarget: false, target: 0, relative: false }],
      ['3E18', 0, { length: 2, status: 'instruction', flow: 'continues', hasTarget: false, target: 0, relative: false }],
      ['18Z9', 0, { length: 2, status: 'instruction', flow: 'jump', hasTarget: false, target: 0, relative: false }],
      ['C312', 0, { length: 3, status: 'cutShort', flow: 'jump', hasTarget: false, target: 0, relative: false }],
      ['ZZ', 0, { length: 1, status: 'unknown', flow: 'continues', hasTarget: false, target: 0, relative: false }],
      ['cd3412', 0, { length: 1, status: 'unknown', flow: 'continues', hasTarget: false, target: 0, relative: false }],
      // Only a window's characters count: here the JP's last operand byte is not in it.
      [`${'DD'.repeat(windowSize / 2 - 1)}C3`, 0, { length: 1, status: 'unknown', flow: 'continues', hasTarget: false, target: 0, relative: false }],
    ];
    for (const [text, address, expected] of cases) {
      assert.deepEqual(decodeFacts(text, address), expected, text);
      assert.deepEqual(decodeFacts(Buffer.from(text), address), expected, `${text} as bytes`);
    }
  });

  it('step the line as the program does: a body line a step, the unknown opcodes counted', async () => {
    for (const { name, bytes } of inputs) {
      const pieces = [];
      const stream = new ListingStream(false, () => {}, stamp, { index: { steps: true }, onLine: (piece) => pieces.push(piece) });
      stream.push(bytes);
      const { index } = stream.finish();
      const line = Buffer.concat(pieces);
      const expected = await native(bytes, false);
      const listed = expected.listing.toString('latin1').split('\r\n').length - 1;
      let steps = 0;
      let unknown = 0;
      for (let at = 0; at < line.length; steps += 1) {
        const facts = decodeFacts(line.subarray(at, at + windowSize), 0);
        unknown += facts.status === 'unknown' ? 1 : 0;
        at += Math.min(2 * facts.length, line.length - at);
      }
      assert.equal(steps, listed - index.headerLines - index.trailerLines, name);
      assert.equal(unknown, disassemble(bytes, false, stamp).unknownCount, name);
      assert.equal(countLine(expected.console) === '', unknown === 0, name);
    }
  });
});

describe('localStamp', () => {
  it("writes the language's short date and time with seconds in plain spaces", () => {
    const cases = [
      { locale: 'en-US', date: /^\d{1,2}\/\d{1,2}\/\d{2}$/, time: /^\d{1,2}:\d{2}:\d{2} [AP]M$/ },
      { locale: 'de-DE', date: /^\d{2}\.\d{2}\.\d{2}$/, time: /^\d{2}:\d{2}:\d{2}$/ },
      { locale: 'fr-FR', date: /^\d{2}\/\d{2}\/\d{4}$/, time: /^\d{2}:\d{2}:\d{2}$/ },
    ];
    for (const { locale, date, time } of cases) {
      const got = localStamp(locale);
      assert.match(got.date, date, locale);
      assert.match(got.time, time, locale);
    }
  });

  it('is the default header', () => {
    const before = localStamp();
    const { listing } = disassemble('C9', true);
    const after = localStamp();
    const [date, time] = stampLines(Buffer.from(listing));
    assert.ok([before.date, after.date].some((d) => date.endsWith(` ${d}`)), date);
    assert.ok([before.time, after.time].some((t) => time.endsWith(` ${t}`)), time);
    assert.ok(!/[\u00a0\u202f]/.test(date + time), 'no special spaces');
  });
});
