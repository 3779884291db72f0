// The colour range: which values the scale's ends stand for. Values outside
// it take the nearer end's colour (clipped), so a few extreme cells don't
// flatten the rest of the picture.

// The sorted readings (missing ones left out), once per matrix.
export function sortedReadings(values) {
  const out = [];
  for (const row of values) {
    for (const v of row) if (Number.isFinite(v)) out.push(v);
  }
  return Float64Array.from(out).sort();
}

// The p-th percentile (0..100) of sorted readings, interpolated between the
// two nearest ranks, as spreadsheets and most statistics tools compute it.
export function percentile(sorted, p) {
  if (!sorted.length) return NaN;
  const at = (Math.min(Math.max(p, 0), 100) / 100) * (sorted.length - 1);
  const low = Math.floor(at);
  const high = Math.min(low + 1, sorted.length - 1);
  return sorted[low] + (sorted[high] - sorted[low]) * (at - low);
}

// What the user asked for, resolved against the data:
//   { kind: "data" }                 the readings' own minimum and maximum
//   { kind: "values", min, max }     as typed (either may be NaN: the data's)
//   { kind: "percentiles", low, high }
// Answers { min, max } with min < max, or null when the request can't be met.
export function resolve(request, sorted) {
  const dataMin = sorted.length ? sorted[0] : 0;
  const dataMax = sorted.length ? sorted[sorted.length - 1] : 1;
  let min = dataMin, max = dataMax;
  if (request.kind === "values") {
    if (Number.isFinite(request.min)) min = request.min;
    if (Number.isFinite(request.max)) max = request.max;
  } else if (request.kind === "percentiles") {
    if (!(request.low >= 0 && request.high <= 100 && request.low < request.high)) return null;
    min = percentile(sorted, request.low);
    max = percentile(sorted, request.high);
  }
  if (!(min < max)) {
    // The data's own range is a single value: widen it so it still draws.
    if (request.kind === "data") return { min: min - 0.5, max: max + 0.5 };
    return null;
  }
  return { min, max };
}

// The lookup table index (0..255) of a value, clipped to the range's ends.
export function indexOf(v, range) {
  const t = (v - range.min) / (range.max - range.min);
  return Math.round(Math.min(Math.max(t, 0), 1) * 255);
}

// Round numbers for the ticks of an axis from min to max, about count of them.
export function niceTicks(min, max, count) {
  const span = max - min;
  if (!(span > 0)) return [min];
  const raw = span / Math.max(1, count);
  const power = Math.pow(10, Math.floor(Math.log10(raw)));
  const step = [1, 2, 2.5, 5, 10].map((m) => m * power).find((s) => s >= raw) || 10 * power;
  const ticks = [];
  for (let v = Math.ceil(min / step) * step; v <= max + step * 1e-9; v += step) ticks.push(+v.toFixed(10));
  return ticks;
}
