// Links to share: an input (its bytes), its reading and the options packed
// into an address's fragment (#s=…), deflated and in base64url; a fragment
// never reaches a server. What a link holds is checked when it is opened:
// it is only ever data for the page, never taken as markup.
import { readings } from './readings.mjs';

/** Bytes of program a link may hold, and bytes of input. */
export const shareProgram = 4096;
export const shareInput = 64 << 10;
/** Characters of marks a link keeps. */
export const shareMarks = 64 << 10;

const base64url = (bytes) => {
  let text = '';
  for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  return btoa(text).replaceAll('+', '-').replaceAll('/', '_').replace(/=+$/, '');
};

async function through(bytes, transform) {
  const stream = new Blob([bytes]).stream().pipeThrough(transform);
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

/** The fragment's text (after #s=) for the input's bytes and settings. */
export async function pack(bytes, settings) {
  const header = new TextEncoder().encode(`${JSON.stringify(settings)}\n`);
  const whole = new Uint8Array(header.length + bytes.length);
  whole.set(header);
  whole.set(bytes, header.length);
  return base64url(await through(whole, new CompressionStream('deflate-raw')));
}

/**
 * The input and settings a fragment holds: { bytes, settings: { kind, name,
 * reading, includeHex, origin, view, marks, vectors, dialect } }, each
 * setting checked (an unknown reading is auto, a name is text, an origin a
 * short run of text, marks text, a dialect a short lower-case word; the
 * view is the listing unless it is the program). Throws where the
 * fragment is not a link's.
 */
export async function unpack(text) {
  if (!/^[A-Za-z0-9_-]*$/.test(text)) throw new Error('not base64url');
  const binary = atob(text.replaceAll('-', '+').replaceAll('_', '/'));
  const whole = await through(Uint8Array.from(binary, (c) => c.charCodeAt(0)), new DecompressionStream('deflate-raw'));
  const end = whole.indexOf(10);
  if (end === -1) throw new Error('no settings');
  const raw = JSON.parse(new TextDecoder().decode(whole.subarray(0, end)));
  if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) throw new Error('no settings');
  const settings = {
    kind: raw.kind === 'file' ? 'file' : 'text',
    name: raw.kind === 'file' ? String(raw.name ?? 'shared.hex').slice(0, 255) : undefined,
    reading: Object.hasOwn(readings, raw.reading) ? raw.reading : 'auto',
    includeHex: raw.includeHex !== false,
    origin: typeof raw.origin === 'string' ? raw.origin.slice(0, 16) : '',
    view: raw.view === 'program' ? 'program' : 'listing',
    marks: typeof raw.marks === 'string' ? raw.marks.slice(0, shareMarks) : '',
    vectors: raw.vectors === true,
    dialect: typeof raw.dialect === 'string' && /^[a-z0-9]{1,16}$/.test(raw.dialect) ? raw.dialect : 'gas',
  };
  return { settings, bytes: whole.subarray(end + 1) };
}
