// The "Histórico" view in headless Chromium: history answers from a small local server that
// speaks the agent's /api/history, at the laptop and full-HD sizes with each range; then the
// real agent serving its own history, chart library and logo. Runs inside a loopback-only
// network namespace.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(process.env.TNA_NODE_MODULES ?? path.join(here, "node_modules"), "x.js"));
const { chromium } = require("playwright-core");

const pagePath = process.env.TNA_PAGE ?? path.join(here, "../../src/dashboard/page.html");
const assets = path.join(path.dirname(pagePath), "assets");
const artifacts = process.env.TNA_ARTIFACTS ?? path.join(os.tmpdir(), "tna-browser-artifacts");

// "Now" for the page: 2024-05-31 15:00 UTC, 12:00 in São Paulo, where the browser runs.
const NOW = Date.UTC(2024, 4, 31, 15, 0, 0) / 1000;
// The site failed and the diagnosis blamed the link from 14:32 to 14:44 UTC.
const OUTAGE = { from: NOW - 28 * 60, to: NOW - 16 * 60 };
const targets = [
  { type: "ping", name: "gateway", target: "192.168.0.1", figure: "latency_ms", base: 2 },
  { type: "ping", name: "cloud", target: "1.1.1.1", figure: "latency_ms", base: 18 },
  { type: "dns", name: "resolver", target: "example.com", figure: "response_time_ms", base: 6 },
  { type: "http", name: "site", target: "https://site.example/", figure: "total_time_ms", base: 140, fails: true },
  { type: "tcp", name: "ssh", target: "10.0.0.2:22", figure: "connect_time_ms", base: 1 },
];

// The step the agent chooses: raw collections (one a minute here) while there are at most
// 1,000, then round steps.
function stepFor(span) {
  if (span / 60 <= 1000) return 0;
  for (const s of [300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400]) if (Math.ceil(span / s) <= 1000) return s;
  return 86400;
}

function historyAnswer(from, to) {
  const step = stepFor(to - from);
  const every = step || 60;
  const times = [];
  for (let t = Math.ceil(from / every) * every; t <= to; t += every) times.push(t);
  const failedAt = (t) => t + (step || 1) > OUTAGE.from && t <= OUTAGE.to;
  const series = targets.map((x, k) => {
    const s = { type: x.type, name: x.name, target: x.target, t: times, success_ratio: [] };
    s[x.figure] = [];
    if (x.type === "ping") s.packet_loss = [];
    times.forEach((t, i) => {
      const failed = x.fails && failedAt(t);
      s.success_ratio.push(failed ? 0 : 1);
      s[x.figure].push(failed ? null : x.base + ((i + k) % 7));
      if (s.packet_loss) s.packet_loss.push(failedAt(t) ? 25 : 0);
    });
    return s;
  });
  const verdicts = [{ from: from, to: OUTAGE.from - 60, layer: "ok" }, { from: OUTAGE.from, to: OUTAGE.to, layer: "link" }];
  return { from, to, step_seconds: step, series, verdicts };
}

function startServer() {
  const state = { requests: [] };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://x");
    if (url.pathname === "/api/history") {
      const from = Number(url.searchParams.get("from")), to = Number(url.searchParams.get("to"));
      state.requests.push({ from, to });
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify(historyAnswer(from, to)));
      return;
    }
    const files = { "/assets/uplot.js": ["uplot.iife.min.js", "text/javascript"], "/assets/uplot.css": ["uplot.min.css", "text/css"],
                    "/assets/logo.svg": ["logo.svg", "image/svg+xml"] };
    if (files[url.pathname]) {
      res.writeHead(200, { "Content-Type": files[url.pathname][1] });
      res.end(fs.readFileSync(path.join(assets, files[url.pathname][0])));
      return;
    }
    if (url.pathname === "/api/snapshot") {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end("{}");
      return;
    }
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(fs.readFileSync(pagePath));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => {
    state.url = `http://127.0.0.1:${server.address().port}/`;
    state.server = server;
    resolve(state);
  }));
}

let browser;
let site;

