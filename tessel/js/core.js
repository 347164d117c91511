// The shell's core part of the page's global object __TESSEL__: the command call, local-file
// addresses, the platform, events from the shell, and the page's own window with its file
// drag-and-drop subscription. The plug-in parts that follow extend the same object.
(function () {
  "use strict";
  if (window.__TESSEL__) return;

  // WebKitGTK's message handler, or the channel the Windows web view gives the page.
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = (handlers && handlers.tessel) || window.__TESSEL_IPC__;

  function errorText(e) {
    return typeof e === "string" ? e : String((e && e.message) || e);
  }

  // Resolves with the command's JSON reply; rejects with its one line of error text.
  function invoke(name, args = {}) {
    if (!channel) return Promise.reject("the command channel is not available");
    let message;
    try {
      message = JSON.stringify({ cmd: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    return channel.postMessage(message).then(
      (text) => {
        const reply = JSON.parse(text);
        if (reply.ok) return reply.value;
        throw reply.error;
      },
      (e) => {
        throw errorText(e);
      }
    );
  }

  const platform = /Windows/.test(navigator.userAgent) ? "windows" : "linux";

  // The whole path goes in as one component, so "/", "#", "?" and "%" all survive. With
  // { thumbnail: box } the address names a reduced copy that the shell makes for a box of that many CSS
  // pixels at the display's scale: no larger on its long side, or, where the desktop keeps thumbnails,
  // the desktop's copy of the next size up, for the page to scale down.
  function localFileUrl(path, options = {}) {
    const encoded = encodeURIComponent(path);
    const base = platform === "windows" ? "https://asset.localhost/" : "asset://localhost/";
    const box = Number(options && options.thumbnail);
    if (!(box > 0)) return base + encoded;
    return base + encoded + "?thumbnail=" + Math.ceil(box * (window.devicePixelRatio || 1));
  }

  const callbacks = new Map();
  let nextCallback = 1;

  // The shell calls this with a listener's callback number and { event, id, payload }.
  function deliver(callback, message) {
    const fn = callbacks.get(callback);
    if (fn) fn(message);
  }

  async function listen(event, handler) {
    const callback = nextCallback++;
    callbacks.set(callback, handler);
    let eventId;
    try {
      eventId = await invoke("plugin:event|listen", { event, target: { kind: "Window" }, handler: callback });
    } catch (e) {
      callbacks.delete(callback);
      throw e;
    }
    return () => {
      callbacks.delete(callback);
      return invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
    };
  }

  const dragDropEvents = ["tessel://drag-enter", "tessel://drag-over", "tessel://drag-drop", "tessel://drag-leave"];

  const currentWindow = Object.freeze({
    listen,
    // handler({ event, id, payload }) with payload { type: "enter" | "over" | "drop" | "leave", paths?, position? }
    async onDragDropEvent(handler) {
      const unlistens = await Promise.all(dragDropEvents.map((name) => listen(name, handler)));
      return () => {
        for (const unlisten of unlistens) unlisten();
      };
    },
  });

  const tessel = {
    core: Object.freeze({ invoke, localFileUrl, platform, __deliver: deliver }),
    event: Object.freeze({ listen }),
    window: Object.freeze({ getCurrentWindow: () => currentWindow }),
  };
  Object.defineProperty(window, "__TESSEL__", { value: tessel, writable: false, configurable: false });
})();
