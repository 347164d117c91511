// The OS-information plug-in's part of __TESSEL__.
(function () {
  "use strict";
  const tessel = window.__TESSEL__;
  if (!tessel) return;
  const invoke = tessel.core.invoke;
  tessel.os = Object.freeze({
    platform: () => invoke("plugin:os|platform"),
    version: () => invoke("plugin:os|version"),
    family: () => invoke("plugin:os|family"),
    type: () => invoke("plugin:os|os_type"),
    arch: () => invoke("plugin:os|arch"),
    locale: () => invoke("plugin:os|locale"),
    hostname: () => invoke("plugin:os|hostname"),
  });
})();
