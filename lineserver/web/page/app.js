// The line server's page: the live board of every line, the call history,
// names and lists, and the devices. Plain JavaScript against the server's
// JSON API and its event stream; nothing from the network beyond this
// server. Every text that comes from a caller or a user (numbers, names,
// digits) is set with textContent, never parsed as HTML.
"use strict";

const PAGE_SIZE = 25;
const LAST_SEEN_KEY = "calls.lastSeen";

const $ = (id) => document.getElementById(id);

// An element with a class and a text, both optional.
function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

// ---- Formatting -----------------------------------------------------------

// Times are shown as the server wrote them (its local time), without the
// offset: the office's clock, whatever the browser's zone.
function fmtTime(iso) {
  if (!iso) return "";
  return iso.slice(0, 10) + " " + iso.slice(11, 19);
}

function fmtDuration(seconds) {
  const s = Math.max(0, Math.floor(seconds || 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${ss}` : `${m}:${ss}`;
}

const ENDINGS = {
  in_progress: "In progress",
  answered: "Answered",
  missed: "Missed",
  outgoing: "Outgoing",
  cut: "Cut off",
  waiting: "Call waiting",
  unknown: "Unknown",
};

// The server's clock against the browser's (from a response's Date
// header), so that a phone whose clock is off still counts talk time from
// the server's answer time.
let clockSkewMs = 0;
function noteServerDate(response) {
  const date = Date.parse(response.headers.get("Date") || "");
  if (!Number.isNaN(date)) {
    const skew = date - Date.now();
    // The header has whole seconds: only a larger gap is a wrong clock.
    clockSkewMs = Math.abs(skew) > 2000 ? skew : 0;
  }
}
const serverNow = () => Date.now() + clockSkewMs;

// ---- API ------------------------------------------------------------------

class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

async function errorText(response) {
  try {
    const body = await response.json();
    if (body && typeof body.error === "string") return body.error;
  } catch (_) {
    // Not JSON: the status says enough.
  }
  return `${response.status} ${response.statusText}`;
}

async function getJson(path) {
  const response = await fetch(path, { headers: { Accept: "application/json" }, credentials: "same-origin" });
  noteServerDate(response);
  if (!response.ok) throw new HttpError(response.status, await errorText(response));
  return response.json();
}

async function send(method, path, body) {
  const init = { method, credentials: "same-origin", headers: { Accept: "application/json" } };
  if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  const response = await fetch(path, init);
  if (!response.ok) throw new HttpError(response.status, await errorText(response));
  return response.status === 204 ? null : response.json().catch(() => null);
}

// A change that needs the administrator: on 401 the login dialog asks for
// the password, and the change is sent again once logged in.
async function change(method, path, body) {
  try {
    return await send(method, path, body);
  } catch (e) {
    if (!(e instanceof HttpError) || e.status !== 401) throw e;
    if (!(await login())) throw new Error("Not logged in");
    return send(method, path, body);
  }
}

function login() {
  const dialog = $("login-dialog");
  const form = $("login-form");
  const error = $("login-error");
  error.hidden = true;
  $("login-password").value = "";
  return new Promise((resolve) => {
    const onSubmit = async (event) => {
      if (event.submitter && event.submitter.value === "cancel") return;
      event.preventDefault();
      try {
        await send("POST", "/api/login", { password: $("login-password").value });
        finish(true);
      } catch (e) {
        error.textContent = e.status === 401 || e.status === 403 ? "Wrong password." : e.message;
        error.hidden = false;
      }
    };
    const onClose = () => finish(false);
    function finish(ok) {
      form.removeEventListener("submit", onSubmit);
      dialog.removeEventListener("close", onClose);
      if (dialog.open) dialog.close();
      resolve(ok);
    }
    form.addEventListener("submit", onSubmit);
    dialog.addEventListener("close", onClose);
    dialog.showModal();
  });
}

let toastTimer = 0;
function toast(text, isError) {
  const t = $("toast");
  t.textContent = text;
  t.classList.toggle("error", !!isError);
  t.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => (t.hidden = true), 4000);
}

// ---- The board ------------------------------------------------------------

const lines = new Map(); // line number → Line
const cards = new Map(); // line number → its card element

const STATE_TEXT = { idle: "Idle", ringing: "Ringing", offhook: "Off hook", dialling: "Dialling", lost: "Lost" };

function lineTitle(line) {
  return line.label || String(line.line);
}

function makeCard(line) {
  const card = el("article", "line");
  card.id = `line-${line.line}`;
  card.dataset.line = line.line;
  const head = el("header", "line-head");
  head.append(el("span", "line-label"), el("span", "line-name"));
  card.append(head, el("div", "line-state"), el("div", "line-number"), el("div", "line-caller"),
    el("div", "line-detail"));
  return card;
}

function drawLine(line) {
  let card = cards.get(line.line);
  if (!card) {
    card = makeCard(line);
    cards.set(line.line, card);
    placeCard(card, line.line);
  }
  const call = line.call;
  card.className = `line ${line.state}`;
  if (call && call.blacklisted) card.classList.add("blacklisted");
  card.querySelector(".line-label").textContent = lineTitle(line);
  card.querySelector(".line-name").textContent = line.name || "";
  card.querySelector(".line-state").textContent = STATE_TEXT[line.state] || line.state;
  card.querySelector(".line-number").textContent = call && line.state !== "idle" ? call.number || "" : "";
  card.querySelector(".line-caller").textContent =
    call && line.state !== "idle" && line.state !== "dialling" ? call.name || "" : "";
  drawDetail(card, line);
  card.dataset.state = line.state;
  // When the board last drew this line, for the benchmark to read.
  card.dataset.drawnAt = String(performance.timeOrigin + performance.now());
}

function drawDetail(card, line) {
  const call = line.call;
  const detail = card.querySelector(".line-detail");
  if (line.state === "ringing" && call) {
    detail.textContent = call.rings === 1 ? "1 ring" : `${call.rings || 0} rings`;
  } else if (line.state === "offhook" && call) {
    detail.textContent = `Talking ${fmtDuration(talkSeconds(call, line))}`;
  } else if (line.state === "lost") {
    detail.textContent = line.since ? `Since ${fmtTime(line.since)}` : "";
  } else {
    detail.textContent = "";
  }
}

// Talk time of a call in progress, running: from its answer (or, for an
// outgoing call, from when the line went off hook).
function talkSeconds(call, line) {
  const start = Date.parse(call.answer || call.start || line.since || "");
  const running = Number.isNaN(start) ? 0 : (serverNow() - start) / 1000;
  return Math.max(call.talk_seconds || 0, running);
}

// Cards in line order, whatever order they arrive in.
function placeCard(card, number) {
  const container = $("lines");
  const after = [...container.children].find((c) => Number(c.dataset.line) > number);
  container.insertBefore(card, after || null);
}

function setLines(list) {
  const seen = new Set(list.map((l) => l.line));
  for (const [number, card] of cards) {
    if (!seen.has(number)) {
      card.remove();
      cards.delete(number);
      lines.delete(number);
    }
  }
  for (const line of list) {
    lines.set(line.line, line);
    drawLine(line);
  }
  $("board-empty").hidden = lines.size > 0;
  fillLineFilter();
}

function updateLine(line) {
  const known = lines.has(line.line);
  lines.set(line.line, line);
  drawLine(line);
  $("board-empty").hidden = true;
  if (!known) fillLineFilter();
}

// Talk times tick once a second without waiting for the server.
setInterval(() => {
  for (const line of lines.values()) {
    if (line.state === "offhook" && line.call) drawDetail(cards.get(line.line), line);
  }
}, 1000);

// ---- The live stream ------------------------------------------------------

let source = null;
let reopenTimer = 0;

function showConnection(state, text) {
  const c = $("conn");
  c.className = `conn ${state}`;
  c.textContent = text;
}

function connect() {
  clearTimeout(reopenTimer);
  if (source) source.close();
  source = new EventSource("/api/events");
  source.addEventListener("open", () => showConnection("live", "Live"));
  source.addEventListener("error", () => {
    if (source.readyState === EventSource.CLOSED) {
      // The browser gave up (an answer that was not a stream, e.g. while
      // the server restarts): open a new one a little later.
      showConnection("reconnecting", "Reconnecting…");
      reopenTimer = setTimeout(connect, 2000);
    } else {
      showConnection("reconnecting", "Reconnecting…");
    }
  });
  // Every connection, the first and each after a reconnect, starts with
  // the whole picture: what changed while the page was away is in it.
  source.addEventListener("snapshot", (e) => {
    const snapshot = parse(e.data);
    if (!snapshot) return;
    showConnection("live", "Live");
    setLines(snapshot.lines || []);
    setDevices(snapshot.devices || []);
    refreshDevices();
    refreshMissed();
    if (currentView() === "history") loadHistory(historyCursor);
  });
  source.addEventListener("line", (e) => {
    const line = parse(e.data);
    if (line) updateLine(line);
  });
  source.addEventListener("device", (e) => {
    const device = parse(e.data);
    if (device) updateDevice(device);
  });
  source.addEventListener("call", (e) => {
    const event = parse(e.data);
    if (event) onCallEvent(event);
  });
}

function parse(text) {
  try {
    return JSON.parse(text);
  } catch (_) {
    return null;
  }
}

const FINAL_EVENTS = new Set(["missed", "ended"]);

function onCallEvent(event) {
  if (event.event_type === "missed") noteMissed(event.call || event);
  // A call that starts or ends changes the first page of the history.
  if ((FINAL_EVENTS.has(event.event_type) || event.event_type === "incoming" || event.event_type === "outgoing") &&
      currentView() === "history" && historyCursor === null) {
    scheduleHistoryReload();
  }
}

let historyReloadTimer = 0;
function scheduleHistoryReload() {
  clearTimeout(historyReloadTimer);
  historyReloadTimer = setTimeout(() => loadHistory(null), 150);
}

// ---- Missed calls since the page was last looked at ----------------------

function lastSeen() {
  const stored = Number(localStorage.getItem(LAST_SEEN_KEY));
  return Number.isFinite(stored) ? stored : 0;
}

// Missed calls the user has not seen: since the history was last shown.
let unseenMissed = new Set();
let seenBefore = lastSeen(); // the mark this showing of the history highlights against

function isUnseenMissed(call) {
  return call.ending === "missed" && Date.parse(call.start) > seenBefore;
}

function drawMissedBadge() {
  const badge = $("missed-badge");
  const count = unseenMissed.size >= 100 ? "99+" : String(unseenMissed.size);
  badge.textContent = unseenMissed.size ? `${count} missed` : "";
  badge.hidden = unseenMissed.size === 0;
}

function noteMissed(call) {
  if (!call || !call.id) return;
  if (currentView() === "history" && !document.hidden) return; // seen as it arrives
  if (Date.parse(call.start) > lastSeen()) unseenMissed.add(call.id);
  drawMissedBadge();
}

async function refreshMissed() {
  const since = lastSeen();
  const query = new URLSearchParams({ direction: "incoming", answered: "false", limit: "100" });
  try {
    const page = await getJson(`/api/calls?${query}`);
    unseenMissed = new Set(
      (page.calls || []).filter((c) => c.ending === "missed" && Date.parse(c.start) > since).map((c) => c.id));
    if (currentView() === "history" && !document.hidden) markSeen();
    drawMissedBadge();
  } catch (_) {
    // The badge waits for the next snapshot.
  }
}

// The history is on screen: what it shows now counts as seen. Its rows
// keep their highlight until the page is looked at again.
function markSeen() {
  localStorage.setItem(LAST_SEEN_KEY, String(serverNow()));
  unseenMissed.clear();
  drawMissedBadge();
}

// ---- The history ----------------------------------------------------------

let historyCursor = null; // the "before" of the page shown; null for the newest
const newerCursors = []; // the cursors of the pages shown before it, for "Newer"
let nextCursor = null;

function filterQuery() {
  const q = new URLSearchParams();
  for (const [name, id] of [["line", "f-line"], ["direction", "f-direction"], ["answered", "f-answered"],
    ["from", "f-from"], ["to", "f-to"], ["q", "f-q"]]) {
    const value = $(id).value.trim();
    if (value) q.set(name, value);
  }
  // "Missed" is about calls that came in: an outgoing call nobody took
  // is not one.
  if (q.get("answered") === "false" && !q.has("direction")) q.set("direction", "incoming");
  return q;
}

function fillLineFilter() {
  const select = $("f-line");
  const chosen = select.value;
  while (select.options.length > 1) select.remove(1);
  for (const line of [...lines.values()].sort((a, b) => a.line - b.line)) {
    const option = el("option", "", line.name ? `${lineTitle(line)} ${line.name}` : lineTitle(line));
    option.value = String(line.line);
    select.append(option);
  }
  select.value = chosen;
}

let historyRequest = 0;
async function loadHistory(before) {
  const query = filterQuery();
  $("csv").href = `/api/calls.csv${query.size ? "?" + query : ""}`;
  query.set("limit", String(PAGE_SIZE));
  if (before) query.set("before", before);
  const request = ++historyRequest;
  const error = $("history-error");
  try {
    const page = await getJson(`/api/calls?${query}`);
    if (request !== historyRequest) return; // a newer request is on its way
    error.hidden = true;
    historyCursor = before;
    nextCursor = page.next || null;
    drawCalls(page.calls || []);
    if (!document.hidden) markSeen();
  } catch (e) {
    if (request !== historyRequest) return;
    error.textContent = `The history cannot be read: ${e.message}`;
    error.hidden = false;
  }
  $("page-older").disabled = !nextCursor;
  $("page-newer").disabled = historyCursor === null;
}

function drawCalls(calls) {
  const body = $("calls");
  body.replaceChildren(...calls.map(callRow));
  $("history-empty").hidden = calls.length > 0;
}

function cell(label, text, className) {
  const td = el("td", className, text);
  td.dataset.label = label;
  return td;
}

function callRow(call) {
  const tr = el("tr", `call ${call.ending}`);
  tr.dataset.id = call.id;
  if (isUnseenMissed(call)) tr.classList.add("new-missed");
  if (call.blacklisted) tr.classList.add("blacklisted");
  const line = lines.get(call.line);
  tr.append(
    cell("Time", fmtTime(call.start), "time"),
    cell("Line", line && line.name ? `${call.label} ${line.name}` : call.label, "line-cell"),
    cell("Direction", call.direction === "outgoing" ? "Out" : "In", "direction"),
    cell("Number", call.number, "number"),
    cell("Name", call.name, "name"),
    cell("Rings", call.direction === "outgoing" ? "" : call.rings, "rings"),
    cell("Tones", call.tones, "tones"),
    cell("Talk", call.talk_seconds ? fmtDuration(call.talk_seconds) : "", "talk"),
    cell("Ending", ENDINGS[call.ending] || call.ending, "ending"),
    actionsCell(call));
  return tr;
}

function actionsCell(call) {
  const td = el("td", "actions");
  if (!call.number) return td; // nothing to name or list
  const button = (text, action) => {
    const b = el("button", action, text);
    b.type = "button";
    b.dataset.action = action;
    return b;
  };
  td.append(button("Name…", "name"), button("Block", "blacklist"), button("Allow", "whitelist"));
  return td;
}

function callOfRow(tr) {
  return tr ? { id: tr.dataset.id, number: tr.querySelector(".number").textContent,
    name: tr.querySelector(".name").textContent } : null;
}

async function onCallAction(event) {
  const b = event.target.closest("button[data-action]");
  if (!b) return;
  const call = callOfRow(b.closest("tr"));
  try {
    if (b.dataset.action === "name") {
      const name = await askName(call);
      if (name === null) return;
      await giveName(call, name);
      toast(`${call.number} is now named ${name}.`);
    } else {
      const list = b.dataset.action; // "blacklist" or "whitelist"
      try {
        await change("POST", `/api/${list}`, { entry: call.number, comment: "" });
        toast(`${call.number} is on the ${list}.`);
      } catch (e) {
        if (e.status !== 409) throw e;
        toast(`${call.number}: ${e.message}.`);
      }
    }
  } catch (e) {
    toast(e.message, true);
  }
}

// Names are NCID's aliases: a number that has one already gets it changed
// (as the server lists it), any other a new one, a name for the number.
async function giveName(call, name) {
  const known = await getJson("/api/names").then((a) => a.names || [], () => []);
  const alias = known.find((a) => a.number === call.number);
  if (alias) {
    await change("PUT", "/api/names", { number: alias.number, name: alias.name, type: alias.type, alias: name });
  } else {
    await change("POST", "/api/names", { number: call.number, name: call.name || "", type: "NOALIAS", alias: name });
  }
}

function askName(call) {
  const dialog = $("name-dialog");
  $("name-number").textContent = call.number;
  $("name-input").value = call.name || "";
  $("name-error").hidden = true;
  return new Promise((resolve) => {
    dialog.addEventListener("close", () => {
      const name = $("name-input").value.trim();
      resolve(dialog.returnValue === "save" && name ? name : null);
    }, { once: true });
    dialog.returnValue = "";
    dialog.showModal();
  });
}

// ---- Devices --------------------------------------------------------------

const devices = new Map(); // serial → Device

function setDevices(list) {
  devices.clear();
  for (const d of list) devices.set(d.serial, d);
  drawDevices();
}

function updateDevice(device) {
  devices.set(device.serial, device);
  drawDevices();
}

async function refreshDevices() {
  try {
    const answer = await getJson("/api/devices");
    setDevices(answer.devices || []);
    const c = answer.clients || {};
    $("clients").textContent = `NCID clients: ${c.ncid ?? 0} · relay kits: ${c.relay ?? 0}`;
  } catch (_) {
    // The stream's devices stay on screen.
  }
}

function labelsOf(device) {
  return (device.lines || []).map((n) => (lines.has(n) ? lineTitle(lines.get(n)) : String(n))).join(", ");
}

function drawDevices() {
  const rows = [...devices.values()].map((d) => {
    const tr = el("tr", `device ${d.state}`);
    tr.dataset.serial = d.serial;
    const state = d.state === "lost" ? `Lost since ${fmtTime(d.since)}` : "Present";
    tr.append(cell("Serial", d.serial, "serial"), cell("Model", d.model), cell("Firmware", d.firmware),
      cell("Lines", labelsOf(d)), cell("Port", d.port), cell("State", state, "state"));
    return tr;
  });
  $("device-rows").replaceChildren(...rows);
  $("devices-empty").hidden = rows.length > 0;
}

// ---- Views ----------------------------------------------------------------

const VIEWS = ["board", "history", "devices"];

function currentView() {
  const name = location.hash.slice(1);
  return VIEWS.includes(name) ? name : "board";
}

function showView() {
  const view = currentView();
  for (const name of VIEWS) {
    $(`view-${name}`).hidden = name !== view;
    $(`tab-${name}`).classList.toggle("active", name === view);
  }
  if (view === "history") {
    seenBefore = lastSeen();
    loadHistory(null);
    newerCursors.length = 0;
  } else if (view === "devices") {
    refreshDevices();
  }
}

function init() {
  window.addEventListener("hashchange", showView);
  $("filters").addEventListener("submit", (e) => {
    e.preventDefault();
    newerCursors.length = 0;
    loadHistory(null);
  });
  for (const id of ["f-line", "f-direction", "f-answered", "f-from", "f-to"]) {
    $(id).addEventListener("change", () => {
      newerCursors.length = 0;
      loadHistory(null);
    });
  }
  $("page-older").addEventListener("click", () => {
    if (!nextCursor) return;
    newerCursors.push(historyCursor);
    loadHistory(nextCursor);
  });
  $("page-newer").addEventListener("click", () => loadHistory(newerCursors.pop() ?? null));
  $("calls").addEventListener("click", onCallAction);
  document.addEventListener("visibilitychange", () => {
    if (!document.hidden && currentView() === "history") markSeen();
  });
  showView();
  connect();
}

init();
