// The clipboard plug-in's part of __TESSEL__.
(function () {
  "use strict";
  const tessel = window.__TESSEL__;
  if (!tessel) return;
  const invoke = tessel.core.invoke;
  tessel.clipboardManager = Object.freeze({
    readText: () => invoke("plugin:clipboard-manager|read_text"),
    writeText: (text) => invoke("plugin:clipboard-manager|write_text", { text: String(text) }),
    clear: () => invoke("plugin:clipboard-manager|clear"),
  });
})();
