// The page's decoding, off the main thread: the passes of passes.mjs over
// each input the page sends, their messages sent back with the request's id.
//
// Message in:  { id, input: Blob | string, reading, includeHex, stamp }
// Messages out: those of passes.mjs, and { type: 'error', message,
// unreadable } where the input could not be read at all.
//
// Each worker has a helper, this same script in a thread of its own (named
// HELPER), which gathers the listing that the worker decodes into the
// buffer that goes to the page (passes.mjs's GatheringHelper and
// serveGathering): that copy into new memory takes about as long as the
// decoding, and runs beside it there.
const HELPER = 'zendrik-gathering';

// Loaded on first use, so that the message handler is set before the
// modules (which load zendrik.wasm) have finished loading, and no message is
// missed. The helper loads the passes alone, without the decoder.
const loading = import('./passes.mjs');
if (self.name !== HELPER) import('./zendrik.mjs').catch(() => {});

if (self.name === HELPER) {
  loading.then(({ serveGathering }) => serveGathering(self));
} else {
  // Until the helper has answered, where workers cannot start workers, and
  // once the helper has failed, the worker gathers the listing itself.
  let gatheringHelper = null;
  const gathering = (gatherHere) =>
    gatheringHelper && !gatheringHelper.failed ? (expected) => gatheringHelper.gatherer(expected) : gatherHere;
  // As the page loads, the worker lists a short program of every opcode, so
  // that the first input meets the decoder, the passes and the helper
  // compiled to their faster forms; inputs wait for it.
  const warming = loading.then(async ({ GatheringHelper, gatherHere, passes }) => {
    try {
      const made = new GatheringHelper(new Worker(new URL(import.meta.url), { type: 'module', name: HELPER }));
      // A helper that has not answered in a while is not waited for.
      const late = new Promise((resolve) => setTimeout(resolve, 2000, false));
      if (await Promise.race([made.ready, late])) gatheringHelper = made;
    } catch {
      // No helper.
    }
    const program = new Uint8Array(1 << 15).map((_, i) => (i * 167 + (i >> 8)) & 0xff);
    const text = [...program].map((b) => b.toString(16).toUpperCase().padStart(2, '0')).join('');
    const warm = { input: new Blob([text]), reading: 'auto', includeHex: true, stamp: { date: '', time: '' }, gathering: gathering(gatherHere) };
    for await (const _ of passes(warm));
  });

  self.onmessage = async ({ data: { id, ...request } }) => {
    try {
      const { passes, gatherHere } = await loading;
      await warming.catch(() => {});
      for await (const { message, transfer = [] } of passes({ ...request, gathering: gathering(gatherHere) })) postMessage({ id, ...message }, transfer);
    } catch (error) {
      // A picked file that changed on disk can no longer be read through the
      // File the page holds.
      const unreadable = error?.name === 'NotReadableError';
      postMessage({ id, type: 'error', unreadable, message: String(error?.message ?? error) });
    }
  };
}
