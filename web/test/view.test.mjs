// The reader's view's model (view.mjs) in node: the lines it draws before
// the whole listing is at hand (decoded again from the hex line in windows)
// are the listing's lines, its addresses follow the bytes each line takes,
// its jumps lead where the program counter would go, and search finds text
// and addresses past what is in sight.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { describe, it } from 'node:test';
import { pathToFileURL } from 'node:url';

import { compiled, edgeCases, example, site } from './native.mjs';

const { decodeFacts, decodeWindow, disassemble, windowSize } = await import(pathToFileURL(path.join(site, 'zendrik.mjs')));
const { passes } = await import(pathToFileURL(path.join(site, 'passes.mjs')));
const { ListingModel, fileOf, findLine, scrollGeometry } = await import(new URL('../view.mjs', import.meta.url));

const stamp = { date: '13.12.26', time: '17:30:05' };

// A model as the page makes it, from the worker's passes over the bytes
// read as the program reads them: from the index alone, as when the lines
// are first shown, and given the whole listing, as once it is gathered.
async function models(bytes, includeHex) {
  const got = {};
  for await (const { message } of passes({ input: new Uint8Array(bytes), reading: 'exact', includeHex, stamp })) got[message.type] = message;
  const { shown, done } = got;
  const make = () =>
    new ListingModel({ index: shown.index, unknownMark: '', header: shown.header, trailer: shown.trailer, hexLine: shown.hexLine, includeHex, decodeWindow, decodeFacts, windowSize });
  const model = make();
  const attached = make();
  const listing = new Uint8Array(done.listing, 0, done.size);
  attached.attach(listing, done.lineIndex);
  return { model, attached, listing, agrees: done.lines === model.lines && done.unknownCount === shown.unknownCount };
}

const lines = (listing) => Buffer.from(listing).toString('utf8').split('\r\n').slice(0, -1);

// 300 copies of compiled code: windows of 256 instructions, and their edges.
const long = Buffer.from(`${(await readFile(compiled, 'latin1')).trim().repeat(3)}DD`, 'latin1');

const exampleBytes = await readFile(example);

describe("the lines the view draws are the listing's", () => {
  const inputs = [
    { name: 'the example', bytes: exampleBytes },
    { name: 'compiled code three times, ending in a lone prefix', bytes: long },
    ...edgeCases.map((c) => ({ name: c.why, bytes: c.bytes })),
  ];
  for (const { name, bytes } of inputs) {
    for (const includeHex of [true, false]) {
      it(`${name}, ${includeHex ? 'with' : 'without'} the comment`, async () => {
        const { model, attached, listing, agrees } = await models(bytes, includeHex);
        const expected = lines(disassemble(bytes, includeHex, stamp).listing);
        assert.deepEqual(lines(listing), expected);
        assert.equal(model.lines, expected.length);
        assert.equal(agrees, true);
        for (const m of [model, attached]) {
          for (let i = 0; i < expected.length; i += 1) assert.equal(m.text(i), expected[i], `line ${i}`);
        }
      });
    }
  }
});

