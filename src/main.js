// The page logic: fills the settings from the configuration, saves every edit at once, adds images through
// the open-file dialog or a drop on the window, and shows the image list as thumbnails.

const shell = window.__TESSEL__;
const invoke = shell.core.invoke.bind(shell.core);
const localFileUrl = shell.core.localFileUrl.bind(shell.core);
const open = shell.dialog.open.bind(shell.dialog);
const appWindow = shell.window.getCurrentWindow();

// Stored targets use the platform's separators while the page keys its thumbnails with "/". Only Windows
// has a second separator; elsewhere "\" is an ordinary file-name character and must stay as it is.
const backslashSeparates = shell.core.platform === "windows";
const toSlashes = (path) => (backslashSeparates ? path.replaceAll("\\", "/") : path);
const toBackslashes = (path) => (backslashSeparates ? path.replaceAll("/", "\\") : path);

const IMAGE_EXTENSIONS = ["jpg", "jpeg", "png", "bmp", "gif", "webp"];

const control = (name) => document.getElementsByName(name)[0];

// How many thumbnails show each data-path, so that telling whether a path is shown costs the same for a
// list of any length.
const shownPaths = new Map();

// A thumbnail keeps its fade-in class until it first comes into view and fades in then; the ones out of
// sight are neither animated nor, with lazy loading, fetched.
const appearing = new IntersectionObserver((entries) => {
  const seen = [];
  for (const entry of entries) {
    if (!entry.isIntersecting) continue;
    appearing.unobserve(entry.target);
    seen.push(entry.target);
  }
  // It has been drawn transparent by now; taking the class off on the next frame fades it.
  if (seen.length > 0) requestAnimationFrame(() => seen.forEach((image) => image.classList.remove("fade-in")));
});

async function loadConfig() {
  const config = await invoke("load_config_for_frontend");
  control("interval").value = config.interval ?? 60;
  control("random").checked = config.random !== false;
  const startTime = control("startTime");
  const endTime = control("endTime");
  startTime.value = config.startDt ?? "";
  if (startTime.value === "") {
    endTime.disabled = true;
    endTime.value = "";
  } else {
    endTime.disabled = false;
    endTime.value = config.endDt ?? "";
  }
  control("week").value = firstOf(config.weekly);
  control("day").value = firstOf(config.monthly);
  imageList().replaceChildren();
  renderThumbnails(config.fileTargets ?? []);
}

function firstOf(list) {
  return Array.isArray(list) && list.length > 0 ? String(list[0]) : "";
}

function updateEndTimeState() {
  const endTime = control("endTime");
  if (control("startTime").value === "") {
    endTime.disabled = true;
    endTime.value = "";
  } else {
    endTime.disabled = false;
  }
}

function handleStartTimeChange() {
  updateEndTimeState();
  saveConfig();
}

async function saveConfig() {
  const week = control("week").value;
  const day = control("day").value;
  const config = {
    interval: Number(control("interval").value),
    random: control("random").checked,
    startDt: control("startTime").value || null,
    endDt: control("endTime").value || null,
    weekly: week === "" ? null : [week],
    monthly: day === "" ? null : [Number(day)],
    defaultWallpaperPath: null,
    fileTargets: [],
  };
  try {
    await invoke("save_config", { config });
  } catch {
    return showSaveRefused(true);
  }
  showSaveRefused(false);
}

// A refused save loses the edit until the next save succeeds, so the user is told until then.
function showSaveRefused(refused) {
  let note = document.querySelector(".save-refused");
  if (!refused) return note?.remove();
  if (note) return;
  note = document.createElement("p");
  note.className = "save-refused";
  note.setAttribute("role", "alert");
  note.textContent = "設定を保存できませんでした";
  document.querySelector('[data-tab-pane="settings"] h1').after(note);
}

function setupAutoSave() {
  for (const name of ["interval", "random", "endTime", "week", "day"]) {
    control(name).addEventListener("input", saveConfig);
    control(name).addEventListener("change", saveConfig);
  }
  control("startTime").addEventListener("input", handleStartTimeChange);
  control("startTime").addEventListener("change", handleStartTimeChange);
}

function relImage() {
  const browse = document.getElementsByClassName("app-btn")[0];
  browse.addEventListener("click", async () => {
    const chosen = await open({
      multiple: true,
      directory: false,
      recursive: true,
      filters: [{ name: "Images", extensions: IMAGE_EXTENSIONS }],
    });
    if (!chosen) return;
    await addImage(Array.isArray(chosen) ? chosen : [chosen]);
  });
}

function initDD() {
  const list = imageList();
  list.addEventListener("dragover", (event) => {
    event.preventDefault();
    list.classList.add("dragover");
  });
  list.addEventListener("dragleave", (event) => {
    event.preventDefault();
    list.classList.remove("dragover");
  });
  return appWindow.onDragDropEvent((event) => {
    const { type, paths } = event.payload;
    if (type === "enter" || type === "over") {
      list.classList.add("dragover");
    } else if (type === "leave") {
      list.classList.remove("dragover");
    } else if (type === "drop") {
      list.classList.remove("dragover");
      if (paths && paths.length > 0) addImage(paths);
    }
  });
}

async function addImage(paths) {
  const targets = await invoke("add_file_targets", { paths });
  for (const target of targets) {
    const path = toSlashes(target);
    if (!isShown(path)) appendThumbnail(path);
  }
}

function isShown(path) {
  return shownPaths.has(path);
}

function renderThumbnails(paths) {
  imageList().replaceChildren();
  shownPaths.clear();
  appearing.disconnect();
  for (const path of paths) appendThumbnail(path);
}

function appendThumbnail(path) {
  const image = document.createElement("img");
  const key = toSlashes(path);
  // Before the address, so that a picture out of sight is not fetched until it scrolls near.
  image.loading = "lazy";
  image.decoding = "async";
  image.src = localFileUrl(path, { thumbnail: 120 });
  image.width = 120;
  image.style.margin = "4px";
  image.setAttribute("data-path", key);
  image.classList.add("fade-in");
  imageList().appendChild(image);
  shownPaths.set(key, (shownPaths.get(key) ?? 0) + 1);
  appearing.observe(image);
  image.addEventListener("dblclick", () => removeThumbnail(image, path));
}

function forget(image) {
  const key = image.getAttribute("data-path");
  const count = shownPaths.get(key) ?? 0;
  if (count > 1) shownPaths.set(key, count - 1);
  else shownPaths.delete(key);
}

function removeThumbnail(image, path) {
  if (image.classList.contains("fade-out")) return;
  image.classList.add("fade-out");
  image.addEventListener(
    "transitionend",
    () => {
      appearing.unobserve(image);
      image.remove();
      forget(image);
      invoke("remove_file_target", { path: toBackslashes(path) });
    },
    { once: true },
  );
}

function imageList() {
  return document.getElementsByClassName("imagelist")[0];
}

function block(event) {
  event.preventDefault();
  event.stopPropagation();
}

document.addEventListener("contextmenu", block);
document.addEventListener("selectstart", block);
document.addEventListener("keydown", (event) => {
  if (event.key === "F5" || event.key === "F7" || (event.ctrlKey && event.key === "r")) block(event);
});

document.addEventListener("DOMContentLoaded", () => {
  loadConfig();
  relImage();
  initDD();
  setupAutoSave();
});
