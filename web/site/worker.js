// The page's decoding, off the main thread: the passes of passes.mjs over
// each input the page sends, their messages sent back with the request's id.
//
// Message in:  { id, input: Blob | string, reading, includeHex, stamp }
// Messages out: those of passes.mjs, and { type: 'error', message,
// unreadable } where the input could not be read at all.
//
// Each worker has a helper, this same script in a thread of its own (named
// HELPER), which gathers the listing that the worker decodes and makes its
// download's Blob (passes.mjs's GatheringHelper and serveGathering): those
// copies into new memory take longer than the decoding, and run beside it
// there.
const HELPER = 'zendrik-gathering';

// Loaded on first use, so that the message handler is set before the
// modules (which load zendrik.wasm) have finished loading, and no message is
// missed.
const loading = import('./passes.mjs');

if (self.name === HELPER) {
  loading.then(({ serveGathering }) => serveGathering(self));
} else {
  // Until the helper has answered, where workers cannot start workers, and
  // once the helper has failed, the worker gathers the listing itself.
  let gatheringHelper = null;
  loading.then(async ({ GatheringHelper }) => {
    try {
      const made = new GatheringHelper(new Worker(new URL(import.meta.url), { type: 'module', name: HELPER }));
      if (await made.ready) gatheringHelper = made;
    } catch {
      // No helper.
    }
  });

  self.onmessage = async ({ data: { id, ...request } }) => {
    try {
      const { passes, gatherHere } = await loading;
      const gathering = gatheringHelper && !gatheringHelper.failed ? (expected) => gatheringHelper.gatherer(expected) : gatherHere;
      for await (const { message, transfer = [] } of passes({ ...request, gathering })) postMessage({ id, ...message }, transfer);
    } catch (error) {
      // A picked file that changed on disk can no longer be read through the
      // File the page holds.
      const unreadable = error?.name === 'NotReadableError';
      postMessage({ id, type: 'error', unreadable, message: String(error?.message ?? error) });
    }
  };
}
