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

// Only the thumbnails in or near the visible part of the list get their address and their fade-in, so
// that a list of any length costs, per frame, what is on the screen: the others are neither fetched,
// decoded nor animated until they scroll near. (An observer of every thumbnail, which the browser's lazy
// loading is too, costs the square of the list in WebKit.)
const pathOf = new WeakMap();
let revealQueued = false;

function revealSoon() {
  if (revealQueued) return;
  revealQueued = true;
  requestAnimationFrame(revealNear);
}

function revealNear() {
  revealQueued = false;
  const list = imageList();
  const thumbnails = list.children;
  // A hidden pane has no boxes to go by; the list's resize when it shows brings us back.
  if (thumbnails.length === 0 || list.getClientRects().length === 0) return;
  const above = -window.innerHeight;
  const below = 2 * window.innerHeight;
  const topOf = (i) => thumbnails[i].getBoundingClientRect().top;
  // The boxes are laid out in rows from the top down, so their tops never decrease along the list: the
  // rows that reach the near part start with the row above the first box that starts below its top.
  let low = 0;
  let high = thumbnails.length;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (topOf(middle) <= above) low = middle + 1;
    else high = middle;
  }
  if (low > 0) {
    const rowTop = topOf(--low);
    while (low > 0 && topOf(low - 1) === rowTop) low--;
  }
  // Every box is measured before any is changed: a change between two measures would lay the whole list
  // out again.
  let end = low;
  while (end < thumbnails.length && topOf(end) <= below) end++;
  const shown = [];
  for (let i = low; i < end; i++) {
    const image = thumbnails[i];
    if (image.hasAttribute("src")) continue;
    image.classList.add("fade-in");
    image.src = localFileUrl(pathOf.get(image), { thumbnail: 120 });
    shown.push(image);
  }
  // They are drawn transparent in this frame; taking the class off in the next one fades them in.
  if (shown.length > 0) requestAnimationFrame(() => shown.forEach((image) => image.classList.remove("fade-in")));
}

async function loadConfig() {
  const config = await invoke("load_config_for_frontend");
  control("interval").value = config.interval ?? 60;
  control("random").checked = config.random !== false;
  control("startTime").value = config.startDt ?? "";
  updateEndTimeState(config.endDt ?? "");
  control("week").value = firstOf(config.weekly);
  control("day").value = firstOf(config.monthly);
  imageList().replaceChildren();
  renderThumbnails(config.fileTargets ?? []);
}

function firstOf(list) {
  return Array.isArray(list) && list.length > 0 ? String(list[0]) : "";
}

// An end time means nothing without a start time: it is emptied and locked until there is one. With a
// start time it is open, and takes `endValue` when one is given.
function updateEndTimeState(endValue) {
  const endTime = control("endTime");
  if (control("startTime").value === "") {
    endTime.disabled = true;
    endTime.value = "";
  } else {
    endTime.disabled = false;
    if (endValue !== undefined) endTime.value = endValue;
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
    const paths = takeNamed(Array.isArray(chosen) ? chosen : [chosen]);
    if (paths !== null) await addImage(paths);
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
      const named = takeNamed(paths ?? []);
      if (named !== null && named.length > 0) addImage(named);
    }
  });
}

// A dropped or chosen path whose name is not valid text comes from the shell as { invalidName }: that
// text names another file or none, so it is not added, and the page says which and why. Gives the other
// paths, or null when every one was refused.
function takeNamed(paths) {
  const named = paths.filter((path) => typeof path === "string");
  const refused = paths.filter((path) => typeof path !== "string").map((path) => String(path.invalidName));
  showNamesRefused(refused);
  return named.length === 0 && refused.length > 0 ? null : named;
}

// Until the next drop or choice.
function showNamesRefused(names) {
  document.querySelector(".names-refused")?.remove();
  if (names.length === 0) return;
  const note = document.createElement("div");
  note.className = "names-refused";
  note.setAttribute("role", "alert");
  const why = document.createElement("p");
  why.textContent = "ファイル名に文字として読めない部分があるため、追加できませんでした:";
  const list = document.createElement("ul");
  for (const name of names) {
    const item = document.createElement("li");
    item.textContent = name;
    list.append(item);
  }
  note.append(why, list);
  document.querySelector('[data-tab-pane="images"] h1').after(note);
}

async function addImage(paths) {
  const targets = await invoke("add_file_targets", { paths });
  const added = document.createDocumentFragment();
  for (const target of targets) {
    const path = toSlashes(target);
    if (!isShown(path)) added.append(thumbnail(path));
  }
  showThumbnails(added);
}

function isShown(path) {
  return shownPaths.has(path);
}

function renderThumbnails(paths) {
  imageList().replaceChildren();
  shownPaths.clear();
  const thumbnails = document.createDocumentFragment();
  for (const path of paths) thumbnails.append(thumbnail(path));
  showThumbnails(thumbnails);
}

// All at once, so that a long list is inserted in one step.
function showThumbnails(thumbnails) {
  imageList().append(thumbnails);
  revealSoon();
}

// A thumbnail without its address yet: the list gives it when it comes near.
function thumbnail(path) {
  const image = document.createElement("img");
  const key = toSlashes(path);
  image.decoding = "async";
  image.width = 120;
  image.setAttribute("data-path", key);
  shownPaths.set(key, (shownPaths.get(key) ?? 0) + 1);
  pathOf.set(image, path);
  return image;
}

function forget(image) {
  const key = image.getAttribute("data-path");
  const count = shownPaths.get(key) ?? 0;
  if (count > 1) shownPaths.set(key, count - 1);
  else shownPaths.delete(key);
}

function removeThumbnail(image) {
  if (image.classList.contains("fade-out")) return;
  const path = pathOf.get(image);
  image.classList.add("fade-out");
  image.addEventListener(
    "transitionend",
    () => {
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
  const list = imageList();
  // One listener for the whole list rather than one per thumbnail.
  list.addEventListener("dblclick", (event) => {
    const image = event.target;
    if (image.parentNode === list && pathOf.has(image)) removeThumbnail(image);
  });
  // Scrolling, a new window size, and the list's own changes (thumbnails added or removed, its pane shown)
  // move what is near; a scroll of any box is heard here, as scroll events do not bubble.
  document.addEventListener("scroll", revealSoon, { capture: true, passive: true });
  window.addEventListener("resize", revealSoon);
  new ResizeObserver(revealSoon).observe(list);
  loadConfig();
  relImage();
  initDD();
  setupAutoSave();
});
