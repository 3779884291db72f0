// The app page: loads the sample matrix, wires the heatmap to the sidebar,
// the tooltip and the line chart, keeps the view in the address, and talks to
// the desktop shell (log out, quit).
import { ColourScales, MISSING } from "./scales.js";
import { Heatmap } from "./heatmap.js";
import { sortedReadings, resolve, indexOf } from "./range.js";
import { readView, writeView } from "./viewstate.js";
import { drawLineChart } from "./chart.js";
import { exportPng } from "./export.js";

const DATA_URL = "/data/furnace-line.json";
const $ = (id) => document.getElementById(id);
let heatmap = null;
let matrix = null;
let sorted = null; // the readings, sorted: for the data's range and percentiles
let rangeRequest = { kind: "data" }; // what the user asked for
let range = { min: 0, max: 1 }; // what it came to
let clipShown = { low: 5, high: 95 }; // the percentiles last taken (the fields' start)
let chartOf = null; // { row } or { column } while the line chart shows
let missingCount = 0;
const initial = readView(location.hash, ColourScales.ids);

function status(text, isError) {
  const box = $("status");
  box.hidden = false;
  box.className = isError ? "status error" : "status";
  box.textContent = "";
  for (const line of [].concat(text)) {
    if (line instanceof Node) box.appendChild(line);
    else {
      const p = document.createElement("div");
      p.textContent = line;
      box.appendChild(p);
    }
  }
}

// 1st, 2nd, 3rd, 4th, 11th, 22nd, 2.5th
function ordinal(v) {
  const n = Math.abs(v) % 100;
  const suffix = !Number.isInteger(v) || (n >= 11 && n <= 13) ? "th" : ["th", "st", "nd", "rd"][n % 10] || "th";
  return number(v) + suffix;
}

function number(v) {
  return Number.isFinite(v) ? v.toLocaleString("en", { maximumFractionDigits: 1 }) : "–";
}

function withUnit(v) {
  return Number.isFinite(v) ? number(v) + (matrix.unit ? " " + matrix.unit : "") : "no reading";
}

// "Temperature (°C)": what the colours stand for, with the unit.
function valueTitle() {
  const name = matrix.valueTitle || "Value";
  return matrix.unit ? name + " (" + matrix.unit + ")" : name;
}

function checkShape(data) {
  const ok =
    data && Array.isArray(data.rows) && Array.isArray(data.columns) && Array.isArray(data.values) &&
    data.values.length === data.rows.length &&
    data.values.every((row) => Array.isArray(row) && row.length === data.columns.length) &&
    data.values.every((row) => row.every((v) => v === null || typeof v === "number"));
  if (!ok) throw new Error("the matrix file is not a rows × columns table of numbers (null where missing)");
  return data;
}

async function load() {
  let response;
  try {
    response = await fetch(DATA_URL, { cache: "no-store" });
  } catch (error) {
    status(["The matrix could not be loaded.", String(error.message || error)], true);
    return;
  }
  if (response.status === 401) {
    // The server no longer takes the credentials the shell holds (it was
    // restarted, typically): the login page says what to do.
    const again = document.createElement("button");
    again.textContent = "Sign in again";
    again.addEventListener("click", () => location.reload());
    status(["Your session has ended.", again], true);
    return;
  }
  if (!response.ok) {
    status(["The matrix could not be loaded.", "The server answered " + response.status + "."], true);
    return;
  }
  try {
    matrix = checkShape(await response.json());
  } catch (error) {
    status(["The matrix could not be read.", String(error.message || error)], true);
    return;
  }
  show();
}

function show() {
  document.title = "Plexoradian · " + (matrix.title || "Matrix");
  $("dataset-title").textContent = matrix.title || "Matrix";
  $("dataset-description").textContent = matrix.description || "";
  $("rows-title").textContent = (matrix.rowTitle || "Row") + "s";
  $("columns-title").textContent = (matrix.columnTitle || "Column") + "s";
  $("rows-count").textContent = matrix.rows.length.toLocaleString("en");
  $("columns-count").textContent = matrix.columns.length.toLocaleString("en");
  for (const unit of document.querySelectorAll(".unit-text")) unit.textContent = matrix.unit ? "(" + matrix.unit + ")" : "";
  sorted = sortedReadings(matrix.values);
  missingCount = matrix.rows.length * matrix.columns.length - sorted.length;
  $("value-range").textContent = sorted.length ? withUnit(sorted[0]) + " to " + withUnit(sorted[sorted.length - 1]) : "no readings";
  $("legend-missing").hidden = missingCount === 0;
  $("legend-missing-text").textContent = "No reading (" + missingCount.toLocaleString("en") + " cells)";

  $("status").hidden = true;
  $("figure").hidden = false;
  heatmap = new Heatmap({
    figure: $("figure"),
    cells: $("cells"),
    rowLabels: $("row-labels"),
    columnLabels: $("column-labels"),
    matrix,
    onHover: readout,
    onView: viewChanged,
    onLabel: showChart,
  });
  if (initial.range && resolve(initial.range, sorted)) rangeRequest = initial.range;
  applyRange();
  if (initial.zoom) heatmap.view = initial.zoom;
  new ResizeObserver(() => chartOf && drawChart()).observe($("chart-panel"));
}

