// The page's decoding, off the main thread: the passes of passes.mjs over
// each input the page sends, their messages sent back with the request's id.
//
// Message in:  { id, input: Blob | string, reading, includeHex, stamp }
// Messages out: those of passes.mjs, and { type: 'error', message,
// unreadable } where the input could not be read at all.
// Loaded on first use, so that the message handler is set before the
// modules (which load zendrik.wasm) have finished loading, and no message is
// missed.
const loading = import('./passes.mjs');

self.onmessage = async ({ data: { id, ...request } }) => {
  try {
    const { passes } = await loading;
    for await (const { message, transfer = [] } of passes(request)) postMessage({ id, ...message }, transfer);
  } catch (error) {
    // A picked file that changed on disk can no longer be read through the
    // File the page holds.
    const unreadable = error?.name === 'NotReadableError';
    postMessage({ id, type: 'error', unreadable, message: String(error?.message ?? error) });
  }
};