describe('addresses, bytes and jumps', () => {
  it("counts each instruction's address from the .org, a load address or another origin, wrapping at 10000h", async () => {
    const bytes = await readFile(compiled);
    const { model, listing } = await models(bytes, true);
    const text = lines(listing);
    let at = 0x9d95;
    for (let i = 0; i < text.length; i += 1) {
      const comment = /\t\t;(\S+)$/.exec(text[i]) ?? /^ \.db \$(..)/.exec(text[i]);
      if (model.step(i) === -1) {
        assert.equal(model.address(i), null, text[i]);
        continue;
      }
      assert.equal(model.address(i), at & 0xffff, text[i]);
      assert.equal(model.bytesText(i), comment[1]);
      at += comment[1].length / 2;
    }
    model.setOrigin(0xfffe);
    assert.equal(model.address(model.headerLines), 0xfffe);
    assert.equal(model.address(model.headerLines + 1), (0xfffe + model.offset(model.headerLines + 1)) & 0xffff);
  });

  it("takes a line's jump from the decoder's facts of its bytes, and only where they give a target", async () => {
    // [hex line, origin, the instruction's byte offset, expected]: expected
    // is [target, relative, the byte offset of the target's line or -1] or
    // null where the line has no link.
    // A program across FFFFh, from FFF0h: NOPs up to FFFDh, FFFE JR +4 (to
    // 0004), 0000 NOP, 0001 NOP, 0002 JR -20 (to FFF0), 0004 DJNZ -8 (to
    // FFFE), 0006 JP FFF0.
    const wrapping = `${'00'.repeat(14)}1804000018EC10F8C3F0FF`;
    const cases = [
      ['1802', 0x9d95, 0, [0x9d99, true, -1]],
      ['20FC', 0x9d95, 0, [0x9d93, true, -1]],
      ['10fe', 0x9d95, 0, [0x9d95, true, 0]], // lower-case digits: DJNZ to itself
      ['18fe', 0x0000, 0, [0x0000, true, 0]],
      ['1880', 0x9d95, 0, [0x9d17, true, -1]],
      ['187F', 0x9d95, 0, [0x9e16, true, -1]],
      ['C39F9D', 0x9d95, 0, [0x9d9f, false, -1]],
      ['C3959d', 0x9d95, 0, [0x9d95, false, 0]], // lower-case operand digits
      ['c3959d', 0x9d95, 0, null], // an opcode in lower case is an unknown byte, as in the listing
      ['E20000', 0x9d95, 0, [0x0000, false, -1]],
      ['DC3412', 0x9d95, 0, [0x1234, false, -1]],
      ['FF', 0x9d95, 0, [0x0038, false, -1]],
      ['C7', 0x0000, 0, [0x0000, false, 0]],
      ['DD18FE', 0x9d95, 0, null], // an unknown prefix byte, then JR $FE to itself
      ['DD18FE', 0x9d95, 1, [0x9d96, true, 1]],
      ['E9', 0x9d95, 0, null],
      ['DDE9', 0x9d95, 0, null],
      ['18Z9', 0x9d95, 0, null], // an operand that is not hexadecimal
      ['CD12G4', 0x9d95, 0, null],
      ['C312', 0x9d95, 0, null], // cut short by the end of the line
      ['18F', 0x9d95, 0, null],
      ['3E18', 0x9d95, 0, null],
      ['213412', 0x9d95, 0, null],
      // A displacement counts from the instruction's place in the program,
      // across FFFFh either way; an address is sought in the 64 KiB block of
      // the jump, where FFF0h of the JP at 0006h is past the program's end.
      ['000018FC', 0xfffe, 2, [0xfffe, true, 0]],
      [wrapping, 0xfff0, 14, [0x0004, true, 20]],
      [wrapping, 0xfff0, 18, [0xfff0, true, 0]],
      [wrapping, 0xfff0, 20, [0xfffe, true, 14]],
      [wrapping, 0xfff0, 22, [0xfff0, false, -1]],
    ];
    for (const [hex, origin, offset, expected] of cases) {
      const { model } = await models(Buffer.from(hex), true);
      model.setOrigin(origin);
      const line = model.lineAt(offset);
      assert.notEqual(line, -1, hex);
      const target = model.target(line);
      const got = target && [target.address, target.jump.relative, target.line === -1 ? -1 : model.offset(target.line)];
      assert.deepEqual(got, expected, `${hex} at ${offset}`);
    }
  });

  it('links a jump to the line of its target in the same 64 KiB, and no further', async () => {
    // 9D95 JR +2; 9D97 DJNZ itself; 9D99 JP 9D9F; 9D9C CALL 9DA3;
    // 9D9F JP 9D96 (inside the JR); 9DA2 JP (HL); 9DA3 RST 38H; 9DA4 RET.
    const { model } = await models(Buffer.from('180210FEC39F9DCDA39DC3969DE9FFC9'), true);
    const at = (address) => model.lineAt(address - 0x9d95);
    const targets = [0x9d95, 0x9d97, 0x9d99, 0x9d9c, 0x9d9f, 0x9da2, 0x9da3].map((address) => {
      const target = model.target(at(address));
      return target && { address: target.address, line: target.line };
    });
    assert.deepEqual(targets, [
      { address: 0x9d99, line: at(0x9d99) },
      { address: 0x9d97, line: at(0x9d97) },
      { address: 0x9d9f, line: at(0x9d9f) },
      { address: 0x9da3, line: at(0x9da3) },
      { address: 0x9d96, line: -1 },
      null,
      { address: 0x0038, line: -1 },
    ]);
    // From FFF0h, JR +2 stays below FFFFh; from FFFEh it crosses the wrap to
    // 0002h, where the program goes on; JP 9D9F then leads outside the
    // program, which no longer holds that address.
    model.setOrigin(0xfff0);
    assert.deepEqual({ ...model.target(at(0x9d95)), jump: undefined }, { address: 0xfff4, line: at(0x9d99), jump: undefined });
    model.setOrigin(0xfffe);
    assert.deepEqual({ ...model.target(at(0x9d95)), jump: undefined }, { address: 0x0002, line: at(0x9d99), jump: undefined });
    assert.equal(model.target(at(0x9d99)).line, -1);
  });

  it('links jumps after the wrap at FFFFh to the lines past it', async () => {
    // FFFE NOP; FFFF NOP; 0000 JR $FE (to itself); 0002 JP 0000.
    const { model } = await models(Buffer.from('000018FEC30000'), true);
    model.setOrigin(0xfffe);
    const line = (offset) => model.lineAt(offset);
    assert.deepEqual(
      [2, 4].map((offset) => ({ address: model.target(line(offset)).address, line: model.target(line(offset)).line })),
      [
        { address: 0x0000, line: line(2) },
        { address: 0x0000, line: line(2) },
      ],
    );
  });
});

