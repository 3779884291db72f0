// The heatmap: the matrix drawn one cell per pixel into an off-screen image,
// then scaled onto the visible canvas, so zooming and panning only redraw
// one image. Row and column labels, with the axes' titles, live on canvases
// of their own beside it.
import { MISSING } from "./scales.js";
import { indexOf } from "./range.js";

const LABEL_FONT = "11px system-ui, 'Liberation Sans', 'DejaVu Sans', sans-serif";
const TITLE_FONT = "600 12px system-ui, 'Liberation Sans', 'DejaVu Sans', sans-serif";
const LABEL_PITCH = 14; // CSS pixels from one label to the next at least: 11px text never touches

export class Heatmap {
  static MAX_CELL = 48; // CSS pixels per cell at the deepest zoom
  static BLEED = 10; // label canvases reach this far past the cells, so the first label isn't cut

  constructor({ figure, cells, rowLabels, columnLabels, matrix, onHover, onView, onLabel }) {
    this.figure = figure;
    this.cells = cells;
    this.rowLabels = rowLabels;
    this.columnLabels = columnLabels;
    this.matrix = matrix;
    this.onHover = onHover;
    this.onView = onView || (() => {});
    this.onLabel = onLabel || (() => {});
    this.boxMode = false; // a plain drag draws a box to zoom to (else only with Shift)
    this.box = null;
    this.pointer = null;
    this.rows = matrix.rows.length;
    this.cols = matrix.columns.length;
    this.image = document.createElement("canvas");
    this.image.width = this.cols;
    this.image.height = this.rows;
    this.hover = null;
    this.fitted = true;
    this.scale = 1;
    this.ox = 0;
    this.oy = 0;
    this.range = Heatmap.rangeOf(matrix.values);
    this.listen();
    new ResizeObserver(() => this.resize()).observe(figure);
    this.resize();
  }

  static rangeOf(values) {
    let min = Infinity, max = -Infinity;
    for (const row of values) {
      for (const v of row) {
        if (Number.isFinite(v)) {
          if (v < min) min = v;
          if (v > max) max = v;
        }
      }
    }
    return { min, max };
  }

  // Colours every cell from the scale's table over the colour range (values
  // outside it take the nearer end's colour); cells without a reading take
  // the missing colour.
  setScale(table, range) {
    const pixels = new ImageData(this.cols, this.rows);
    const out = pixels.data;
    let at = 0;
    for (const row of this.matrix.values) {
      for (const v of row) {
        if (Number.isFinite(v)) {
          const i = 4 * indexOf(v, range);
          out[at] = table[i];
          out[at + 1] = table[i + 1];
          out[at + 2] = table[i + 2];
        } else {
          [out[at], out[at + 1], out[at + 2]] = MISSING.rgb;
        }
        out[at + 3] = 255;
        at += 4;
      }
    }
    this.image.getContext("2d").putImageData(pixels, 0, 0);
    this.draw();
  }

  // Canvas sizes follow the figure; the backing store is in device pixels so
  // labels stay sharp.
  resize() {
    const rowGutter = parseFloat(getComputedStyle(this.figure).getPropertyValue("--row-gutter")) || 84;
    const columnGutter = parseFloat(getComputedStyle(this.figure).getPropertyValue("--column-gutter")) || 104;
    const width = Math.max(1, this.figure.clientWidth - rowGutter);
    const height = Math.max(1, this.figure.clientHeight - columnGutter);
    // Zoomed in, the same cells stay in the middle at the same zoom over the
    // fit (as the address keeps it): the view doesn't wander as the window
    // or the line chart below it changes the size.
    const kept = !this.fitted && this.width ? this.view : null;
    this.width = width;
    this.height = height;
    const dpr = window.devicePixelRatio || 1;
    const size = (canvas, w, h) => {
      canvas.style.width = w + "px";
      canvas.style.height = h + "px";
      canvas.width = Math.round(w * dpr);
      canvas.height = Math.round(h * dpr);
    };
    size(this.cells, width, height);
    const bleed = Heatmap.BLEED;
    size(this.rowLabels, rowGutter, height + bleed);
    size(this.columnLabels, width + bleed, columnGutter);
    this.rowLabels.style.top = columnGutter - bleed + "px";
    this.columnLabels.style.left = rowGutter - bleed + "px";
    this.rowGutter = rowGutter;
    this.columnGutter = columnGutter;
    if (this.fitted) this.fit();
    else if (kept) {
      this.view = kept;
      return;
    } else this.clamp();
    this.draw();
    this.onView();
    this.pointAgain();
  }

  get fitScale() {
    return Math.min(this.width / this.cols, this.height / this.rows);
  }

