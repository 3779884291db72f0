// Colour scales: each a list of evenly spaced stops, low values first,
// turned into a 256-entry lookup table.

// Cells without a reading: a colour on none of the scales below (they run
// through purples, blues, greens, yellows, reds and greys, never a pure
// magenta), so a missing reading can't be taken for a value.
export const MISSING = { css: "#ff00ff", rgb: [255, 0, 255] };

export const ColourScales = (() => {
  const stops = {
    viridis: ["#440154", "#482878", "#3e4989", "#31688e", "#26828e", "#1f9e89", "#35b779", "#6ece58",
      "#b5de2b", "#fde725"],
    magma: ["#000004", "#180f3d", "#440f76", "#721f81", "#9e2f7f", "#cd4071", "#f1605d", "#fd9668",
      "#feca8d", "#fcfdbf"],
    cividis: ["#00224e", "#123570", "#3b496c", "#575d6d", "#707173", "#8a8779", "#a69d75", "#c4b56c",
      "#e4cf5b", "#fee838"],
    "blue-red": ["#053061", "#2166ac", "#4393c3", "#92c5de", "#d1e5f0", "#f7f7f7", "#fddbc7", "#f4a582",
      "#d6604d", "#b2182b", "#67001f"],
    greys: ["#ffffff", "#d9d9d9", "#bdbdbd", "#969696", "#737373", "#525252", "#252525", "#000000"],
  };
  const names = {
    viridis: "Viridis",
    magma: "Magma",
    cividis: "Cividis (colour-blind safe)",
    "blue-red": "Blue – white – red",
    greys: "Greys",
  };

  function rgb(hex) {
    const n = parseInt(hex.slice(1), 16);
    return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
  }

  // table[4 * i ..] is the RGBA of position i / 255 along the scale.
  function lookupTable(id) {
    const colours = stops[id].map(rgb);
    const table = new Uint8ClampedArray(256 * 4);
    for (let i = 0; i < 256; i++) {
      const at = (i / 255) * (colours.length - 1);
      const low = Math.min(Math.floor(at), colours.length - 2);
      const t = at - low;
      for (let k = 0; k < 3; k++) {
        table[4 * i + k] = Math.round(colours[low][k] + (colours[low + 1][k] - colours[low][k]) * t);
      }
      table[4 * i + 3] = 255;
    }
    return table;
  }

  return { ids: Object.keys(stops), names, lookupTable };
})();
