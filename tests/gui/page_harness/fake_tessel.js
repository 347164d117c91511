// A stand-in for the shell's global script object, so the page can be looked at in a plain browser: an
// in-memory configuration, a dialog that answers with fixed paths, and a record of every call.
(function () {
  "use strict";
  const query = new URLSearchParams(location.search);
  const samples = (query.get("samples") || "").split("|").filter(Boolean);
  const config = {
    interval: 90, startDt: "08:30", endDt: "18:00", weekly: ["mon"], monthly: [15],
    defaultWallpaperPath: null, fileTargets: query.has("empty") ? [] : samples.slice(0, 3),
    random: false, windowWidth: 920, windowHeight: 680, windowMinimized: false,
  };
  if (query.has("theme")) localStorage.setItem("WinAppLocalTheme", query.get("theme"));
  else localStorage.removeItem("WinAppLocalTheme");

  const calls = [];
  let dropHandler = null;
  const commands = {
    load_config_for_frontend: () => structuredClone(config),
    save_config: (args) => {
      const kept = args.config.fileTargets.length === 0 ? config.fileTargets : args.config.fileTargets;
      const windowKeys = ["windowWidth", "windowHeight", "windowMinimized"];
      const sized = windowKeys.some((key) => args.config[key] != null);
      const keptSize = Object.fromEntries(windowKeys.map((key) => [key, sized ? null : config[key]]));
      Object.assign(config, keptSize, args.config);
      if (!sized) Object.assign(config, keptSize);
      config.fileTargets = kept;
      return null;
    },
    add_file_targets: (args) => {
      for (const path of args.paths) if (!config.fileTargets.includes(path)) config.fileTargets.push(path);
      return config.fileTargets.slice();
    },
    remove_file_target: (args) => {
      config.fileTargets = config.fileTargets.filter((path) => path !== args.path);
      return config.fileTargets.slice();
    },
  };

  const core = {
    platform: "linux",
    invoke(name, args = {}) {
      calls.push({ name, args: structuredClone(args) });
      const command = commands[name];
      return command ? Promise.resolve(command(args)) : Promise.reject(`unknown command ${name}`);
    },
    localFileUrl: (path) => "/__files__/" + encodeURIComponent(path),
  };
  const dialog = {
    open(options) {
      calls.push({ name: "plugin:dialog|open", args: { options: structuredClone(options) } });
      return Promise.resolve(samples.slice(3));
    },
  };
  const appWindow = {
    onDragDropEvent(handler) {
      dropHandler = handler;
      return Promise.resolve(() => { dropHandler = null; });
    },
  };
  window.__TESSEL__ = { core, dialog, window: { getCurrentWindow: () => appWindow } };
  window.__harness = { calls, config, drop: (payload) => dropHandler && dropHandler({ payload }) };

  if (query.has("view")) {
    // After the page's own load handlers, which bind the view links.
    window.addEventListener("load", () => setTimeout(() => {
      const link = document.querySelector(`[data-tab-list="${query.get("view")}"]`);
      if (link) link.click();
    }));
  }
})();
