// The dialog plug-in's part of __TESSEL__: the open-file dialog, and messages. The page's alert() and
// confirm() become dialog commands too, so they show only what the page's permissions allow.
(function () {
  "use strict";
  const tessel = window.__TESSEL__;
  if (!tessel) return;
  const invoke = tessel.core.invoke;
  tessel.dialog = Object.freeze({
    // options: { multiple, directory, recursive, title, defaultPath, filters: [{ name, extensions }] }
    // -> null | path | [paths]; a path whose name is not valid text comes as { invalidName } (for showing)
    open: (options = {}) => invoke("plugin:dialog|open", { options }),
    save: (options = {}) => invoke("plugin:dialog|save", { options }),
    message: (message, options = {}) => invoke("plugin:dialog|message", { message: String(message), ...options }),
    ask: (message, options = {}) => invoke("plugin:dialog|ask", { message: String(message), ...options }),
    confirm: (message, options = {}) => invoke("plugin:dialog|confirm", { message: String(message), ...options }),
  });
  window.alert = (message) => {
    invoke("plugin:dialog|message", { message: String(message) }).catch(() => {});
  };
  window.confirm = (message) => {
    invoke("plugin:dialog|confirm", { message: String(message) }).catch(() => {});
    return false;
  };
})();