// The cell under the pointer: its value in the tooltip, its place on the legend.
function readout(cell, pointer) {
  const marker = $("legend-marker");
  const tip = $("tooltip");
  if (!cell) {
    marker.hidden = true;
    tip.hidden = true;
    return;
  }
  const v = matrix.values[cell.r][cell.c];
  marker.hidden = !Number.isFinite(v);
  if (Number.isFinite(v)) marker.style.left = (indexOf(v, range) / 255) * $("legend-bar").clientWidth + "px";
  if (pointer) tooltip(cell, v, pointer);
}

// Beside the pointer, below and to the right of it, or on the other side
// where the figure ends: never under the pointer, always whole.
function tooltip(cell, v, pointer) {
  const tip = $("tooltip");
  const clipped = Number.isFinite(v) && (v < range.min ? " (below the range)" : v > range.max ? " (above the range)" : "");
  tip.textContent = "";
  const value = document.createElement("strong");
  value.textContent = withUnit(v) + (clipped || "");
  const where = document.createElement("div");
  where.textContent = (matrix.rowTitle || "Row") + " " + matrix.rows[cell.r] + " · " + matrix.columns[cell.c];
  tip.append(value, where);
  tip.hidden = false;
  const figure = $("figure");
  const x = heatmap.rowGutter + pointer.x, y = heatmap.columnGutter + pointer.y;
  const w = tip.offsetWidth, h = tip.offsetHeight;
  const left = x + 16 + w <= figure.clientWidth ? x + 16 : x - 16 - w;
  const top = y + 18 + h <= figure.clientHeight ? y + 18 : y - 18 - h;
  tip.style.left = Math.max(0, left) + "px";
  tip.style.top = Math.max(0, top) + "px";
}

function drawLegend(lut) {
  const bar = $("legend-bar");
  const ctx = bar.getContext("2d");
  for (let x = 0; x < bar.width; x++) {
    const i = 4 * Math.round((x / (bar.width - 1)) * 255);
    ctx.fillStyle = `rgb(${lut[i]}, ${lut[i + 1]}, ${lut[i + 2]})`;
    ctx.fillRect(x, 0, 1, bar.height);
  }
  $("legend-missing").querySelector(".swatch").style.background = MISSING.css;
  const ticks = $("legend-ticks");
  ticks.textContent = "";
  if (!heatmap) return;
  // The ends say when readings lie past them: those cells are clipped.
  const below = sorted.length && sorted[0] < range.min, above = sorted.length && sorted[sorted.length - 1] > range.max;
  // Three ticks: with the ends' "≤ 35.9" and "≥ 89.9 °C" five would touch.
  for (let k = 0; k <= 2; k++) {
    const span = document.createElement("span");
    span.style.left = (k / 2) * 100 + "%";
    const v = range.min + ((range.max - range.min) * k) / 2;
    const prefix = k === 0 && below ? "≤ " : k === 2 && above ? "≥ " : "";
    span.textContent = prefix + number(v) + (k === 2 && matrix.unit ? " " + matrix.unit : "");
    ticks.appendChild(span);
  }
}

function lookupTable() {
  return ColourScales.lookupTable($("scale").value);
}

function applyScale() {
  const lut = lookupTable();
  drawLegend(lut);
  if (heatmap) heatmap.setScale(lut, range);
  viewChanged();
}

// The range's ends as the fields show them.
function roundEnd(v) {
  return String(Math.round(v * 10) / 10);
}

// The fields show what the picture uses: after a refusal too, so that what
// is read off them is never a range that isn't drawn.
function showRangeFields() {
  $("range-min").value = roundEnd(range.min);
  $("range-max").value = roundEnd(range.max);
  $("clip-low").value = String(clipShown.low);
  $("clip-high").value = String(clipShown.high);
}

