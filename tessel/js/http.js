// The HTTP plug-in's part of __TESSEL__.
(function () {
  "use strict";
  const tessel = window.__TESSEL__;
  if (!tessel) return;
  const invoke = tessel.core.invoke;
  tessel.http = Object.freeze({
    fetch: (url, options = {}) =>
      invoke("plugin:http|fetch", { clientConfig: { url: String(url), method: options.method || "GET", headers: options.headers || [] } }),
  });
})();
