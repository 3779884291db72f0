// One sensor over time, or one hour across the sensors: a line chart of a
// row or a column of the matrix. Missing readings break the line and are
// marked along the foot of the plot in the heatmap's missing colour; the
// colour range's ends are drawn as dashed lines, so what the heatmap clips
// shows.
import { MISSING } from "./scales.js";
import { niceTicks } from "./range.js";

const FONT = "11px system-ui, 'Liberation Sans', 'DejaVu Sans', sans-serif";
const TITLE_FONT = "600 12px system-ui, 'Liberation Sans', 'DejaVu Sans', sans-serif";
const LINE = "#0f766e";

// series: { title, xTitle, yTitle, labels: [...], values: [...], range: {min, max},
//           tickEvery: n (a label every n points) }
export function drawLineChart(canvas, series) {
  const dpr = window.devicePixelRatio || 1;
  const width = canvas.clientWidth, height = canvas.clientHeight;
  canvas.width = Math.round(width * dpr);
  canvas.height = Math.round(height * dpr);
  const ctx = canvas.getContext("2d");
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, width, height);
  const plot = { left: 64, top: 30, right: width - 16, bottom: height - 46 };
  const n = series.values.length;
  const finite = series.values.filter(Number.isFinite);
  let low = Math.min(...finite, series.range.min), high = Math.max(...finite, series.range.max);
  if (!finite.length) (low = series.range.min), (high = series.range.max);
  const pad = (high - low) * 0.05 || 1;
  low -= pad;
  high += pad;
  const x = (i) => plot.left + ((i + 0.5) / n) * (plot.right - plot.left);
  const y = (v) => plot.bottom - ((v - low) / (high - low)) * (plot.bottom - plot.top);

  ctx.font = TITLE_FONT;
  ctx.fillStyle = "#0f172a";
  ctx.textAlign = "left";
  ctx.textBaseline = "middle";
  ctx.fillText(series.title, plot.left, 14);

  // Value axis: grid lines at round values, the unit in its title.
  ctx.font = FONT;
  ctx.textAlign = "right";
  for (const v of niceTicks(low, high, 5)) {
    ctx.strokeStyle = "#e2e8f0";
    ctx.beginPath();
    ctx.moveTo(plot.left, Math.round(y(v)) + 0.5);
    ctx.lineTo(plot.right, Math.round(y(v)) + 0.5);
    ctx.stroke();
    ctx.fillStyle = "#64748b";
    ctx.fillText(String(v), plot.left - 6, y(v));
  }
  ctx.save();
  ctx.translate(14, (plot.top + plot.bottom) / 2);
  ctx.rotate(-Math.PI / 2);
  ctx.textAlign = "center";
  ctx.font = TITLE_FONT;
  ctx.fillStyle = "#334155";
  ctx.fillText(series.yTitle, 0, 0);
  ctx.restore();

  // Position axis: every tickEvery-th label, then its title.
  ctx.textAlign = "center";
  ctx.textBaseline = "top";
  ctx.fillStyle = "#64748b";
  // A label every tickEvery points (a day, twenty sensors), or a multiple of
  // that where they would touch.
  const base = series.tickEvery || 1;
  const every = base * Math.ceil(Math.ceil((n * 90) / Math.max(1, plot.right - plot.left)) / base);
  for (let i = 0; i < n; i += every) {
    ctx.fillRect(Math.round(x(i)), plot.bottom, 1, 4);
    ctx.fillText(series.labels[i], x(i), plot.bottom + 6);
  }
  ctx.font = TITLE_FONT;
  ctx.fillStyle = "#334155";
  ctx.fillText(series.xTitle, (plot.left + plot.right) / 2, plot.bottom + 24);

  // The colour range's ends.
  ctx.setLineDash([5, 4]);
  ctx.strokeStyle = "#94a3b8";
  for (const v of [series.range.min, series.range.max]) {
    ctx.beginPath();
    ctx.moveTo(plot.left, y(v));
    ctx.lineTo(plot.right, y(v));
    ctx.stroke();
  }
  ctx.setLineDash([]);

  // Missing readings: a mark of the missing colour along the foot, no line.
  ctx.fillStyle = MISSING.css;
  const step = (plot.right - plot.left) / n;
  series.values.forEach((v, i) => {
    if (!Number.isFinite(v)) ctx.fillRect(x(i) - step / 2, plot.bottom - 5, Math.max(step, 1), 5);
  });

  ctx.strokeStyle = LINE;
  ctx.lineWidth = 1.5;
  ctx.beginPath();
  let pen = false;
  series.values.forEach((v, i) => {
    if (!Number.isFinite(v)) {
      pen = false;
      return;
    }
    if (pen) ctx.lineTo(x(i), y(v));
    else ctx.moveTo(x(i), y(v));
    pen = true;
  });
  ctx.stroke();
  ctx.lineWidth = 1;
  ctx.strokeStyle = "#cbd5e1";
  ctx.strokeRect(plot.left + 0.5, plot.top + 0.5, plot.right - plot.left, plot.bottom - plot.top);
}
