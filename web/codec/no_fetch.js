// The module's WebAssembly is inside this script as a data: address; left
// to itself, a page's module would fetch() that address, and the page makes
// no request at all once loaded. Compiled from the bytes instead.
Module["instantiateWasm"] = function (imports, receive) {
  WebAssembly.instantiate(tryParseAsDataURI(wasmBinaryFile), imports).then(
    function (result) { receive(result["instance"]); },
    function (reason) { err("the codec's WebAssembly failed: " + reason); abort(reason); });
  return {};
};
