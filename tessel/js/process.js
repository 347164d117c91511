// The process plug-in's part of __TESSEL__.
(function () {
  "use strict";
  const tessel = window.__TESSEL__;
  if (!tessel) return;
  const invoke = tessel.core.invoke;
  tessel.process = Object.freeze({
    exit: (code = 0) => invoke("plugin:process|exit", { code }),
    relaunch: () => invoke("plugin:process|restart"),
  });
})();