  fit() {
    this.fitted = true;
    this.scale = this.fitScale;
    this.ox = 0;
    this.oy = 0;
  }

  // Keeps the matrix covering the canvas where it can, and at the top left
  // where it is smaller than the canvas.
  clamp() {
    this.scale = Math.min(Math.max(this.scale, this.fitScale), Math.max(Heatmap.MAX_CELL, this.fitScale));
    const w = this.cols * this.scale, h = this.rows * this.scale;
    this.ox = w <= this.width ? 0 : Math.min(0, Math.max(this.width - w, this.ox));
    this.oy = h <= this.height ? 0 : Math.min(0, Math.max(this.height - h, this.oy));
  }

  // Zooms by factor keeping the point (x, y) of the canvas where it is.
  zoomAt(x, y, factor) {
    const old = this.scale;
    this.scale = old * factor;
    this.clamp();
    const applied = this.scale / old;
    this.ox = x - (x - this.ox) * applied;
    this.oy = y - (y - this.oy) * applied;
    this.clamp();
    this.fitted = this.scale <= this.fitScale + 1e-9;
    this.draw();
    this.onView();
    this.pointAgain();
  }

  zoomCentre(factor) {
    this.zoomAt(this.width / 2, this.height / 2, factor);
  }

  reset() {
    this.fit();
    this.draw();
    this.onView();
    this.pointAgain();
  }

  // The zoom as a factor over the whole-matrix fit and the cell (column,
  // row, fractional) at the middle of the canvas: independent of the
  // window's size, so it comes back the same in another window.
  get view() {
    return {
      factor: this.scale / this.fitScale,
      column: (this.width / 2 - this.ox) / this.scale,
      row: (this.height / 2 - this.oy) / this.scale,
    };
  }

  set view({ factor, column, row }) {
    this.scale = this.fitScale * factor;
    this.clamp();
    this.ox = this.width / 2 - column * this.scale;
    this.oy = this.height / 2 - row * this.scale;
    this.clamp();
    this.fitted = this.scale <= this.fitScale + 1e-9;
    this.draw();
    this.onView();
    this.pointAgain();
  }

  // Zooms so the box (canvas pixels, any two corners) fills the canvas as
  // far as square cells allow, its middle in the middle.
  zoomToBox(x0, y0, x1, y1) {
    const s = this.scale;
    const left = (Math.min(x0, x1) - this.ox) / s, right = (Math.max(x0, x1) - this.ox) / s;
    const top = (Math.min(y0, y1) - this.oy) / s, bottom = (Math.max(y0, y1) - this.oy) / s;
    const factor = Math.min(this.width / (right - left), this.height / (bottom - top)) / this.fitScale;
    this.view = { factor, column: (left + right) / 2, row: (top + bottom) / 2 };
  }

  // The cells on screen, as half-open ranges.
  visible() {
    const s = this.scale;
    return {
      r0: Math.max(0, Math.floor(-this.oy / s)),
      r1: Math.min(this.rows, Math.ceil((this.height - this.oy) / s)),
      c0: Math.max(0, Math.floor(-this.ox / s)),
      c1: Math.min(this.cols, Math.ceil((this.width - this.ox) / s)),
    };
  }

  cellAt(x, y) {
    const c = Math.floor((x - this.ox) / this.scale);
    const r = Math.floor((y - this.oy) / this.scale);
    return r >= 0 && r < this.rows && c >= 0 && c < this.cols ? { r, c } : null;
  }

