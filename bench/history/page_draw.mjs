// The 30-day view of the "Histórico" page in headless Chromium, against the real agent
// answering from a year of 20 targets (tna_history_bench --year <file> made just before, so
// that it ends now): the time from the click on "30 d" to the drawn charts (request, answer,
// JSON, drawing), and the drawing alone. Runs inside a loopback-only network namespace:
//   TNA_NODE_MODULES=<dir with playwright-core> TNA_CHROMIUM=/usr/bin/chromium \
//   tests/browser/run-isolated.sh node bench/history/page_draw.mjs build/dev/tna <year file>
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const require = createRequire(path.join(process.env.TNA_NODE_MODULES, "x.js"));
const { chromium } = require("playwright-core");
const [binary, year] = process.argv.slice(2);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tna-history-draw-"));
fs.writeFileSync(path.join(dir, "config.yaml"), [
  "agent: {id: draw, name: Draw, interval_seconds: 3600, cache_path: " + path.join(dir, "cache.jsonl") + "}",
  // A copy: the agent's own collections must not change the year between runs.
  "history: {path: " + path.join(dir, "history.db") + ", max_size_mib: 64}", "",
].join("\n"));
fs.copyFileSync(year, path.join(dir, "history.db"));
const agent = spawn(binary, ["--config", path.join(dir, "config.yaml"), "--local-dashboard", "--dashboard-addr", "127.0.0.1:9494"], { stdio: "ignore" });
await new Promise((r) => setTimeout(r, 1500));
const browser = await chromium.launch({ executablePath: process.env.TNA_CHROMIUM, args: ["--no-sandbox", "--headless"] });
const totals = [], draws = [];
let points = 0, bytes = 0;
for (let run = 0; run < 7; run++) {
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  await page.goto("http://127.0.0.1:9494/", { waitUntil: "domcontentloaded" });
  await page.click('.nav li[data-view="history"]');
  await page.waitForFunction(() => !["carregando", "aguardando"].includes(document.getElementById("history-badge").textContent));
  const answer = page.waitForResponse((r) => r.url().includes("/api/history") && Number(new URL(r.url()).searchParams.get("to")) - Number(new URL(r.url()).searchParams.get("from")) === 2592000);
  const t0 = await page.evaluate(() => performance.now());
  await page.click('.ranges button[data-range="2592000"]');
  const res = await answer;
  bytes = (await res.body()).length;
  await page.waitForFunction(() => document.getElementById("history-step").textContent === "médias de 1 h" &&
    !["carregando"].includes(document.getElementById("history-badge").textContent));
  const t1 = await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(performance.now()))));
  totals.push(t1 - t0);
  draws.push(Number(await page.getAttribute("#history-view", "data-draw-ms")));
  points = await page.evaluate(() => document.querySelectorAll("#history-latency-key span").length);
  await page.close();
}
await browser.close();
agent.kill("SIGTERM");
const median = (v) => v.sort((a, b) => a - b)[Math.floor(v.length / 2)];
console.log(`30 days, ${points} timed targets, answer ${(bytes / 1024).toFixed(0)} KiB: click to drawn ${median(totals).toFixed(0)} ms, drawing ${median(draws).toFixed(0)} ms (medians of 7)`);
fs.rmSync(dir, { recursive: true, force: true });
