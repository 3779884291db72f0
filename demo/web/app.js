// The app page: loads the sample matrix, wires the heatmap to the sidebar,
// and talks to the desktop shell (log out, quit).
"use strict";

(() => {
  const DATA_URL = "/data/furnace-line.json";
  const $ = (id) => document.getElementById(id);
  let heatmap = null;
  let matrix = null;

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

  function number(v) {
    return Number.isFinite(v) ? v.toLocaleString("en", { maximumFractionDigits: 1 }) : "–";
  }

  function withUnit(v) {
    return Number.isFinite(v) ? number(v) + (matrix.unit ? " " + matrix.unit : "") : "no value";
  }

  function checkShape(data) {
    const ok =
      data && Array.isArray(data.rows) && Array.isArray(data.columns) && Array.isArray(data.values) &&
      data.values.length === data.rows.length &&
      data.values.every((row) => Array.isArray(row) && row.length === data.columns.length);
    if (!ok) throw new Error("the matrix file is not a rows × columns table");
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
    $("readout-row-title").textContent = matrix.rowTitle || "Row";
    $("readout-column-title").textContent = matrix.columnTitle || "Column";

    $("status").hidden = true;
    $("figure").hidden = false;
    heatmap = new Heatmap({
      figure: $("figure"),
      cells: $("cells"),
      rowLabels: $("row-labels"),
      columnLabels: $("column-labels"),
      matrix,
      onHover: readout,
    });
    const { min, max } = heatmap.range;
    $("value-range").textContent = withUnit(min) + " to " + withUnit(max);
    applyScale();
    new ResizeObserver(zoomLevel).observe($("figure"));
  }

  function readout(cell) {
    const marker = $("legend-marker");
    if (!cell) {
      $("readout-row").textContent = "–";
      $("readout-column").textContent = "–";
      $("readout-value").textContent = "–";
      marker.hidden = true;
      return;
    }
    const v = matrix.values[cell.r][cell.c];
    $("readout-row").textContent = matrix.rows[cell.r];
    $("readout-column").textContent = matrix.columns[cell.c];
    $("readout-value").textContent = withUnit(v);
    const { min, max } = heatmap.range;
    marker.hidden = !Number.isFinite(v);
    if (Number.isFinite(v)) {
      marker.style.left = ((v - min) / (max > min ? max - min : 1)) * $("legend-bar").clientWidth + "px";
    }
  }

  function drawLegend(lut) {
    const bar = $("legend-bar");
    const ctx = bar.getContext("2d");
    for (let x = 0; x < bar.width; x++) {
      const i = 4 * Math.round((x / (bar.width - 1)) * 255);
      ctx.fillStyle = `rgb(${lut[i]}, ${lut[i + 1]}, ${lut[i + 2]})`;
      ctx.fillRect(x, 0, 1, bar.height);
    }
    const ticks = $("legend-ticks");
    ticks.textContent = "";
    if (!heatmap) return;
    const { min, max } = heatmap.range;
    for (let k = 0; k <= 4; k++) {
      const span = document.createElement("span");
      span.style.left = (k / 4) * 100 + "%";
      const v = min + ((max - min) * k) / 4;
      span.textContent = number(v) + (k === 4 && matrix.unit ? " " + matrix.unit : "");
      ticks.appendChild(span);
    }
  }

  function applyScale() {
    const lut = ColourScales.lookupTable($("scale").value);
    drawLegend(lut);
    if (heatmap) heatmap.setScale(lut);
    zoomLevel();
  }

  function zoomLevel() {
    if (!heatmap) return;
    const factor = heatmap.scale / heatmap.fitScale;
    $("zoom-level").textContent = factor < 1.005 ? "whole matrix" : "× " + factor.toFixed(1);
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
    $("scale").addEventListener("change", applyScale);
    $("zoom-in").addEventListener("click", () => heatmap && (heatmap.zoomCentre(1.5), zoomLevel()));
    $("zoom-out").addEventListener("click", () => heatmap && (heatmap.zoomCentre(1 / 1.5), zoomLevel()));
    $("zoom-reset").addEventListener("click", () => heatmap && (heatmap.reset(), zoomLevel()));
    $("cells").addEventListener("wheel", () => zoomLevel());
    document.addEventListener("keydown", (event) => {
      if (!heatmap || event.target instanceof HTMLSelectElement || event.ctrlKey || event.metaKey) return;
      if (event.key === "+" || event.key === "=") heatmap.zoomCentre(1.5);
      else if (event.key === "-") heatmap.zoomCentre(1 / 1.5);
      else if (event.key === "0") heatmap.reset();
      else return;
      zoomLevel();
    });
    $("export-csv").addEventListener("click", () => {
      if (heatmap) download(new Blob([heatmap.toCsv()], { type: "text/csv" }), baseName() + ".csv");
    });
    $("export-png").addEventListener("click", () => {
      if (heatmap) heatmap.toPng((blob) => blob && download(blob, baseName() + ".png"));
    });
    $("logout").addEventListener("click", async () => {
      if (!shell() || !confirm("Log out of Plexoradian?")) return;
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
    drawLegend(ColourScales.lookupTable($("scale").value));
  }

  wire();
  load();
})();
