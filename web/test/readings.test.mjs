// The readings of an input (readings.mjs) in node: each fixture read as the
// page reads it gives the hex line that the README's recipes make, and its
// listing is the native program's listing of that line; what cannot be read
// is an error naming the line.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { copyFile, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { describe, it } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { promisify } from 'node:util';

import { compiled, example, native, site, withoutStamp } from './native.mjs';

const run = promisify(execFile);
const readingsUrl = new URL('../readings.mjs', import.meta.url);
const { ExactScan, ReadError, detect, detectSize, hexLine, mayBeDump, readAs, readExact, maxImage } = await import(
  readingsUrl
);
const { disassemble } = await import(pathToFileURL(path.join(site, 'zendrik.mjs')));

const fixtures = fileURLToPath(new URL('fixtures/', import.meta.url));
const fixture = (name) => readFile(path.join(fixtures, name));
const stamp = { date: '13.12.26', time: '17:30:05' };
const text = (bytes) => Buffer.from(bytes).toString('latin1');

// The expected line, made by the README's od and tr recipe (fixtures/make.sh).
const expectedLine = (await fixture('interp.line.hex')).toString('latin1');

// The same program in each form people have it, and the reading auto picks.
const forms = [
  { name: 'interp.ihx', made: 'sdcc', auto: 'ihex', reading: 'ihex', load: 0 },
  { name: 'interp.bin', made: 'objcopy -O binary', auto: 'binary', reading: 'binary', load: null },
  { name: 'interp-xxd.txt', made: 'xxd', auto: 'exact', reading: 'dump', load: 0 },
  { name: 'interp-xxd-p.txt', made: 'xxd -p', auto: 'exact', reading: 'dump', load: null },
  { name: 'interp-hexdump-C.txt', made: 'hexdump -C', auto: 'exact', reading: 'dump', load: 0 },
  { name: 'interp-od.txt', made: 'od -tx1', auto: 'exact', reading: 'dump', load: 0 },
];

describe('each form of the program reads as the same hex line', () => {
  for (const { name, made, auto, reading, load } of forms) {
    it(`${name} (${made}): auto picks ${auto}, read as ${reading}, listed as the program lists the line`, async () => {
      const bytes = await fixture(name);
      assert.equal(detect(bytes.subarray(0, detectSize), { fromFile: true }).reading, auto);
      const read = readAs(reading, bytes);
      assert.equal(text(read.line), expectedLine);
      assert.equal(read.size, expectedLine.length / 2);
      assert.equal(read.loadAddress, load);
      assert.ok(read.notes.length > 0);
      for (const includeHex of [true, false]) {
        const expected = await native(Buffer.from(expectedLine, 'latin1'), includeHex);
        assert.deepEqual(withoutStamp(Buffer.from(disassemble(read.line, includeHex, stamp).listing)), withoutStamp(expected.listing));
      }
    });
  }

  it('says what it read: blocks and gaps of Intel HEX, the repeated rows of a dump', async () => {
    const ihex = readAs('ihex', await fixture('interp.ihx'));
    assert.equal(ihex.notes[0], 'Read as Intel HEX: 2,601 bytes at 0000h–0A28h in 10 blocks');
    assert.match(ihex.notes[1], /^The blocks start at 0000h \(3 bytes\), 0008h \(3 bytes\), .* and 0200h \(2,089 bytes\);/);
    assert.match(ihex.notes[1], /244 bytes from 010Ch$/);
    const od = readAs('dump', await fixture('interp-od.txt'));
    assert.deepEqual(od.notes, [
      'Read as a hex dump: 2,601 bytes from 136 lines at 0000h–0A28h (its addresses in octal)',
      'The * lines repeat 27 rows of the dump',
    ]);
  });
});

describe('the README recipes make the same line as the page', () => {
  const recipes = [
    { what: 'a binary file', input: 'interp.bin', reading: 'binary', sh: "od -An -v -tx1 interp.bin | tr -d ' \\n' | tr a-f A-F" },
    {
      what: 'an Intel HEX file',
      input: 'interp.ihx',
      reading: 'ihex',
      sh: "objcopy -I ihex -O binary interp.ihx interp.bin && od -An -v -tx1 interp.bin | tr -d ' \\n' | tr a-f A-F",
    },
    { what: 'a lower-case dump over many lines', input: 'interp-xxd-p.txt', reading: 'dump', sh: "tr -d ' \\r\\n' <interp-xxd-p.txt | tr a-f A-F" },
  ];
  for (const { what, input, reading, sh } of recipes) {
    it(`${what}: ${sh}`, async () => {
      // In a folder of its own, where the recipe may write.
      const folder = await mkdtemp(path.join(tmpdir(), 'zendrik-recipe-'));
      let stdout;
      try {
        await copyFile(path.join(fixtures, input), path.join(folder, input));
        ({ stdout } = await run('sh', ['-c', sh], { cwd: folder, encoding: 'latin1', maxBuffer: 1 << 24 }));
      } finally {
        await rm(folder, { recursive: true, force: true });
      }
      const read = readAs(reading, await fixture(input));
      assert.equal(stdout, text(read.line));
      const expected = await native(Buffer.from(stdout, 'latin1'), true);
      assert.deepEqual(withoutStamp(Buffer.from(disassemble(read.line, true, stamp).listing)), withoutStamp(expected.listing));
    });
  }
});

