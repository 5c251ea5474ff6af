// The console of one server, served beside its service; talks only to the origin it
// came from. The bearer token lives in this page's memory, never in storage or cookies.
"use strict";

const Console = (() => {
  const SVG = "http://www.w3.org/2000/svg";
  const token = () => document.getElementById("token").value.trim();
  const authorized = (headers = {}) => (token() ? { ...headers, Authorization: "Bearer " + token() } : headers);

  // ---- The live picture, from the metrics page ----

  const every = 2000;         // ms between two reads
  const kept = 150;           // readings: the last five minutes
  const readings = [];        // {at, calls, buckets: [[bound, cumulative count]]}

  // The calls made so far and the latency histogram, summed over every member.
  function parseMetrics(page) {
    let calls = 0;
    const buckets = new Map();
    for (const line of page.split("\n")) {
      if (line.startsWith("#")) continue;
      const sample = /^(\w+)(?:\{(.*)\})? (\S+)$/.exec(line);
      if (!sample) continue;
      const value = Number(sample[3]);
      if (sample[1] === "orbit_calls_total") calls += value;
      if (sample[1] === "orbit_call_duration_seconds_bucket") {
        const le = /le="([^"]*)"/.exec(sample[2])[1];
        const bound = le === "+Inf" ? Infinity : Number(le);
        buckets.set(bound, (buckets.get(bound) || 0) + value);
      }
    }
    return { calls, buckets: [...buckets.entries()].sort((a, b) => a[0] - b[0]) };
  }

  // The 0.99 quantile of the calls between two readings, interpolated within its
  // bucket as Prometheus does; null without calls.
  function p99(before, after) {
    const counts = after.buckets.map(([bound, n], i) => [bound, n - ((before.buckets[i] || [bound, 0])[1])]);
    const total = counts.length ? counts[counts.length - 1][1] : 0;
    if (total <= 0) return null;
    const rank = 0.99 * total;
    let lower = 0, below = 0;
    for (const [bound, n] of counts) {
      if (n >= rank) {
        if (bound === Infinity) return lower;
        return lower + (bound - lower) * ((rank - below) / Math.max(1, n - below));
      }
      lower = bound;
      below = n;
    }
    return lower;
  }

  function draw(id, points, unit) {
    const svg = document.getElementById(id);
    svg.replaceChildren();
    const top = Math.max(1e-9, ...points.map(p => p.y));
    const line = document.createElementNS(SVG, "polyline");
    line.setAttribute("class", "line");
    line.setAttribute("points", points.map(p => `${(300 * p.x).toFixed(1)},${(75 - 65 * p.y / top).toFixed(1)}`).join(" "));
    const axis = document.createElementNS(SVG, "line");
    for (const [k, v] of Object.entries({ class: "axis", x1: 0, y1: 75, x2: 300, y2: 75 })) axis.setAttribute(k, v);
    const label = document.createElementNS(SVG, "text");
    label.setAttribute("x", 2);
    label.setAttribute("y", 9);
    label.textContent = `max ${top.toPrecision(3)} ${unit}`;
    svg.append(axis, line, label);
  }

  function picture() {
    const pairs = readings.slice(1).map((r, i) => [readings[i], r]);
    const span = kept * every;
    const x = at => 1 - (readings[readings.length - 1].at - at) / span;
    const rate = pairs.map(([a, b]) => ({ x: x(b.at), y: (b.calls - a.calls) / ((b.at - a.at) / 1000) }));
    const late = pairs.map(([a, b]) => ({ x: x(b.at), y: 1000 * (p99(a, b) ?? 0) }));
    draw("rate", rate, "/s");
    draw("p99", late, "ms");
    if (rate.length) {
      document.getElementById("rate-now").textContent = rate[rate.length - 1].y.toFixed(1);
      document.getElementById("p99-now").textContent = late[late.length - 1].y.toFixed(2);
    }
  }

  async function readMetrics() {
    const status = document.getElementById("figures-status");
    try {
      const answer = await fetch("metrics", { headers: authorized(), credentials: "omit", cache: "no-store" });
      if (!answer.ok) throw new Error(answer.status === 401 ? "the metrics need a token" : "HTTP " + answer.status);
      readings.push({ at: Date.now(), ...parseMetrics(await answer.text()) });
      if (readings.length > kept + 1) readings.shift();
      picture();
      status.textContent = `${readings.length} readings`;
      status.classList.remove("fault");
    } catch (e) {
      status.textContent = "metrics: " + e.message;
      status.classList.add("fault");
    }
  }

  function start() {
    readMetrics();
    setInterval(readMetrics, every);
  }

  return { start, parseMetrics, p99 };
})();

document.addEventListener("DOMContentLoaded", Console.start);
