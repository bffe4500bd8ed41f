// Shared links (share.mjs) in node: what a link packs comes back as it was,
// and what a link holds is checked before the page takes it.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

const { pack, unpack } = await import(new URL('../share.mjs', import.meta.url));

// A fragment made by hand, as a link from elsewhere may hold one.
async function fragmentOf(text) {
  const stream = new Blob([text]).stream().pipeThrough(new CompressionStream('deflate-raw'));
  const bytes = new Uint8Array(await new Response(stream).arrayBuffer());
  return Buffer.from(bytes).toString('base64url');
}

// What a link made before the program view, or without it, gives.
const listingView = { view: 'listing', marks: '', vectors: false, dialect: 'gas' };

describe('links to share', () => {
  it('give back the input and settings they were made with, in base64url', async () => {
    const cases = [
      { bytes: Buffer.from('3E0AC9\r\n'), settings: { kind: 'text', reading: 'auto', includeHex: true, origin: '', ...listingView } },
      { bytes: Buffer.from([0, 1, 2, 0xff, 10, 13, 0x1a]), settings: { kind: 'file', name: 'prog.rom', reading: 'binary', includeHex: false, origin: '100', ...listingView } },
      { bytes: Buffer.alloc(0), settings: { kind: 'text', reading: 'dump', includeHex: true, origin: '', ...listingView } },
      // The program view with its marks, lines and all.
      {
        bytes: Buffer.from([0xc3, 0x00, 0x80]),
        settings: { kind: 'file', name: 'rom.bin', reading: 'binary', includeHex: true, origin: '8000', view: 'program', marks: 'code 8000 start\r\ncomment 8000 "quoted" <b>\n', vectors: true, dialect: 'pasmo' },
      },
    ];
    for (const { bytes, settings } of cases) {
      const text = await pack(new Uint8Array(bytes), settings);
      assert.match(text, /^[A-Za-z0-9_-]+$/);
      const back = await unpack(text);
      assert.deepEqual(Buffer.from(back.bytes), bytes);
      assert.deepEqual(back.settings, { name: undefined, ...settings });
    }
  });

  it('check what a link holds: a reading the page has, a name and an origin as short text', async () => {
    const cases = [
      { header: { kind: 'text', reading: 'constructor', includeHex: 0 }, settings: { kind: 'text', name: undefined, reading: 'auto', includeHex: true, origin: '', ...listingView } },
      { header: { kind: 'file', name: 42, reading: 'ihex', includeHex: false, origin: 1234 }, settings: { kind: 'file', name: '42', reading: 'ihex', includeHex: false, origin: '', ...listingView } },
      { header: { kind: 'file', reading: '__proto__', origin: '<b>9D95</b>'.repeat(3) }, settings: { kind: 'file', name: 'shared.hex', reading: 'auto', includeHex: true, origin: '<b>9D95</b><b>9D', ...listingView } },
      {
        header: { kind: 'text', view: 'source', marks: ['code 0'], vectors: 'yes', dialect: '<i>gas</i>' },
        settings: { kind: 'text', name: undefined, reading: 'auto', includeHex: true, origin: '', ...listingView },
      },
      {
        header: { kind: 'text', view: 'program', marks: 'x'.repeat(70000), vectors: true, dialect: 'z80asm' },
        settings: { kind: 'text', name: undefined, reading: 'auto', includeHex: true, origin: '', view: 'program', marks: 'x'.repeat(65536), vectors: true, dialect: 'z80asm' },
      },
    ];
    for (const { header, settings } of cases) {
      const back = await unpack(await fragmentOf(`${JSON.stringify(header)}\nC9`));
      assert.deepEqual(back.settings, settings);
      assert.equal(Buffer.from(back.bytes).toString(), 'C9');
    }
  });

  it('refuse what is not a link of this page', async () => {
    for (const text of ['', 'not*base64', Buffer.from('plain text').toString('base64url'), await fragmentOf('no settings line'), await fragmentOf('[1]\nC9'), await fragmentOf('null\nC9')]) {
      await assert.rejects(unpack(text), undefined, text);
    }
  });
});