// Why a request was refused, with what was asked (the fields no longer
// show it) and what the colours still stand for.
function refusal(request) {
  const still = " The colours still run from " + withUnit(range.min) + " to " + withUnit(range.max) + ".";
  if (request.kind === "percentiles") {
    return "Not applied: percentiles " + number(request.low) + " to " + number(request.high) +
      "; they must go from low to high, within 0 to 100." + still;
  }
  const end = (v, fallback) => (Number.isFinite(v) ? v : fallback);
  return "Not applied: a minimum of " + number(end(request.min, sorted[0])) + " is not below the maximum of " +
    withUnit(end(request.max, sorted[sorted.length - 1])) + "." + still;
}

// Resolves what was asked against the data and redraws; a request that
// can't be met (minimum not below maximum, percentiles out of order) is
// refused with a word why, and the picture and the fields stay as they were.
function applyRange(request = rangeRequest) {
  const resolved = resolve(request, sorted);
  const note = $("range-note");
  if (!resolved) {
    note.textContent = refusal(request);
    note.classList.add("refused");
    showRangeFields();
    return;
  }
  note.textContent = request.kind === "percentiles"
    ? "Clipped at the " + ordinal(request.low) + "–" + ordinal(request.high) + " percentiles."
    : request.kind === "values" ? "Beyond the range: its ends' colours." : "";
  note.classList.remove("refused");
  rangeRequest = request;
  range = resolved;
  if (request.kind === "percentiles") clipShown = { low: request.low, high: request.high };
  showRangeFields();
  applyScale();
  if (chartOf) drawChart();
}

function rangeFromFields() {
  const read = (id) => ($(id).value.trim() === "" ? NaN : Number($(id).value));
  // Fields as the range left them (a field left after a refusal put them
  // back): nothing was asked.
  if ($("range-min").value === roundEnd(range.min) && $("range-max").value === roundEnd(range.max)) return;
  applyRange({ kind: "values", min: read("range-min"), max: read("range-max") });
}

function zoomLevel() {
  if (!heatmap) return;
  const factor = heatmap.scale / heatmap.fitScale;
  $("zoom-level").textContent = factor < 1.005 ? "whole" : "× " + factor.toFixed(1);
}

// Every change of the view goes into the address: at once, and while
// changes come fast (a pan, the wheel) at most every 100 ms and once more
// after the last, as Chromium ignores replaceState called hundreds of times
// in a few seconds. replaceState, so the Back button isn't filled with
// every wheel notch.
let pendingView = 0;
let lastWrite = 0;
function viewChanged() {
  zoomLevel();
  if (!heatmap || pendingView) return;
  const wait = lastWrite + 100 - performance.now();
  if (wait <= 0) writeAddress();
  else pendingView = setTimeout(writeAddress, wait);
}

function writeAddress() {
  pendingView = 0;
  lastWrite = performance.now();
  const hash = writeView({
    scale: $("scale").value,
    range: rangeRequest.kind === "data" ? null : rangeRequest,
    zoom: heatmap.fitted ? null : heatmap.view,
  });
  if (hash !== location.hash) history.replaceState(null, "", location.pathname + location.search + hash);
}

function showChart(which) {
  chartOf = which;
  const panel = $("chart-panel");
  if (panel.hidden) {
    panel.hidden = false;
    $("figure").classList.add("with-chart");
  }
  drawChart();
}

function drawChart() {
  const byRow = chartOf.row !== undefined;
  const series = byRow
    ? {
      title: (matrix.rowTitle || "Row") + " " + matrix.rows[chartOf.row] + " over time",
      xTitle: matrix.columnAxis || matrix.columnTitle || "Column",
      labels: matrix.columns,
      values: matrix.values[chartOf.row],
      tickEvery: 24,
    }
    : {
      title: matrix.columns[chartOf.column] + " across the " + ((matrix.rowTitle || "row").toLowerCase() + "s"),
      xTitle: matrix.rowAxis || matrix.rowTitle || "Row",
      labels: matrix.rows,
      values: matrix.values.map((row) => row[chartOf.column]),
      tickEvery: 20,
    };
  series.yTitle = valueTitle();
  series.range = range;
  drawLineChart($("chart"), series);
}

function closeChart() {
  chartOf = null;
  $("chart-panel").hidden = true;
  $("figure").classList.remove("with-chart");
}

