// The notification plug-in's part of __TESSEL__.
(function () {
  "use strict";
  const tessel = window.__TESSEL__;
  if (!tessel) return;
  const invoke = tessel.core.invoke;
  tessel.notification = Object.freeze({
    isPermissionGranted: () => invoke("plugin:notification|is_permission_granted"),
    requestPermission: () => invoke("plugin:notification|request_permission"),
    sendNotification: (options) =>
      invoke("plugin:notification|notify", { options: typeof options === "string" ? { title: options } : options }),
  });
})();
