// The file-system plug-in's part of __TESSEL__.
(function () {
  "use strict";
  const tessel = window.__TESSEL__;
  if (!tessel) return;
  const invoke = tessel.core.invoke;
  const call = (command) => (path, options = {}) => invoke("plugin:fs|" + command, { path: String(path), options });
  tessel.fs = Object.freeze({
    exists: call("exists"),
    stat: call("stat"),
    readDir: call("read_dir"),
    readTextFile: call("read_text_file"),
    readFile: call("read_file"),
    mkdir: call("mkdir"),
    remove: call("remove"),
    writeTextFile: (path, data, options = {}) =>
      invoke("plugin:fs|write_text_file", { path: String(path), data: String(data), options }),
  });
})();