function download(blob, name) {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

function baseName() {
  return (matrix && matrix.title ? matrix.title : "matrix").toLowerCase().replace(/[^a-z0-9]+/g, "-") + "-view";
}

function exportView() {
  const { r0, r1, c0, c1 } = heatmap.visible();
  const rowName = (matrix.rowTitle || "Row") + "s";
  const columnName = (matrix.columnTitle || "Column") + "s";
  const clip = rangeRequest.kind === "percentiles"
    ? ", clipped at the " + ordinal(rangeRequest.low) + " and " + ordinal(rangeRequest.high) + " percentiles"
    : "";
  exportPng(heatmap.picture(), {
    title: matrix.title || "Matrix",
    subtitle: `${rowName} ${matrix.rows[r0]} to ${matrix.rows[r1 - 1]}, ${columnName.toLowerCase()} ` +
      `${matrix.columns[c0]} to ${matrix.columns[c1 - 1]}; colours ${withUnit(range.min)} to ${withUnit(range.max)}${clip}`,
    valueTitle: valueTitle(),
    lut: lookupTable(),
    range,
    below: sorted.length > 0 && sorted[0] < range.min,
    above: sorted.length > 0 && sorted[sorted.length - 1] > range.max,
    missing: missingCount,
  }, (blob) => blob && download(blob, baseName() + ".png"));
}

function shell() {
  // The shell binds these into the page; in a plain browser they are missing.
  return typeof globalThis.table === "object" && typeof globalThis.hideMainWindow === "function";
}

function wire() {
  for (const id of ColourScales.ids) {
    const option = document.createElement("option");
    option.value = id;
    option.textContent = ColourScales.names[id];
    $("scale").appendChild(option);
  }
  if (initial.scale) $("scale").value = initial.scale;
  $("scale").addEventListener("change", applyScale);
  // A typed end applies when the field is left or Return is pressed.
  for (const id of ["range-min", "range-max"]) {
    $(id).addEventListener("change", () => heatmap && rangeFromFields());
    $(id).addEventListener("keydown", (event) => event.key === "Enter" && heatmap && rangeFromFields());
  }
  const clip = () => heatmap && applyRange({ kind: "percentiles", low: Number($("clip-low").value), high: Number($("clip-high").value) });
  $("clip").addEventListener("click", clip);
  for (const id of ["clip-low", "clip-high"]) {
    $(id).addEventListener("keydown", (event) => event.key === "Enter" && clip());
  }
  $("range-reset").addEventListener("click", () => heatmap && applyRange({ kind: "data" }));
  $("zoom-in").addEventListener("click", () => heatmap && heatmap.zoomCentre(1.5));
  $("zoom-out").addEventListener("click", () => heatmap && heatmap.zoomCentre(1 / 1.5));
  $("zoom-reset").addEventListener("click", () => heatmap && heatmap.reset());
  $("box-zoom").addEventListener("click", () => {
    if (!heatmap) return;
    heatmap.boxMode = !heatmap.boxMode;
    $("box-zoom").setAttribute("aria-pressed", String(heatmap.boxMode));
    $("cells").classList.toggle("box-mode", heatmap.boxMode);
  });
  $("chart-close").addEventListener("click", closeChart);
  document.addEventListener("keydown", (event) => {
    // Keys typed into a field or a list are the field's, not the zoom's.
    const t = event.target;
    if (!heatmap || $("logout-dialog").open || t instanceof HTMLSelectElement || t instanceof HTMLInputElement || event.ctrlKey || event.metaKey) return;
    if (event.key === "+" || event.key === "=") heatmap.zoomCentre(1.5);
    else if (event.key === "-") heatmap.zoomCentre(1 / 1.5);
    else if (event.key === "0") heatmap.reset();
    else if (event.key === "Escape" && chartOf) closeChart();
  });
  $("export-csv").addEventListener("click", () => {
    if (heatmap) download(new Blob([heatmap.toCsv()], { type: "text/csv" }), baseName() + ".csv");
  });
  $("export-png").addEventListener("click", () => heatmap && exportView());
  // Asked in the page's own dialog: Return takes its focused button (Log
  // out), Escape or Cancel leave the page as it was, the focus back on the
  // button that asked.
  const ask = $("logout-dialog");
  $("logout").addEventListener("click", () => {
    if (!shell() || ask.open) return;
    ask.returnValue = "";
    ask.showModal();
    $("logout-confirm").focus();
  });
  ask.addEventListener("close", async () => {
    if (ask.returnValue !== "logout") {
      $("logout").focus();
      return;
    }
    // Empty credentials make every later request fail the server's check,
    // so the next load is the login page ("signed out"), not this one.
    await globalThis.table.consume("", "");
    globalThis.hideMainWindow();
    location.reload();
  });
  // In a window of its own beside the heatmap, so both can be read at once.
  $("about").addEventListener("click", () => {
    window.open("help.html", "help", "left=100,top=100,width=500,height=350");
  });
  $("quit").addEventListener("click", () => {
    if (typeof globalThis.shutDown === "function") globalThis.shutDown();
  });
  drawLegend(lookupTable());
}

wire();
load();