describe('search', () => {
  it('finds text and addresses, forward and back, wrapping round, in the whole listing', async () => {
    const { attached: model, listing } = await models(long, true);
    const text = lines(listing);
    const halts = text.flatMap((line, i) => (line.startsWith(' HALT') ? [i] : []));
    assert.ok(halts.length >= 3);
    assert.deepEqual(findLine(model, 'halt', 0), { line: halts[0], wrapped: false });
    assert.deepEqual(findLine(model, 'HaLt', halts[0]), { line: halts[1], wrapped: false });
    assert.deepEqual(findLine(model, 'halt', halts.at(-1)), { line: halts[0], wrapped: true });
    assert.deepEqual(findLine(model, 'halt', halts[1], true), { line: halts[0], wrapped: false });
    assert.deepEqual(findLine(model, 'halt', halts[0], true), { line: halts.at(-1), wrapped: true });
    // An address that no line's text holds.
    const last = model.headerLines + model.steps - 1;
    const address = model.address(last).toString(16).toUpperCase().padStart(4, '0');
    assert.ok(!text.slice(0, last).some((line) => line.toUpperCase().includes(address)), address);
    assert.equal(findLine(model, address.toLowerCase(), 0).line, last);
    assert.equal(findLine(model, 'no such text', 0), null);
  });

  it('finds the nearer of a text and an address hit, and ends where there is none', { timeout: 10_000 }, async () => {
    // 9D99 JP 9D9F holds the text, the line at 9D9F the address.
    const { attached: model } = await models(Buffer.from('180210FEC39F9DCDA39DC3969DE9FFC9'), true);
    const at = (address) => model.lineAt(address - 0x9d95);
    assert.deepEqual(findLine(model, '9d9f', at(0x9da4), true), { line: at(0x9d9f), wrapped: false });
    assert.deepEqual(findLine(model, '9d9f', at(0x9d9f), true), { line: at(0x9d99), wrapped: false });
    assert.deepEqual(findLine(model, '9d9f', at(0x9d95)), { line: at(0x9d99), wrapped: false });
    assert.deepEqual(findLine(model, '9d9f', at(0x9d99)), { line: at(0x9d9f), wrapped: false });
    // Absent, either way, also text that starts with a character that has no case.
    for (const query of [';zz', '$zz', 'zz;']) {
      for (const backwards of [false, true]) assert.equal(findLine(model, query, at(0x9d9c), backwards), null, `${query} ${backwards}`);
    }
    assert.deepEqual(findLine(model, ';c9', at(0x9d9c), true), { line: at(0x9da4), wrapped: true });
  });

  it('waits for the whole listing', async () => {
    const { model } = await models(await readFile(example), true);
    assert.equal(findLine(model, 'PUSH', 0), null);
  });
});

describe("the listing's file", () => {
  it('holds the listing byte for byte, whole slices, a part of one, or none', async () => {
    const listing = Buffer.from('\tNOP\r\n\tLD\tA,B\r\n'.repeat(13));
    for (const slice of [4, 7, 11, listing.length, listing.length + 1]) {
      const file = await fileOf(listing, { slice });
      assert.deepEqual(Buffer.from(await file.arrayBuffer()), listing, `slices of ${slice}`);
      assert.equal(file.type, 'application/octet-stream');
    }
    assert.equal((await fileOf(new Uint8Array(0))).size, 0);
  });

  it('is given up once no longer wanted', async () => {
    let slices = 0;
    const file = await fileOf(new Uint8Array(100), { slice: 10, wanted: () => (slices += 1) <= 3 });
    assert.equal(file, null);
    assert.equal(slices, 4);
  });
});

describe('scrolling', () => {
  it('scales a listing taller than the layout limit and reaches its last line', () => {
    const small = scrollGeometry(100, 20, 400, 15_000_000);
    assert.equal(small.scaled, false);
    assert.equal(small.height, 2000);
    assert.equal(small.firstAt(small.scrollFor(37)), 37);
    const huge = scrollGeometry(8_600_000, 20, 400, 15_000_000);
    assert.equal(huge.scaled, true);
    assert.equal(huge.height, 15_000_000);
    assert.equal(huge.firstAt(0), 0);
    assert.equal(huge.firstAt(huge.height - 400), 8_600_000 - 20);
    assert.equal(huge.lastFirst, 8_600_000 - 20);
    for (const line of [1, 1000, 4_321_987, huge.lastFirst]) assert.ok(Math.abs(huge.firstAt(huge.scrollFor(line)) - line) <= 1);
  });
});
