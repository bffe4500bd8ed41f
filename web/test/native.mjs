// The native program as the reference: its listing and console for an input,
// and the inputs that both it and the web build are given.
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const run = promisify(execFile);
const repository = fileURLToPath(new URL('../../', import.meta.url));

export const site = process.env.ZENDRIK_SITE ?? path.join(repository, 'build-web/site');
export const nativeProgram = process.env.ZENDRIK_NATIVE ?? path.join(repository, 'build-web/native/Zendrik');
export const nativeSourceProgram = path.join(path.dirname(nativeProgram), 'zendrik-source');
export const example = path.join(repository, 'examples/copy_checksum.hex');
export const compiled = fileURLToPath(new URL('fixtures/interp_z80.hex', import.meta.url));

if (!existsSync(nativeProgram)) {
  throw new Error(`${nativeProgram} is missing: the web.native_build test builds it`);
}

// Small files at the edges of the first-line rule, listed as files.
export const edgeCases = [
  { name: 'empty.hex', why: 'an empty file', bytes: '' },
  { name: 'lower.hex', why: 'lower-case text', bytes: 'f5c3e1dd7e05cb7fed4a3e\r\n' },
  { name: 'odd.hex', why: 'an odd number of characters', bytes: '3E0AC3341' },
  { name: 'ctrl-z.hex', why: 'a Ctrl-Z inside the line', bytes: '3E0A\x1aC9F5\r\n' },
  { name: 'cr.hex', why: 'CRs inside the line', bytes: '3E\r0A\rC9\r\r\n' },
  { name: 'two-lines.hex', why: 'a second line', bytes: 'C9\nF5F5\n' },
  { name: 'raw.hex', why: 'bytes that are not UTF-8', bytes: '3E\xc3\xa9C9\xff\x80DD\r\n' },
].map((c) => ({ ...c, bytes: Buffer.from(c.bytes, 'latin1') }));

// zendrik-source on an image with marks: the source it writes to NAME plus
// the dialect's extension (the name goes into the command in the header).
export async function nativeSource(image, { load, marks = '', vectors = false, dialect, name, extension }) {
  const folder = await mkdtemp(path.join(tmpdir(), 'zendrik-source-'));
  try {
    const input = path.join(folder, 'image.bin');
    const marksFile = path.join(folder, 'image.marks');
    const output = path.join(folder, name + extension);
    await writeFile(input, image);
    await writeFile(marksFile, marks);
    const hex = load.toString(16).toUpperCase().padStart(4, '0');
    const options = ['--load', hex, '--dialect', dialect, '--output', output];
    if (marks !== '') options.push('--marks', marksFile);
    if (vectors) options.push('--vectors');
    await run(nativeSourceProgram, [...options, input], { maxBuffer: 1 << 24 });
    return await readFile(output, 'utf8');
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
}

// Runs the program on the bytes: its listing and its console output.
export async function native(bytes, includeHex) {
  const folder = await mkdtemp(path.join(tmpdir(), 'zendrik-web-'));
  try {
    const input = path.join(folder, 'input.hex');
    const output = path.join(folder, 'listing.asm');
    await writeFile(input, bytes);
    const { stdout } = await run(nativeProgram, [input, output, includeHex ? '1' : '0'], {
      env: { ...process.env, LC_ALL: 'C' },
      maxBuffer: 1 << 20,
    });
    return { listing: await readFile(output), console: stdout };
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
}

// The console's line about unknown opcodes, '' when it has none: the line
// between the banner and its empty line, and the completion line.
export function countLine(consoleText) {
  const lines = consoleText.split('\r\n').filter((line) => line !== '');
  if (lines.length === 3) return lines[1];
  if (lines.length === 2) return '';
  throw new Error(`unexpected console output: ${JSON.stringify(consoleText)}`);
}

// Where each line of a listing ends (after its CR LF).
function lineEnds(bytes, count) {
  const ends = [];
  for (let at = 0; ends.length < count; ) {
    const lf = bytes.indexOf(10, at);
    if (lf === -1) throw new Error('the listing has too few lines');
    at = lf + 1;
    ends.push(at);
  }
  return ends;
}

// The header's date and time lines (the third and fourth), as text.
export function stampLines(bytes) {
  const ends = lineEnds(bytes, 4);
  return [
    Buffer.from(bytes.subarray(ends[1], ends[2] - 2)).toString(),
    Buffer.from(bytes.subarray(ends[2], ends[3] - 2)).toString(),
  ];
}

// The listing without its date and time lines, which depend on the moment
// and the reader's formats.
export function withoutStamp(bytes) {
  const ends = lineEnds(bytes, 4);
  return Buffer.concat([bytes.subarray(0, ends[1]), bytes.subarray(ends[3])]);
}