describe('auto-detection looks at the content only', () => {
  const cases = [
    { why: 'the example', bytes: () => readFile(example), fromFile: true, reading: 'exact' },
    { why: 'compiled code as one hex line', bytes: () => readFile(compiled), fromFile: true, reading: 'exact' },
    { why: 'Intel HEX after blank lines and blanks', bytes: '\r\n\n  :0100000000FF\n', fromFile: true, reading: 'ihex' },
    { why: 'Intel HEX with a bad checksum: still Intel HEX', bytes: ':0100000000FE\n', fromFile: true, reading: 'ihex' },
    { why: 'a colon and no digit', bytes: ':label\n', fromFile: true, reading: 'exact' },
    { why: 'Intel HEX in lower case, a first record of A0h bytes', bytes: `:a0000000${'c9'.repeat(0xa0)}97\n`, fromFile: true, reading: 'ihex' },
    { why: 'a NUL byte in a file', bytes: 'C9\x00F5', fromFile: true, reading: 'binary' },
    { why: 'a NUL byte in typed text', bytes: 'C9\x00F5', fromFile: false, reading: 'exact' },
    { why: 'a PNG header', bytes: '\x89PNG\r\n\x1a\n', fromFile: true, reading: 'binary' },
    { why: 'Latin-1, not UTF-8', bytes: 'C9 caf\xe9', fromFile: true, reading: 'binary' },
    { why: 'control characters', bytes: 'C9\x01\x02', fromFile: true, reading: 'binary' },
    { why: 'UTF-8 text', bytes: Buffer.from('C9 café\t\r\n\x1a', 'utf8'), fromFile: true, reading: 'exact' },
    {
      why: 'a UTF-8 character cut by the 4 KiB head',
      bytes: Buffer.concat([Buffer.alloc(detectSize - 1, 'A'), Buffer.from('é', 'utf8')]),
      fromFile: true,
      reading: 'exact',
    },
  ];
  for (const { why, bytes, fromFile, reading } of cases) {
    it(`${why}: ${reading}`, async () => {
      const raw = typeof bytes === 'function' ? await bytes() : Buffer.from(bytes, typeof bytes === 'string' ? 'latin1' : undefined);
      const picked = detect(raw.subarray(0, detectSize), { fromFile });
      assert.equal(picked.reading, reading);
      assert.ok(picked.reason.length > 0);
    });
  }
});

// Reads `input` (a latin1 string) and expects a ReadError whose message
// matches; or returns the reading.
function readFails(reading, input, line, message) {
  assert.throws(
    () => readAs(reading, Buffer.from(input, 'latin1')),
    (error) => {
      assert.ok(error instanceof ReadError, String(error));
      assert.equal(error.line, line);
      assert.match(error.message, message);
      return true;
    },
  );
}
const read = (reading, input) => readAs(reading, Buffer.from(input, 'latin1'));

// An Intel HEX record with its checksum.
function record(type, address, data = []) {
  const bytes = [data.length, address >> 8, address & 0xff, type, ...data];
  const sum = (256 - (bytes.reduce((a, b) => a + b, 0) & 0xff)) & 0xff;
  return `:${[...bytes, sum].map((b) => b.toString(16).toUpperCase().padStart(2, '0')).join('')}`;
}

