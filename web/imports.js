// The functions that zendrik.wasm imports from JavaScript, declared for the
// emscripten linker; zendrik.mjs supplies them when it instantiates the module.
mergeInto(LibraryManager.library, {
  zendrik_take: function () {},
  zendrik_line: function () {},
});