  draw() {
    if (!this.width) return;
    const dpr = window.devicePixelRatio || 1;
    const s = this.scale;
    const ctx = this.cells.getContext("2d");
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, this.width, this.height);
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(this.image, this.ox, this.oy, this.cols * s, this.rows * s);
    if (this.hover) {
      const x = this.ox + this.hover.c * s, y = this.oy + this.hover.r * s;
      const size = Math.max(s, 4);
      ctx.lineWidth = 2;
      ctx.strokeStyle = "#ffffff";
      ctx.strokeRect(x - 1, y - 1, size + 2, size + 2);
      ctx.lineWidth = 1;
      ctx.strokeStyle = "#0f172a";
      ctx.strokeRect(x - 2.5, y - 2.5, size + 5, size + 5);
    }
    if (this.box) {
      const { x0, y0, x1, y1 } = this.box;
      ctx.fillStyle = "rgba(255, 255, 255, 0.25)";
      ctx.fillRect(Math.min(x0, x1), Math.min(y0, y1), Math.abs(x1 - x0), Math.abs(y1 - y0));
      ctx.lineWidth = 1;
      ctx.setLineDash([4, 3]);
      ctx.strokeStyle = "#0f172a";
      ctx.strokeRect(Math.min(x0, x1) + 0.5, Math.min(y0, y1) + 0.5, Math.abs(x1 - x0), Math.abs(y1 - y0));
      ctx.setLineDash([]);
    }
    this.drawLabels(dpr);
  }

  // Labels at least LABEL_PITCH apart: every step-th, on multiples of step so
  // they don't jump while panning. The hovered cell's labels are drawn
  // highlighted, and their regular neighbours too close to them are left out,
  // so the highlighted one never lies over another.
  labelIndices(first, end, hovered) {
    const step = Math.max(1, Math.ceil(LABEL_PITCH / this.scale));
    const clearance = Math.ceil(LABEL_PITCH / this.scale);
    const out = [];
    for (let i = Math.ceil(first / step) * step; i < end; i += step) {
      if (hovered === null || Math.abs(i - hovered) >= clearance) out.push(i);
    }
    return out;
  }

  drawLabels(dpr) {
    const s = this.scale;
    const { r0, r1, c0, c1 } = this.visible();
    const hoverRow = this.hover ? this.hover.r : null;
    const hoverColumn = this.hover ? this.hover.c : null;
    const bleed = Heatmap.BLEED;
    const titleOf = (axis, fallback) => this.matrix[axis] || this.matrix[fallback] || "";

    const rows = this.rowLabels.getContext("2d");
    rows.setTransform(dpr, 0, 0, dpr, 0, bleed * dpr);
    rows.clearRect(0, -bleed, this.rowGutter, this.height + bleed);
    rows.textAlign = "right";
    rows.textBaseline = "middle";
    const rowLabel = (r, strong) => {
      const y = this.oy + (r + 0.5) * s;
      rows.font = strong ? "600 " + LABEL_FONT : LABEL_FONT;
      rows.fillStyle = strong ? "#0f172a" : "#64748b";
      rows.fillText(this.matrix.rows[r], this.rowGutter - 8, y);
    };
    for (const r of this.labelIndices(r0, r1, hoverRow)) rowLabel(r, false);
    if (hoverRow !== null) rowLabel(hoverRow, true);
    // The axis title, turned along the axis, centred on the visible cells.
    rows.save();
    rows.translate(12, Math.min(this.height, this.rows * s + this.oy) / 2);
    rows.rotate(-Math.PI / 2);
    rows.font = TITLE_FONT;
    rows.textAlign = "center";
    rows.fillStyle = "#334155";
    rows.fillText(titleOf("rowAxis", "rowTitle"), 0, 0);
    rows.restore();

    const cols = this.columnLabels.getContext("2d");
    cols.setTransform(dpr, 0, 0, dpr, bleed * dpr, 0);
    cols.clearRect(-bleed, 0, this.width + bleed, this.columnGutter);
    cols.textAlign = "left";
    cols.textBaseline = "middle";
    const columnLabel = (c, strong) => {
      cols.save();
      cols.translate(this.ox + (c + 0.5) * s, this.columnGutter - 8);
      cols.rotate(-Math.PI / 2);
      cols.font = strong ? "600 " + LABEL_FONT : LABEL_FONT;
      cols.fillStyle = strong ? "#0f172a" : "#64748b";
      cols.fillText(this.matrix.columns[c], 0, 0);
      cols.restore();
    };
    for (const c of this.labelIndices(c0, c1, hoverColumn)) columnLabel(c, false);
    if (hoverColumn !== null) columnLabel(hoverColumn, true);
    cols.font = TITLE_FONT;
    cols.textAlign = "center";
    cols.fillStyle = "#334155";
    cols.fillText(titleOf("columnAxis", "columnTitle"), Math.min(this.width, this.cols * s + this.ox) / 2, 12);
  }

  // After a zoom the pointer lies over another cell without moving: the
  // highlight and the tooltip follow it.
  pointAgain() {
    if (this.pointer) this.setHover(this.cellAt(this.pointer.x, this.pointer.y));
  }

  setHover(cell) {
    const same = (a, b) => (a && b ? a.r === b.r && a.c === b.c : a === b);
    if (!same(cell, this.hover)) {
      this.hover = cell;
      this.draw();
    }
    this.onHover(cell, this.pointer);
  }

  // The row (or column) whose label lies under a point of its label canvas.
  labelAt(canvas, event) {
    const box = canvas.getBoundingClientRect();
    const bleed = Heatmap.BLEED;
    if (canvas === this.rowLabels) {
      const r = Math.floor((event.clientY - box.top - bleed - this.oy) / this.scale);
      return r >= 0 && r < this.rows && event.clientY - box.top >= bleed ? { row: r } : null;
    }
    const c = Math.floor((event.clientX - box.left - bleed - this.ox) / this.scale);
    return c >= 0 && c < this.cols && event.clientX - box.left >= bleed ? { column: c } : null;
  }

  listen() {
    const canvas = this.cells;
    const local = (event) => {
      const box = canvas.getBoundingClientRect();
      return { x: event.clientX - box.left, y: event.clientY - box.top };
    };
    let drag = null;
    canvas.addEventListener("wheel", (event) => {
      event.preventDefault();
      const { x, y } = local(event);
      this.zoomAt(x, y, Math.exp(-event.deltaY * 0.0015));
    }, { passive: false });
    canvas.addEventListener("pointerdown", (event) => {
      if (event.button !== 0) return;
      canvas.setPointerCapture(event.pointerId);
      const { x, y } = local(event);
      if (event.shiftKey || this.boxMode) {
        this.box = { x0: x, y0: y, x1: x, y1: y };
        drag = null;
      } else {
        drag = { x: event.clientX, y: event.clientY, ox: this.ox, oy: this.oy };
        canvas.classList.add("dragging");
      }
    });
    canvas.addEventListener("pointermove", (event) => {
      const { x, y } = local(event);
      this.pointer = { x, y };
      if (this.box) {
        this.box.x1 = Math.min(Math.max(x, 0), this.width);
        this.box.y1 = Math.min(Math.max(y, 0), this.height);
        this.draw();
      } else if (drag) {
        this.ox = drag.ox + event.clientX - drag.x;
        this.oy = drag.oy + event.clientY - drag.y;
        this.clamp();
        this.draw();
        this.onView();
      }
      this.setHover(this.cellAt(x, y));
    });
    const endDrag = () => {
      drag = null;
      canvas.classList.remove("dragging");
      const box = this.box;
      this.box = null;
      // A box of a few pixels is a slip of the hand, not a choice.
      if (box && Math.abs(box.x1 - box.x0) >= 4 && Math.abs(box.y1 - box.y0) >= 4) {
        this.zoomToBox(box.x0, box.y0, box.x1, box.y1);
      } else if (box) {
        this.draw();
      }
    };
    canvas.addEventListener("pointerup", endDrag);
    canvas.addEventListener("pointercancel", endDrag);
    canvas.addEventListener("pointerleave", () => {
      if (drag || this.box) return;
      this.pointer = null;
      this.setHover(null);
    });
    for (const labels of [this.rowLabels, this.columnLabels]) {
      labels.addEventListener("click", (event) => {
        const hit = this.labelAt(labels, event);
        if (hit) this.onLabel(hit);
      });
      labels.addEventListener("pointermove", (event) => {
        labels.style.cursor = this.labelAt(labels, event) ? "pointer" : "default";
      });
    }
  }

  // The visible cells as CSV: a header of column labels, then one line per row.
  toCsv() {
    const { r0, r1, c0, c1 } = this.visible();
    const field = (text) => (/[",\n\r]/.test(text) ? '"' + String(text).replace(/"/g, '""') + '"' : String(text));
    const lines = [[this.matrix.rowTitle || "", ...this.matrix.columns.slice(c0, c1)].map(field).join(",")];
    for (let r = r0; r < r1; r++) {
      const values = this.matrix.values[r].slice(c0, c1).map((v) => (Number.isFinite(v) ? String(v) : ""));
      lines.push([field(this.matrix.rows[r]), ...values].join(","));
    }
    return lines.join("\r\n") + "\r\n";
  }

  // The picture as on screen, labels and axis titles included, for an
  // export to put a title and a colour bar around.
  picture() {
    const dpr = window.devicePixelRatio || 1;
    const out = document.createElement("canvas");
    // As far as cells are drawn: a matrix smaller than the canvas leaves no
    // empty panel in the picture.
    const width = Math.min(this.width, this.ox + this.cols * this.scale);
    const height = Math.min(this.height, this.oy + this.rows * this.scale);
    out.width = Math.round((this.rowGutter + width) * dpr);
    out.height = Math.round((this.columnGutter + height) * dpr);
    const ctx = out.getContext("2d");
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(0, 0, out.width, out.height);
    const bleed = Heatmap.BLEED;
    ctx.drawImage(this.columnLabels, Math.round((this.rowGutter - bleed) * dpr), 0);
    ctx.drawImage(this.rowLabels, 0, Math.round((this.columnGutter - bleed) * dpr));
    ctx.drawImage(this.cells, Math.round(this.rowGutter * dpr), Math.round(this.columnGutter * dpr));
    return { canvas: out, dpr };
  }
}
