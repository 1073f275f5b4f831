// Small plots drawn on 2-D canvases, shared by the scan and the batch pages.
const ReportPlots = (() => {
  const colours = ['#1565c0', '#c62828', '#2e7d32', '#6a1b9a'];

  function number(value) {
    if (value === null || value === undefined || !isFinite(value)) return 'n/a';
    const magnitude = Math.abs(value);
    if (magnitude !== 0 && (magnitude < 1e-3 || magnitude >= 1e5)) return value.toExponential(3);
    return value.toPrecision(4).replace(/\.?0+$/, '');
  }

  function frame(canvas, title) {
    const context = canvas.getContext('2d');
    context.fillStyle = '#fff';
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.fillStyle = '#222';
    context.font = '12px sans-serif';
    context.fillText(title, 8, 14);
    return context;
  }

  function axes(context, box, low, high, xLabel) {
    context.strokeStyle = '#888';
    context.strokeRect(box.left, box.top, box.width, box.height);
    context.fillStyle = '#444';
    context.font = '11px sans-serif';
    context.fillText(number(high), 2, box.top + 10);
    context.fillText(number(low), 2, box.top + box.height);
    context.fillText(xLabel, box.left + box.width / 2 - 20, box.top + box.height + 14);
  }

  // series: [{name, values: [number or null]}], one point per round; a null leaves a gap.
  function lines(canvas, title, series, xLabel) {
    const context = frame(canvas, title);
    const box = {left: 48, top: 22, width: canvas.width - 60, height: canvas.height - 44};
    const finite = series.flatMap(s => s.values.filter(v => v !== null && isFinite(v)));
    if (finite.length === 0) {
      context.fillText('no rounds', box.left + 10, box.top + 30);
      return;
    }
    let low = Math.min(...finite), high = Math.max(...finite);
    if (low === high) { low -= 0.5 * Math.abs(low) || 0.5; high += 0.5 * Math.abs(high) || 0.5; }
    axes(context, box, low, high, xLabel);
    const count = Math.max(...series.map(s => s.values.length));
    series.forEach((s, k) => {
      context.strokeStyle = colours[k % colours.length];
      context.beginPath();
      let drawing = false;
      s.values.forEach((v, i) => {
        if (v === null || !isFinite(v)) { drawing = false; return; }
        const x = box.left + (count > 1 ? i / (count - 1) : 0.5) * box.width;
        const y = box.top + (1 - (v - low) / (high - low)) * box.height;
        drawing ? context.lineTo(x, y) : context.moveTo(x, y);
        drawing = true;
      });
      context.stroke();
      context.fillStyle = colours[k % colours.length];
      context.fillText(s.name, box.left + 6 + 110 * k, box.top + 12);
    });
  }

  function histogram(canvas, title, values, bins, unit) {
    const context = frame(canvas, title);
    const box = {left: 48, top: 22, width: canvas.width - 60, height: canvas.height - 44};
    const finite = values.filter(v => v !== null && isFinite(v));
    if (finite.length === 0) {
      context.fillText('no values', box.left + 10, box.top + 30);
      return;
    }
    const low = Math.min(...finite), high = Math.max(...finite);
    const width = (high - low) / bins || 1;
    const counts = new Array(bins).fill(0);
    for (const v of finite) counts[Math.min(bins - 1, Math.floor((v - low) / width))]++;
    const most = Math.max(...counts);
    axes(context, box, 0, most, number(low) + ' .. ' + number(high) + ' ' + unit);
    context.fillStyle = colours[0];
    counts.forEach((c, i) => {
      const h = (c / most) * box.height;
      context.fillRect(box.left + (i * box.width) / bins + 1, box.top + box.height - h,
                       box.width / bins - 2, h);
    });
  }

  // The distance colour map: blue (0) over pale yellow to red (the top of the scale), t in 0 .. 1.
  const stops = [[49, 54, 149], [255, 255, 191], [165, 0, 38]];
  function colour(t) {
    const x = Math.min(1, Math.max(0, t)) * (stops.length - 1);
    const k = Math.min(stops.length - 2, Math.floor(x)), f = x - k;
    return stops[k].map((c, i) => (c + f * (stops[k + 1][i] - c)) / 255);
  }
  function css(t) {
    return 'rgb(' + colour(t).map(c => Math.round(c * 255)).join(',') + ')';
  }

  // Base64 text as a typed array of `Type` (the bytes little-endian, as written).
  function decode(text, Type) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return new Type(bytes.buffer);
  }

  function escape(text) {
    return String(text).replace(/[&<>"']/g, c => ({'&': '&amp;', '<': '&lt;', '>': '&gt;',
                                                   '"': '&quot;', "'": '&#39;'}[c]));
  }

  return {number, lines, histogram, colour, css, decode, escape};
})();
