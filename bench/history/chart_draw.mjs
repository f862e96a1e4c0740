// Time to draw 30 days of 20 targets (20 lines of 720 hourly points, the history answer for a
// 30-day range) with each candidate chart library, in headless Chromium, and each library's
// weight. Runs inside a loopback-only network namespace (tests/browser/run-isolated.sh).
//   TNA_NODE_MODULES=<dir with playwright-core> TNA_CHROMIUM=/usr/bin/chromium \
//   UPLOT=src/dashboard/assets/uplot.iife.min.js tests/browser/run-isolated.sh node bench/history/chart_draw.mjs
import { createRequire } from "node:module";
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";

const require = createRequire(path.join(process.env.TNA_NODE_MODULES, "x.js"));
const { chromium } = require("playwright-core");

const libs = {
  uPlot: {
    file: process.env.UPLOT,
    draw: `(el, xs, series) => {
      const opts = { width: 900, height: 300, series: [{}].concat(series.map((_, i) => ({ stroke: "hsl(" + i * 18 + ",70%,45%)" }))) };
      new uPlot(opts, [xs].concat(series), el);
    }`,
  },
  dygraphs: {
    file: "/usr/share/javascript/dygraphs/dygraph.min.js",
    draw: `(el, xs, series) => {
      const rows = xs.map((x, j) => [new Date(x * 1000)].concat(series.map((s) => s[j])));
      new Dygraph(el, rows, { width: 900, height: 300, labels: ["t"].concat(series.map((_, i) => "s" + i)) });
    }`,
  },
  "Chart.js": {
    file: "/usr/share/javascript/chart.js/chart.min.js",
    draw: `(el, xs, series) => {
      const c = document.createElement("canvas"); c.width = 900; c.height = 300; el.appendChild(c);
      new Chart(c, { type: "line", options: { animation: false, responsive: false, parsing: false, normalized: true,
        scales: { x: { type: "linear" } }, elements: { point: { radius: 0 } } },
        data: { datasets: series.map((s) => ({ data: xs.map((x, j) => ({ x, y: s[j] })), borderWidth: 1 })) } });
    }`,
  },
};

const browser = await chromium.launch({ executablePath: process.env.TNA_CHROMIUM, args: ["--no-sandbox"] });
console.log("| library | file | gzip | draw (median of 7) |");
console.log("|---|---|---|---|");
for (const [name, lib] of Object.entries(libs)) {
  const code = fs.readFileSync(lib.file);
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  await page.setContent(`<!doctype html><div id=c></div><script>${code}</script>`);
  const times = [];
  for (let run = 0; run < 7; run++) {
    times.push(await page.evaluate(async (draw) => {
      const fn = eval(draw);
      const xs = [], series = [];
      const start = 1714521600;
      for (let i = 0; i < 720; i++) xs.push(start + i * 3600);
      for (let s = 0; s < 20; s++) series.push(xs.map((_, i) => 20 + s + 10 * Math.sin(i / 7 + s) + (i % 97 === s ? 200 : 0)));
      const el = document.getElementById("c");
      el.textContent = "";
      const t0 = performance.now();
      fn(el, xs, series);
      // Drawn once the browser has painted the frame.
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      return performance.now() - t0;
    }, lib.draw));
  }
  times.sort((a, b) => a - b);
  const kb = (n) => (n / 1024).toFixed(1) + " KiB";
  console.log(`| ${name} | ${kb(code.length)} | ${kb(zlib.gzipSync(code).length)} | ${times[3].toFixed(1)} ms |`);
  await page.close();
}
await browser.close();
