// The PNG export: the view as on screen (cells, labels, axis titles) under
// the matrix's title and what the view shows, with a colour bar on the right
// titled with the values' unit, its clipped ends marked, and the missing
// colour's entry beneath it. Readable on its own, away from the app.
import { MISSING } from "./scales.js";
import { niceTicks } from "./range.js";

const FONT = "11px system-ui, 'Liberation Sans', 'DejaVu Sans', sans-serif";

// legend: { title, subtitle, valueTitle, lut, range, below, above, missing }
//   below/above: some readings lie past that end (the bar's end says "≤"/"≥")
//   missing: the number of cells without a reading (no entry when 0)
export function exportPng(picture, legend, callback) {
  const { canvas: view, dpr } = picture;
  const header = 52, barArea = 150, margin = 16;
  const measure = document.createElement("canvas").getContext("2d");
  measure.font = "12px system-ui, 'Liberation Sans', 'DejaVu Sans', sans-serif";
  const width = Math.max(view.width / dpr + barArea + margin, measure.measureText(legend.subtitle).width + 2 * margin);
  const height = view.height / dpr + header + margin;
  const out = document.createElement("canvas");
  out.width = Math.round(width * dpr);
  out.height = Math.round(height * dpr);
  const ctx = out.getContext("2d");
  ctx.scale(dpr, dpr);
  ctx.fillStyle = "#ffffff";
  ctx.fillRect(0, 0, width, height);
  ctx.textBaseline = "middle";
  ctx.fillStyle = "#0f172a";
  ctx.font = "700 16px system-ui, 'Liberation Sans', 'DejaVu Sans', sans-serif";
  ctx.fillText(legend.title, margin, 18);
  ctx.font = "12px system-ui, 'Liberation Sans', 'DejaVu Sans', sans-serif";
  ctx.fillStyle = "#475569";
  ctx.fillText(legend.subtitle, margin, 38);
  ctx.drawImage(view, 0, header, view.width / dpr, view.height / dpr);

  // The bar, high values at the top as on a thermometer.
  const barLeft = view.width / dpr + 24, barTop = header + 110, barHeight = view.height / dpr - 180, barWidth = 16;
  for (let y = 0; y < barHeight; y++) {
    const i = 4 * Math.round((1 - y / Math.max(1, barHeight - 1)) * 255);
    ctx.fillStyle = `rgb(${legend.lut[i]}, ${legend.lut[i + 1]}, ${legend.lut[i + 2]})`;
    ctx.fillRect(barLeft, barTop + y, barWidth, 1);
  }
  ctx.strokeStyle = "#94a3b8";
  ctx.strokeRect(barLeft - 0.5, barTop - 0.5, barWidth + 1, barHeight + 1);
  ctx.fillStyle = "#0f172a";
  ctx.font = "600 12px system-ui, 'Liberation Sans', 'DejaVu Sans', sans-serif";
  ctx.fillText(legend.valueTitle, barLeft - 8, barTop - 22);
  ctx.font = FONT;
  const { min, max } = legend.range;
  const yOf = (v) => barTop + (1 - (v - min) / (max - min)) * (barHeight - 1);
  const ticks = niceTicks(min, max, 6).filter((v) => yOf(v) > barTop + 12 && yOf(v) < barTop + barHeight - 12);
  ctx.fillStyle = "#334155";
  for (const v of ticks) {
    ctx.fillRect(barLeft + barWidth, Math.round(yOf(v)), 4, 1);
    ctx.fillText(String(v), barLeft + barWidth + 7, yOf(v));
  }
  const number = (v) => v.toLocaleString("en", { maximumFractionDigits: 1 });
  ctx.fillStyle = "#0f172a";
  ctx.fillText((legend.above ? "≥ " : "") + number(max), barLeft + barWidth + 7, barTop + 1);
  ctx.fillText((legend.below ? "≤ " : "") + number(min), barLeft + barWidth + 7, barTop + barHeight - 1);

  if (legend.missing > 0) {
    const y = barTop + barHeight + 22;
    ctx.fillStyle = MISSING.css;
    ctx.fillRect(barLeft, y - 7, barWidth, 14);
    ctx.fillStyle = "#0f172a";
    ctx.fillText("No reading", barLeft + barWidth + 7, y);
  }
  out.toBlob(callback, "image/png");
}
