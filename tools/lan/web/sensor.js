// The live page of one sensor: readings from the gateway's event stream, shown in dBm or W,
// absolute or relative to a reference; statistics since the page opened or since "reset"; the
// last 60 s and the sensor's trace drawn with Chart.js; the settings, editable only when the
// gateway allows it. Every text from the gateway goes into the page as text, never as markup.
"use strict";

(function () {
  const name = document.body.dataset.name;
  const control = document.body.dataset.control === "yes";
  const api = "/api/sensors/" + name;
  const HISTORY_MS = 60000;
  const TRACE_EVERY_MS = 1000;
  const $ = (id) => document.getElementById(id);

  let unit = "DBM";          // what the page shows
  let reference = null;      // dBm, in relative mode
  let stats = null;          // since the page opened or since reset
  let history = [];          // {t: ms, dbm} of the last 60 s
  let latest = null;

  const toDbm = (power, sensorUnit) => (sensorUnit === "W" ? 10 * Math.log10(power) + 30 : power);
  const dbmToW = (dbm) => Math.pow(10, (dbm - 30) / 10);

  // The value shown for a reading in dBm: dB against the reference, dBm, or W.
  function shown(dbm) {
    if (reference !== null) return dbm - reference;
    return unit === "W" ? dbmToW(dbm) : dbm;
  }
  function shownUnit() {
    return reference !== null ? "dB" : unit === "W" ? "W" : "dBm";
  }
  function format(value) {
    if (!isFinite(value)) return "\u2013";
    if (shownUnit() !== "W") return value.toFixed(3);
    const prefixes = [[1, ""], [1e-3, "m"], [1e-6, "\u00b5"], [1e-9, "n"], [1e-12, "p"]];
    for (const [scale, prefix] of prefixes) {
      if (Math.abs(value) >= scale || scale === 1e-12) return (value / scale).toFixed(3) + " " + prefix;
    }
    return value.toExponential(3);
  }

  function resetStats() {
    stats = {count: 0, mean: 0, m2: 0, min: Infinity, max: -Infinity, first: null, last: null};
    showStats();
  }
  function addToStats(reading, dbm) {
    const v = shown(dbm);
    stats.count += 1;
    const delta = v - stats.mean;   // Welford's running mean and variance
    stats.mean += delta / stats.count;
    stats.m2 += delta * (v - stats.mean);
    stats.min = Math.min(stats.min, v);
    stats.max = Math.max(stats.max, v);
    if (stats.first === null) stats.first = reading.time;
    stats.last = reading.time;
  }
  function showStats() {
    const u = shownUnit() === "W" ? "W" : " " + shownUnit(); // format() ends W values with "<space><prefix>"
    const std = stats.count > 0 ? Math.sqrt(stats.m2 / stats.count) : NaN;
    $("stat-min").textContent = stats.count ? format(stats.min) + u : "\u2013";
    $("stat-max").textContent = stats.count ? format(stats.max) + u : "\u2013";
    $("stat-mean").textContent = stats.count ? format(stats.mean) + u : "\u2013";
    // The spread is a difference: in dB for dBm and relative values.
    $("stat-std").textContent = stats.count ? format(std) + (shownUnit() === "dBm" ? " dB" : u) : "\u2013";
    $("stat-count").textContent = String(stats.count);
    const table = $("stats");
    table.dataset.first = stats.first || "";
    table.dataset.last = stats.last || "";
  }

  const hasCharts = typeof Chart !== "undefined";
  function lineChart(canvas, label, xTitle) {
    if (!hasCharts) return null;
    return new Chart(canvas, {
      type: "line",
      data: {datasets: [{label: label, data: [], borderColor: "#1f6fb2", borderWidth: 1.5,
                         pointRadius: 0, tension: 0}]},
      options: {
        animation: false, parsing: false, normalized: true, maintainAspectRatio: false,
        plugins: {legend: {display: false}},
        scales: {x: {type: "linear", title: {display: true, text: xTitle}},
                 y: {title: {display: true, text: label}}},
      },
    });
  }
  const historyChart = lineChart($("history"), "dBm", "time (s)");
  if (historyChart) {
    // Watts with the display's prefixes, not in exponent notation.
    historyChart.options.scales.y.ticks = {callback: function (value, index, ticks) {
      return shownUnit() === "W" ? format(value) + "W" : Chart.Ticks.formatters.numeric.call(this, value, index, ticks);
    }};
  }
  const traceChart = lineChart($("trace"), "dBm", "time (trace points)");

  let redrawPending = false;
  function redraw() {
    if (redrawPending) return;
    redrawPending = true;
    requestAnimationFrame(() => {
      redrawPending = false;
      if (latest !== null) {
        $("power").textContent = format(shown(latest));
        $("unit").textContent = shownUnit();
      }
      showStats();
      if (historyChart) {
        const now = history.length ? history[history.length - 1].t : 0;
        historyChart.data.datasets[0].data = history.map((h) => ({x: (h.t - now) / 1000, y: shown(h.dbm)}));
        historyChart.options.scales.x.min = -60;
        historyChart.options.scales.x.max = 0;
        historyChart.options.scales.y.title.text = shownUnit();
        historyChart.update("none");
      }
      $("history").dataset.points = String(history.length);
    });
  }

  function onReading(reading) {
    const dbm = toDbm(reading.power, reading.unit);
    latest = dbm;
    const t = Date.parse(reading.time);
    history.push({t: t, dbm: dbm});
    while (history.length && history[0].t < t - HISTORY_MS) history.shift();
    addToStats(reading, dbm);
    $("power").dataset.seq = String(reading.seq);
    redraw();
  }

  function banner(text) {
    $("banner").textContent = text;
    $("banner").hidden = !text;
  }

  function onState(state) {
    // Without a sensor there is no current value: the last one is not shown as if it were.
    if (state === "unavailable" || state === "error") {
      latest = null;
      $("power").textContent = "\u2013"; // as before the first reading
    }
    if (state === "locked") banner("Another client holds a VISA lock on this sensor: the viewer waits for it.");
    else if (state === "unavailable") banner("The sensor is not available (unplugged?).");
    else if (state === "error") banner("The sensor does not answer.");
    else if (state === "busy") banner("Another client's measurement is in flight: the viewer waits for it.");
    else banner("");
  }

  const stream = new EventSource(api + "/stream");
  stream.addEventListener("reading", (e) => onReading(JSON.parse(e.data)));
  stream.addEventListener("state", (e) => onState(JSON.parse(e.data).state));
  // A page left for another is closed for the gateway at once (a browser may keep it in its
  // back-forward cache), so its sensor's poller can stop; coming back reloads it.
  let hidden = false;
  window.addEventListener("pagehide", () => { hidden = true; stream.close(); });
  window.addEventListener("pageshow", (e) => { if (e.persisted) location.reload(); });

  async function traceLoop() {
    while (!hidden) {
      try {
        const response = await fetch(api + "/trace", {cache: "no-store"});
        const trace = await response.json();
        if (response.ok && traceChart && trace.points.length > 0) {
          const dbm = trace.points.map((p) => toDbm(p, trace.unit));
          traceChart.data.datasets[0].data = dbm.map((v, i) => ({x: i, y: v}));
          traceChart.update("none");
          $("trace").dataset.max = String(Math.max(...dbm));
          $("trace").dataset.min = String(Math.min(...dbm));
          $("trace").dataset.count = String(Number($("trace").dataset.count || 0) + 1);
        }
      } catch (e) {
        // The gateway restarts or the network is gone: try again at the next turn.
      }
      await new Promise((resolve) => setTimeout(resolve, TRACE_EVERY_MS));
    }
  }
  traceLoop();

  function setUnit(value) {
    unit = value;
    resetStats();  // statistics are kept in the unit shown
    redraw();
  }
  $("unit-dbm").addEventListener("change", () => setUnit("DBM"));
  $("unit-w").addEventListener("change", () => setUnit("W"));
  $("relative").addEventListener("click", () => {
    if (latest === null) return;
    reference = latest;
    $("reference").textContent = "reference " + reference.toFixed(3) + " dBm";
    $("relative").hidden = true;
    $("absolute").hidden = false;
    resetStats();
    redraw();
  });
  $("absolute").addEventListener("click", () => {
    reference = null;
    $("reference").textContent = "";
    $("relative").hidden = false;
    $("absolute").hidden = true;
    resetStats();
    redraw();
  });
  $("reset").addEventListener("click", () => { resetStats(); redraw(); });

  function showSettings(s) {
    $("set-frequency").value = s.frequency;
    $("set-averaging").checked = s.averaging;
    $("set-count").value = s.averageCount;
    $("set-offset").value = s.offset;
    $("set-unit").value = s.unit;
  }
  async function loadSettings() {
    try {
      const response = await fetch(api + "/settings", {cache: "no-store"});
      if (response.ok) showSettings(await response.json());
    } catch (e) {
      $("settings-status").textContent = "settings not available";
    }
  }
  for (const input of $("settings").querySelectorAll("input, select, button")) input.disabled = !control;
  $("settings-mode").textContent = control ? "" : "(read-only: the gateway runs without --http-control)";
  $("settings").addEventListener("submit", async (e) => {
    e.preventDefault();
    const body = {
      frequency: Number($("set-frequency").value),
      averaging: $("set-averaging").checked,
      averageCount: Number($("set-count").value),
      offset: Number($("set-offset").value),
      unit: $("set-unit").value,
    };
    const response = await fetch(api + "/settings", {
      method: "POST", headers: {"Content-Type": "application/json"}, body: JSON.stringify(body)});
    const answer = await response.json();
    $("settings-status").textContent = response.ok ? "applied" : "refused: " + answer.error;
    if (response.ok) showSettings(answer);
  });

  resetStats();
  loadSettings();
})();
