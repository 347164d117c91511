// The global-shortcut plug-in's part of __TESSEL__.
(function () {
  "use strict";
  const tessel = window.__TESSEL__;
  if (!tessel) return;
  const invoke = tessel.core.invoke;
  tessel.globalShortcut = Object.freeze({
    register: (shortcut) => invoke("plugin:global-shortcut|register", { shortcuts: [].concat(shortcut) }),
    unregister: (shortcut) => invoke("plugin:global-shortcut|unregister", { shortcuts: [].concat(shortcut) }),
    unregisterAll: () => invoke("plugin:global-shortcut|unregister_all"),
    isRegistered: (shortcut) => invoke("plugin:global-shortcut|is_registered", { shortcut: String(shortcut) }),
  });
})();