describe('Intel HEX', () => {
  it('reads records 00 to 05 and fills gaps with 00 from the lowest address', () => {
    const file = [
      record(4, 0, [0x00, 0x01]), // linear base 10000h
      record(0, 0x0010, [0x11, 0x22]),
      record(5, 0, [0, 0, 1, 0]), // start address: ignored
      record(2, 0, [0x10, 0x00]), // segment base 1000h * 16 = 10000h
      record(0, 0x0014, [0x33]), // a gap of 2 bytes before it
      record(3, 0, [0, 0, 1, 0]), // start segment: ignored
      record(1, 0),
    ].join('\r\n');
    const got = read('ihex', file);
    assert.equal(text(got.line), '1122000033');
    assert.equal(got.loadAddress, 0x10010);
    assert.deepEqual(got.blocks, [
      { start: 0x10010, size: 2 },
      { start: 0x10014, size: 1 },
    ]);
    assert.deepEqual(got.notes, [
      'Read as Intel HEX: 5 bytes at 10010h–10014h in 2 blocks',
      'The blocks start at 10010h (2 bytes) and 10014h (1 byte); the gaps between them are filled with 00: 2 bytes from 10012h',
    ]);
  });

  it('notes data after the end record and a missing end record', () => {
    assert.deepEqual(read('ihex', ':01000000C936\n:00000001FF\n:01000100C935\nrubbish\n').notes, [
      'Read as Intel HEX: 1 byte at 0000h–0000h in 1 block',
      '2 lines after the end record (line 2) were ignored',
    ]);
    const open = read('ihex', ':01000000C936\n');
    assert.equal(text(open.line), 'C9');
    assert.deepEqual(open.notes.slice(1), ['The file has no end record (type 01): it was read to its end']);
    assert.equal(read('ihex', ':00000001FF\n').size, 0);
  });

  it('names the line of each fault', () => {
    const cases = [
      { input: ':01000000C936\n:01000100C934\n', line: 2, message: /^line 2: checksum 34 is wrong; the record's bytes give 35$/ },
      { input: ':01000000C936\nC9\n', line: 2, message: /^line 2: not an Intel HEX record/ },
      { input: ':01000000C9G6\n', line: 1, message: /^line 1, column 12: "G" is not a hexadecimal digit$/ },
      { input: ':02000000C935\n', line: 1, message: /^line 1: the record says 2 data bytes but holds 1$/ },
      { input: ':01000000C93\n', line: 1, message: /^line 1: a record is an even number of digits/ },
      { input: ':00000006FA\n', line: 1, message: /^line 1: record type 06 is not an Intel HEX record type$/ },
      { input: ':020000040001F9\n:01000000C936\n:0100000400FB\n', line: 3, message: /^line 3: a record of type 04 holds 2 data bytes, not 1$/ },
      {
        input: ':040000001122334452\n:01000500AA50\n:02000200BBCC75\n',
        line: 3,
        message: /^lines 1 and 3 both give the byte at 0002h$/,
      },
      // 00000h and 1000000h: 16 MiB and one byte.
      { input: ':01000000C936\n:020000040100F9\n:01000000C936\n', line: 3, message: /more than 16 MiB$/ },
    ];
    for (const { input, line, message } of cases) readFails('ihex', input, line, message);
  });

  it('reads bases, segments and checksums at their edges', () => {
    const cases = [
      { why: 'a checksum of 00', file: [':01000000FF00'], line: 'FF', load: 0 },
      { why: 'a linear base of 8000h and more', file: [record(4, 0, [0x80, 0x00]), record(0, 0x10, [0xc9])], line: 'C9', load: 0x80000010 },
      {
        why: 'a segment record wraps at the end of its 64 KiB, to the start of the segment',
        file: [record(2, 0, [0x10, 0x00]), record(0, 0xffff, [0xaa, 0xbb])],
        line: `BB${'00'.repeat(0xfffe)}AA`,
        load: 0x10000,
      },
      {
        why: 'a linear base ends the segment: a record runs on past 64 KiB',
        file: [record(2, 0, [0x10, 0x00]), record(4, 0, [0x00, 0x00]), record(0, 0xffff, [0xaa, 0xbb])],
        line: 'AABB',
        load: 0xffff,
      },
    ];
    for (const { why, file, line, load } of cases) {
      const got = read('ihex', `${file.join('\n')}\n`);
      assert.equal(text(got.line), line, why);
      assert.equal(got.loadAddress, load, why);
    }
    assert.equal(read('ihex', `${record(4, 0, [0x80, 0x00])}\n${record(0, 0x10, [0xc9])}\n`).notes[0], 'Read as Intel HEX: 1 byte at 80000010h–80000010h in 1 block');
  });

  it('takes an image of exactly 16 MiB', () => {
    const got = read('ihex', ':01000000C936\n:0200000400FFFB\n:01FFFF00C938\n');
    assert.equal(got.size, maxImage);
  });
});

describe('hex dumps', () => {
  const cases = [
    { why: 'upper and lower case over lines', input: '3e02\nCFc9\n\n', line: '3E02CFC9', load: null },
    { why: 'bytes with 0x, $, h and commas', input: '0x3E, 0x2,$CF , C9h,0FFh\r\n', line: '3E02CFC9FF', load: null },
    { why: 'addresses with colons', input: '0200: 3E 02\n0202: CF C9\n', line: '3E02CFC9', load: 0x200 },
    { why: 'addresses without colons', input: '0200 3E 02\n0202 CF C9\n', line: '3E02CFC9', load: 0x200 },
    {
      why: 'xxd -a: a * line for repeated rows',
      input: '00000000: 0000 0000  ....\n*\n00000008: 0102       ..\n',
      line: '00000000000000000102',
      load: 0,
    },
    {
      why: "xxd's ASCII column that looks like hex",
      input: '00000010: 4142 4344  ABCD\n',
      line: '41424344',
      load: 0x10,
    },
    { why: 'od -Ax: hexadecimal addresses', input: '000000 3e 02\n000002 cf c9\n000004\n', line: '3E02CFC9', load: 0 },
    {
      why: 'od with octal addresses and a *',
      input: '0000000 01 02 03 04 05 06 07 08\n0000010 00 00 00 00 00 00 00 00\n*\n0000030 ff\n0000031\n',
      line: `0102030405060708${'00'.repeat(16)}FF`,
      load: 0,
    },
    {
      why: 'hexdump -C at an offset, with | in the ASCII column',
      input: '00000100  7c 41 7c 42  ||A|B|\n00000104  c9  |.|\n00000105\n',
      line: '7C417C42C9',
      load: 0x100,
    },
  ];
  for (const { why, input, line, load } of cases) {
    it(why, () => {
      const got = read('dump', input);
      assert.equal(text(got.line), line);
      assert.equal(got.loadAddress, load);
    });
  }

  it('names the line and column of what it cannot read', () => {
    const faults = [
      { input: '3E02\nC9 F5 XY\n', line: 2, message: /^line 2, column 7: "XY" is not a byte in hexadecimal$/ },
      { input: 'F5 21C29D...\n', line: 1, message: /^line 1, column 10: "21C29D\.\.\." is not a byte/ },
      { input: '3E 0\n', line: 1, message: /^line 1, column 4: "0" has an odd number of digits/ },
      { input: ' 00 00\n*\n 00 01\n', line: 2, message: /^line 2: a \* line repeats the row before up to the next address, and this dump has none/ },
      { input: '0000: 00 00\n0004: 01\n', line: 2, message: /^line 2, column 1: the address 0004 does not follow on/ },
      { input: '0000: 00 00\n*\n', line: 2, message: /^line 2: a \* line at the end/ },
      { input: '0000: 00 00\n*\n0003: 01\n', line: 3, message: /do not fill 0003/ },
      { input: '0000 00 01\n0002\n0002 C9 00\n', line: 2, message: /^line 2: an address with no bytes after it/ },
      { input: '0000: 00\nC9\n', line: 2, message: /^line 2: no address, where the lines before have one$/ },
    ];
    for (const { input, line, message } of faults) readFails('dump', input, line, message);
  });
});

describe('the exact reading says what the program reads', () => {
  const cases = [
    { input: '', notes: ['Empty input: nothing to list'] },
    { input: '\r\nC9\n', notes: ['The first line is empty: nothing to list; 1 more line was not listed'] },
    { input: 'F521C29D\r\n', notes: ['Read as the program reads it: the first line, 8 characters'] },
    {
      input: '3e02cfC9\n3e02\n\n  \n3e02\n',
      notes: [
        'Read as the program reads it: the first line, 8 characters; 2 more lines were not listed',
        '2 bytes are in lower case: the program does not recognise lower-case opcodes (its bit forms aside) and copies operands as written',
      ],
    },
    {
      input: 'F5 21C29D 1\u00e9',
      notes: [
        'Read as the program reads it: the first line, 12 characters',
        '3 characters are not hexadecimal (line 1, columns 3, 10 and 12)',
      ],
    },
    {
      input: '? ? ? ? ? ? ?',
      notes: [
        'Read as the program reads it: the first line, 13 characters',
        '13 characters are not hexadecimal (line 1, columns 1, 2, 3, 4, 5 and 8 more)',
      ],
    },
    {
      input: '3E0\x1aC9\nF5',
      notes: [
        'Read as the program reads it: the first line, 3 characters, ended by a Ctrl-Z; 2 more lines were not listed',
        'The line has an odd number of characters: its last byte has one digit',
      ],
    },
  ];
  for (const { input, notes } of cases) {
    it(JSON.stringify(input), () => {
      const bytes = Buffer.from(input, 'utf8');
      assert.deepEqual(readExact(bytes).notes, notes);
      // The same in pieces of any size.
      for (const size of [1, 2, 3]) {
        const scan = new ExactScan();
        for (let at = 0; at < bytes.length; at += size) scan.push(bytes.subarray(at, at + size));
        assert.deepEqual(scan.finish().notes, notes, `pieces of ${size}`);
      }
    });
  }

  it('offers the dump where the input has more lines, lower case or blanks', async () => {
    assert.equal(mayBeDump(readExact(await fixture('interp-xxd-p.txt'))), true);
    assert.equal(mayBeDump(readExact(await readFile(example))), false);
    assert.equal(mayBeDump(readExact(Buffer.from('3E 02'))), true);
  });

  it('hexLine writes upper case', () => {
    assert.equal(text(hexLine(Uint8Array.of(0, 0x0a, 0xff, 0x9d))), '000AFF9D');
  });
});
