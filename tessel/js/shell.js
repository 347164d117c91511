// The shell plug-in's part of __TESSEL__. A click on a link to an outside address that would open a new
// tab asks the shell plug-in to open it instead, which the page's permissions may refuse.
(function () {
  "use strict";
  const tessel = window.__TESSEL__;
  if (!tessel) return;
  const invoke = tessel.core.invoke;
  tessel.shell = Object.freeze({
    open: (path, openWith) => invoke("plugin:shell|open", { path: String(path), with: openWith }),
  });
  window.addEventListener(
    "click",
    (event) => {
      const link = event.target instanceof Element ? event.target.closest("a") : null;
      if (!link || link.target !== "_blank" || !link.href) return;
      let url;
      try {
        url = new URL(link.href, location.href);
      } catch (e) {
        return;
      }
      if (url.origin === location.origin || !/^(https?|mailto|tel):$/.test(url.protocol)) return;
      event.preventDefault();
      invoke("plugin:shell|open", { path: url.href }).catch(() => {});
    },
    true
  );
})();
