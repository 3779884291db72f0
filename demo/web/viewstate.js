// The view (colour scale, colour range, zoom) kept in the address's fragment,
// so a reload, a sign-in in between or a bookmark comes back to the same
// picture. The fragment, not the query: it never goes to the server, whose
// pages are plain files.
//
//   #scale=magma&clip=2,98&zoom=3.5&at=180.5,60.25
//   #scale=viridis&range=40,90        (either end may be empty: the data's)

function numbers(text, count) {
  if (typeof text !== "string") return null;
  const parts = text.split(",");
  if (parts.length !== count) return null;
  return parts.map((p) => (p.trim() === "" ? NaN : Number(p)));
}

// Whatever of the fragment makes sense; the rest is left out.
export function readView(hash, scaleIds) {
  const params = new URLSearchParams(String(hash || "").replace(/^#/, ""));
  const view = {};
  const scale = params.get("scale");
  if (scale && scaleIds.includes(scale)) view.scale = scale;
  const clip = numbers(params.get("clip"), 2);
  const range = numbers(params.get("range"), 2);
  if (clip && clip.every(Number.isFinite) && clip[0] >= 0 && clip[1] <= 100 && clip[0] < clip[1]) {
    view.range = { kind: "percentiles", low: clip[0], high: clip[1] };
  } else if (range && (Number.isFinite(range[0]) || Number.isFinite(range[1]))) {
    view.range = { kind: "values", min: range[0], max: range[1] };
  }
  const zoom = Number(params.get("zoom"));
  const at = numbers(params.get("at"), 2);
  if (zoom > 1 && Number.isFinite(zoom) && at && at.every(Number.isFinite)) {
    view.zoom = { factor: zoom, column: at[0], row: at[1] };
  }
  return view;
}

const short = (v) => String(+v.toFixed(2));

export function writeView({ scale, range, zoom }) {
  const parts = [];
  if (scale) parts.push("scale=" + encodeURIComponent(scale));
  if (range && range.kind === "percentiles") parts.push("clip=" + short(range.low) + "," + short(range.high));
  if (range && range.kind === "values") {
    const end = (v) => (Number.isFinite(v) ? short(v) : "");
    parts.push("range=" + end(range.min) + "," + end(range.max));
  }
  if (zoom && zoom.factor > 1.005) {
    parts.push("zoom=" + short(zoom.factor), "at=" + short(zoom.column) + "," + short(zoom.row));
  }
  return parts.length ? "#" + parts.join("&") : "";
}