before(async () => {
  fs.mkdirSync(artifacts, { recursive: true });
  site = await startServer();
  browser = await chromium.launch({
    executablePath: process.env.TNA_CHROMIUM ?? "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
});

after(async () => {
  await browser?.close();
  site?.server.close();
});

async function openHistory(viewport, url = site.url, fixedTime = true) {
  const context = await browser.newContext({ viewport, locale: "pt-BR", timezoneId: "America/Sao_Paulo" });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  if (fixedTime) await page.clock.setFixedTime(new Date(NOW * 1000));
  await page.goto(url, { waitUntil: "domcontentloaded" });
  await page.click('.nav li[data-view="history"]');
  await drawn(page);
  return { page, context, errors };
}

// Waits for a drawing after the last request.
async function drawn(page) {
  await page.waitForFunction(() => {
    const b = document.getElementById("history-badge").textContent;
    return b !== "carregando" && b !== "aguardando";
  });
}

async function pickRange(page, label) {
  const before = site.requests.length;
  await page.click(`.ranges button:text-is("${label}")`);
  await page.waitForFunction(() => document.getElementById("history-badge").textContent === "carregando").catch(() => {});
  await drawn(page);
  assert.ok(site.requests.length > before, "a new request for the range");
}

// Texts of the history view that do not read whole, and regions outside the window.
async function layoutFaults(page) {
  return page.evaluate(() => {
    const faults = [];
    const view = document.getElementById("history-view");
    if (document.documentElement.scrollHeight > window.innerHeight + 1) faults.push("the page scrolls");
    for (const e of view.querySelectorAll("h1, .sub, .panel-title, .panel-sub, .badge, button, .timeline li")) {
      if (e.hidden || !e.offsetParent) continue;
      if (e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1) faults.push(`"${e.textContent}" is cut`);
    }
    for (const id of ["history-latency", "history-loss"]) {
      const c = document.querySelector(`#${id} canvas`);
      if (!c && document.querySelector(`#${id} .history-empty`)) continue;  // nothing to draw
      if (!c) { faults.push(`${id}: no chart`); continue; }
      const box = c.getBoundingClientRect(), panel = c.closest(".panel").getBoundingClientRect();
      if (box.height < 80 || box.width < 200) faults.push(`${id}: ${box.width}x${box.height}`);
      if (box.right > panel.right + 1 || box.bottom > panel.bottom + 1) faults.push(`${id}: outside its panel`);
    }
    return faults;
  });
}

const screens = [{ width: 1366, height: 768 }, { width: 1280, height: 720 }, { width: 1920, height: 1080 }];
const ranges = [["1 h", 3600, 0], ["24 h", 86400, 300], ["7 d", 604800, 900], ["30 d", 2592000, 3600]];

describe("history view", () => {
  for (const size of screens) {
    test(`every range draws whole at ${size.width}x${size.height}`, async () => {
      const { page, context, errors } = await openHistory(size);
      for (const [label, span, step] of ranges) {
        await pickRange(page, label);
        const last = site.requests.at(-1);
        assert.equal(last.to, NOW, label);
        assert.equal(last.to - last.from, span, label);
        const stepText = await page.locator("#history-step").textContent();
        assert.equal(stepText, step ? (step < 3600 ? `médias de ${step / 60} min` : `médias de ${step / 3600} h`) : "uma medida por coleta", label);
        await page.screenshot({ path: path.join(artifacts, `history-${label.replace(" ", "")}-${size.width}x${size.height}.png`) });
        assert.deepEqual(await layoutFaults(page), [], `${label} at ${size.width}x${size.height}`);
        // One line per timed target; loss only for the pings.
        assert.deepEqual(await page.$$eval("#history-latency-key span", (s) => s.map((e) => e.textContent)),
          ["gateway (ping)", "cloud (ping)", "resolver (dns)", "site (http)", "ssh (tcp)"]);
        assert.deepEqual(await page.$$eval("#history-loss-key span", (s) => s.map((e) => e.textContent)), ["gateway (ping)", "cloud (ping)"]);
        // The diagnosis in local time (São Paulo, UTC-3), with the day on ranges beyond a day.
        const day = span > 86400 ? "31/05 " : "";
        assert.deepEqual(await page.$$eval("#history-timeline li", (l) => l.map((e) => e.textContent)), [`${day}11:32–11:44 Problema no Wi-Fi`]);
        assert.deepEqual(await page.$$eval("#history-badge", (b) => b.map((e) => e.className + " " + e.textContent)), ["badge warn com falhas"]);
      }
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  test("failed collections are shaded where they happened, and nowhere else", async () => {
    const { page, context } = await openHistory({ width: 1366, height: 768 });
    // The colour of the latency chart's canvas at a time, halfway up the plot.
    const colourAt = (t) => page.evaluate(([t, from, to]) => {
      const over = document.querySelector("#history-latency .u-over").getBoundingClientRect();
      const canvas = document.querySelector("#history-latency canvas");
      const box = canvas.getBoundingClientRect();
      const x = over.left + ((t - from) / (to - from)) * over.width - box.left;
      // Halfway up: above every line but the site's, which has no value while it failed.
      const y = over.top + over.height * 0.5 - box.top;
      const scale = canvas.width / box.width;
      return Array.from(canvas.getContext("2d").getImageData(Math.round(x * scale), Math.round(y * scale), 1, 1).data);
    }, [t, NOW - 3600, NOW]);
    const [r, g, b] = await colourAt((OUTAGE.from + OUTAGE.to) / 2);
    assert.ok(r > g + 40 && r > b + 40, `reddish inside the outage: ${[r, g, b]}`);
    const [r2, g2, b2] = await colourAt(NOW - 50 * 60);
    assert.ok(Math.abs(r2 - g2) < 20 && Math.abs(r2 - b2) < 20, `not red elsewhere: ${[r2, g2, b2]}`);
    await context.close();
  });

  test("hovering shows the values at that time", async () => {
    const { page, context } = await openHistory({ width: 1366, height: 768 });
    const over = await page.locator("#history-latency .u-over").boundingBox();
    await page.mouse.move(over.x + over.width * 0.25, over.y + over.height / 2);
    const tip = page.locator("#history-latency .history-tip");
    await tip.waitFor({ state: "visible" });
    const lines = await tip.locator("div").allTextContents();
    assert.equal(lines.length, 5, lines.join(" | "));
    assert.match(lines[0], /^gateway \(ping\): \d+\.\d ms$/);
    assert.match(await tip.locator("b").textContent(), /^31\/05,? 11:\d\d$/);
    // The loss chart follows the same cursor.
    assert.equal(await page.locator("#history-loss .history-tip").isVisible(), true);
    await context.close();
  });

  test("dragging zooms into the range it covers, and back", async () => {
    const { page, context } = await openHistory({ width: 1366, height: 768 });
    await pickRange(page, "24 h");
    const over = await page.locator("#history-latency .u-over").boundingBox();
    const before = site.requests.length;
    await page.mouse.move(over.x + over.width * 0.5, over.y + over.height / 2);
    await page.mouse.down();
    await page.mouse.move(over.x + over.width * 0.75, over.y + over.height / 2, { steps: 5 });
    await page.mouse.up();
    await page.waitForFunction((n) => document.getElementById("history-back").hidden === false, before);
    await drawn(page);
    const zoom = site.requests.at(-1);
    assert.ok(site.requests.length > before);
    // A quarter of the day, from its middle: about 18:00 to 00:00 local time ago.
    assert.ok(Math.abs(zoom.from - (NOW - 43200)) < 900, `from ${NOW - zoom.from} s ago`);
    assert.ok(Math.abs(zoom.to - zoom.from - 21600) < 1800, `span ${zoom.to - zoom.from}`);
    assert.equal(await page.locator("#history-step").textContent(), "uma medida por coleta");
    await page.click("#history-back");
    await drawn(page);
    assert.equal(site.requests.at(-1).to - site.requests.at(-1).from, 86400);
    assert.equal(await page.locator("#history-back").isHidden(), true);
    await context.close();
  });

  test("the live view comes back, and the narrow window reaches the history too", async () => {
    const { page, context } = await openHistory({ width: 1366, height: 768 });
    await page.click("#history-live");
    assert.equal(await page.locator(".main").isVisible(), true);
    assert.equal(await page.locator("#history-view").isHidden(), true);
    await page.setViewportSize({ width: 760, height: 1000 });
    await page.click("#history-open");
    await drawn(page);
    assert.equal(await page.locator("#history-latency canvas").isVisible(), true);
    await context.close();
  });
});

// --- the real agent ------------------------------------------------------------------------

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

describe("agent", () => {
  test("the agent serves its own history, chart library and logo", async (t) => {
    const binary = process.env.TNA_BINARY;
    if (!binary) return t.skip("the agent program is not part of this build");
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tna-history-e2e-"));
    const port = await freePort();
    const sitePort = Number(new URL(site.url).port);
    fs.writeFileSync(path.join(dir, "config.yaml"), [
      "agent:", "  id: history-e2e", "  name: History", "  interval_seconds: 1",
      `  cache_path: ${path.join(dir, "data", "cache.jsonl")}`,
      "targets:", "  tcp:", "    - name: fixture-site", "      host: 127.0.0.1", `      port: ${sitePort}`, "",
    ].join("\n"));
    const agent = spawn(binary, ["--config", path.join(dir, "config.yaml"), "--local-dashboard", "--dashboard-addr", `127.0.0.1:${port}`], {
      cwd: dir, stdio: ["ignore", "ignore", "pipe"],
    });
    let stderr = "";
    agent.stderr.on("data", (d) => { stderr += d; });
    const exited = new Promise((resolve) => agent.on("exit", (code) => resolve(code)));
    try {
      const url = `http://127.0.0.1:${port}/`;
      for (let i = 0; ; i++) {
        try { await new Promise((ok, fail) => http.get(url, (r) => { r.resume(); ok(); }).on("error", fail)); break; } catch (e) { if (i > 100) throw e; await new Promise((r) => setTimeout(r, 100)); }
      }
      // A few collections into the database first.
      await new Promise((r) => setTimeout(r, 3500));
      const { page, context, errors } = await openHistory({ width: 1366, height: 768 }, url, false);
      assert.deepEqual(await page.$$eval("#history-latency-key span", (s) => s.map((e) => e.textContent)), ["fixture-site (tcp)"]);
      assert.ok(await page.evaluate(() => document.querySelector(".brand img").naturalWidth > 0), "the logo comes from the agent");
      assert.deepEqual(await layoutFaults(page), []);
      assert.ok(fs.existsSync(path.join(dir, "data", "history.db")));
      assert.deepEqual(errors, []);
      await context.close();
    } finally {
      agent.kill("SIGTERM");
    }
    assert.equal(await exited, 0, stderr);
  });
});
