// The dashboard page in headless Chromium: fixture snapshots from a small local server, and
// one end-to-end run against the real agent. Runs inside a loopback-only network namespace.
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
const artifacts = process.env.TNA_ARTIFACTS ?? path.join(os.tmpdir(), "tna-browser-artifacts");
const fixture = (name) => JSON.parse(fs.readFileSync(path.join(here, "fixtures", name), "utf8"));

const GiB = 1024 ** 3;
const MiB = 1024 ** 2;

// --- the fixture server -------------------------------------------------------------------

// Serves the page on every path but /api/snapshot, which answers with `answer`:
// {json}, {raw, type} or {abort: true}.
function startFixtureServer() {
  const state = { answer: { json: fixture("zero.json") }, snapshotRequests: 0, waiters: [] };
  const server = http.createServer((req, res) => {
    if (req.url !== "/api/snapshot") {
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      res.end(fs.readFileSync(pagePath));
      return;
    }
    state.snapshotRequests++;
    const answer = state.answer;
    state.waiters = state.waiters.filter((w) => (state.snapshotRequests >= w.count ? (w.resolve(), false) : true));
    if (answer.abort) {
      req.socket.destroy();
      return;
    }
    if (answer.raw !== undefined) {
      res.writeHead(answer.status ?? 200, { "Content-Type": answer.type ?? "text/plain" });
      res.end(answer.raw);
      return;
    }
    res.writeHead(answer.status ?? 200, { "Content-Type": "application/json" });
    res.end(JSON.stringify(answer.json) + "\n");
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      state.url = `http://127.0.0.1:${server.address().port}/`;
      state.server = server;
      // Resolves once the page has asked for the snapshot `count` times in all.
      state.requestsReached = (count) =>
        state.snapshotRequests >= count ? Promise.resolve() : new Promise((r) => state.waiters.push({ count, resolve: r }));
      resolve(state);
    });
  });
}

// --- snapshot builders ---------------------------------------------------------------------

function snap(results, extra = {}) {
  return {
    payload: {
      agent_id: "a1", agent_name: "n1", hostname: "h1", os: "linux", os_version: "amd64",
      timestamp: "2024-05-01T12:00:00Z",
      identity: { hostname: "h1", local_ips: [], dns_servers: [], mac_addresses: [], agent_name: "n1", agent_id: "a1" },
      system: { cpu: { cores: 2 }, memory: { alloc_bytes: 1048576 }, disks: [], network: [], internet: {}, machine: {} },
      results,
      ...(extra.payload ?? {}),
    },
    last_sent_ok: true, server_enabled: false, server_online: true, queue_depth: 0, sent_cached: 0,
    local_time: "2024-05-01T12:00:00Z",
    collection: 7,
    ...extra.top,
  };
}
const ping = (latency, more = {}) => ({ type: "ping", name: "p", target: "192.0.2.1", success: true, latency_ms: latency, ...more });
const dns = (ms, more = {}) => ({ type: "dns", name: "d", target: "example.com", success: true, response_time_ms: ms, ...more });
const web = (ms, more = {}) => ({ type: "http", name: "w", target: "https://example.com/", success: true, total_time_ms: ms, ...more });
const speed = (mbps, more = {}) => ({
  type: "speed", name: "s", target: "https://example.com/f", success: true, speed_kind: "internet",
  throughput_mbps: mbps, bytes_transferred: 26214400, total_time_ms: 800, ...more,
});
const fail = (type) => ({ type, name: type, target: "t-" + type, success: false, error: type + " failed" });

// --- browser helpers -----------------------------------------------------------------------

let browser;
let site;

async function openPage(answer, options = {}) {
  site.answer = answer;
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 1440, height: 900 },
    locale: "pt-BR",
    timezoneId: "UTC",
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("dialog", (d) => { errors.push("dialog: " + d.message()); d.dismiss(); });
  if (options.clock) {
    // Time stands still until the test moves it.
    const start = new Date("2024-05-01T12:00:00Z");
    await page.clock.install({ time: start });
    // Far enough ahead that the clock has not passed it yet; no page timers exist so far.
    await page.clock.pauseAt(new Date(start.getTime() + 60_000));
  }
  const pending = options.beforeGoto ? options.beforeGoto(page) : undefined;
  const before = site.snapshotRequests;
  // Not waiting for "load": the logo's outside address never answers in here.
  await page.goto(options.url ?? site.url, { waitUntil: "domcontentloaded" });
  if (!options.noWait) {
    await site.requestsReached(before + 1);
    await page.waitForFunction(() => document.getElementById("subtitle").textContent.startsWith("Coleta #"));
  }
  return { page, context, errors, pending };
}

// One page for the snapshot-driven tests: each draw must replace everything the last one set.
let shared;
let drawSeq = 1000;
async function draw(data, status = 200) {
  const collection = ++drawSeq;
  site.answer = { json: { ...data, collection }, status };
  await shared.page.click("#refresh");
  await shared.page.waitForFunction((c) => document.getElementById("subtitle").textContent.startsWith(`Coleta #${c} `), collection);
  return shared.page;
}

const text = (page, id) => page.locator("#" + id).textContent();
const classes = async (page, id) => (await page.locator("#" + id).getAttribute("class")).split(/\s+/).filter(Boolean);
async function badge(page, id) {
  const cls = await classes(page, id);
  return { level: ["ok", "warn", "bad"].find((c) => cls.includes(c)) ?? "", text: await text(page, id) };
}
async function diagnosis(page) {
  const level = (await badge(page, "diagnosis")).level;
  return { level, title: await text(page, "diagnosis-title"), detail: await text(page, "diagnosis-detail") };
}
async function tableRows(page) {
  return page.$$eval("#results tr", (rows) => rows.map((tr) => {
    const cells = Array.from(tr.children);
    const dot = tr.querySelector(".dot");
    return { cells: cells.map((c) => c.textContent), dot: dot ? dot.className : "" };
  }));
}
async function identityRows(page) {
  return page.$$eval("#identity > div", (rows) => rows.map((r) => [r.children[0].textContent, r.children[1].textContent]));
}
async function bars(page) {
  return page.$$eval("#chart .bar", (els) => els.map((b) => ({ height: b.style.height, cls: b.className })));
}

before(async () => {
  fs.mkdirSync(artifacts, { recursive: true });
  site = await startFixtureServer();
  // The launcher gives the browser a fresh temporary --user-data-dir of its own.
  browser = await chromium.launch({
    executablePath: process.env.TNA_CHROMIUM ?? "/usr/bin/chromium",
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
  shared = await openPage({ json: fixture("zero.json") }, { clock: true });
});

after(async () => {
  assert.deepEqual(shared?.errors ?? [], []);
  await browser?.close();
  site?.server.close();
});

// --- tests ---------------------------------------------------------------------------------

describe("initial texts", () => {
  test("before the first answer the placeholders show", async () => {
    const { page, context, errors, pending } = await openPage({ abort: true }, {
      noWait: true, clock: true,
      beforeGoto: (p) => p.waitForEvent("requestfailed", (r) => r.url().endsWith("/api/snapshot")),
    });
    await pending;
    assert.equal(await page.title(), "Tresnel Local Dashboard");
    assert.equal(await page.getAttribute("html", "lang"), "pt-BR");
    assert.equal(await text(page, "subtitle"), "Aguardando primeira coleta...");
    assert.equal(await text(page, "countdown"), "refresh em 5s");
    assert.deepEqual(await diagnosis(page), { level: "", title: "Diagnóstico: coletando", detail: "aguardando primeira amostra" });
    assert.deepEqual(await badge(page, "server-pill"), { level: "warn", text: "API desligada" });
    assert.deepEqual(await badge(page, "health"), { level: "", text: "calculando" });
    assert.deepEqual(await badge(page, "gauge-badge"), { level: "", text: "aguardando" });
    assert.deepEqual(await badge(page, "speed-internet-badge"), { level: "", text: "aguardando" });
    assert.equal(await text(page, "speed-internet-latency"), "");
    assert.deepEqual(await badge(page, "speed-internet-verdict"), { level: "", text: "" });
    assert.deepEqual(await badge(page, "iface-badge"), { level: "ok", text: "ativa" });
    assert.deepEqual(await badge(page, "temp-badge"), { level: "warn", text: "sensor" });
    assert.deepEqual((await tableRows(page)).map((r) => r.cells), [["Aguardando dados..."]]);
    assert.equal(await page.locator("#chart .bar").count(), 0);
    assert.equal(await text(page, "identity-source"), "Dados coletados nesta máquina");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("snapshots", () => {
  test("zero snapshot of a server that has not collected yet", async () => {
    const { page, context, errors } = await openPage({ json: fixture("zero.json") });
    assert.equal(await text(page, "subtitle"), "Coleta #0 em 01/01/1, 00:00:00");
    assert.deepEqual((await tableRows(page)).map((r) => r.cells), [["Nenhum alvo configurado."]]);
    assert.deepEqual(await identityRows(page), [
      ["Gateway", "-"], ["IPs locais", "-"], ["DNS", "-"], ["MAC", "-"], ["Agente", " / "],
    ]);
    assert.equal(await text(page, "identity-source"), "Dados coletados nesta máquina");
    assert.deepEqual(await badge(page, "health"), { level: "warn", text: "atenção" });
    assert.deepEqual(await diagnosis(page), {
      level: "warn", title: "Diagnóstico: Rede em atenção", detail: "latência moderada ou amostra incompleta",
    });
    assert.deepEqual((await bars(page)).map((b) => b.height), ["8%", "18%", "12%", "22%", "15%", "30%", "16%", "11%"]);
    assert.equal(await text(page, "gauge-value"), "-");
    assert.deepEqual(await badge(page, "gauge-badge"), { level: "warn", text: "sem medição" });
    for (const kind of ["internet", "internal"]) {
      assert.equal(await text(page, `speed-${kind}`), "-");
      assert.deepEqual(await badge(page, `speed-${kind}-badge`), { level: "warn", text: "não configurado" });
      assert.equal(await text(page, `speed-${kind}-latency`), "");
      assert.deepEqual(await badge(page, `speed-${kind}-verdict`), { level: "", text: "" });
    }
    assert.deepEqual(await badge(page, "server-pill"), { level: "warn", text: "API desligada" });
    assert.deepEqual(await badge(page, "send-badge"), { level: "ok", text: "online" });
    assert.deepEqual(await badge(page, "public-ip"), { level: "ok", text: "IP público" });
    assert.equal(await text(page, "link-value"), "N/D");
    assert.deepEqual(await badge(page, "link-badge"), { level: "warn", text: "não informado" });
    assert.equal(await text(page, "iface-value"), "-");
    assert.deepEqual(await badge(page, "iface-badge"), { level: "warn", text: "interface" });
    for (const id of ["host", "os", "os-badge", "cpu", "agent-ram", "serial", "processor", "load", "ram-used", "ram-free", "disk-free", "isp"]) {
      assert.equal(await text(page, id), "-", id);
    }
    assert.equal(await text(page, "disk-total"), "- total");
    assert.equal(await text(page, "temp"), "N/D");
    assert.deepEqual(await badge(page, "temp-badge"), { level: "warn", text: "sem sensor" });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test("a full collection fills every region", async () => {
    const page = await draw(fixture("full.json"));
    assert.match(await text(page, "subtitle"), /^Coleta #\d+ em 01\/05\/2024, 12:00:03$/);
    const expectText = {
      host: "lab-pc", os: "windows", "os-badge": "amd64", cpu: "8", "agent-ram": "3.0 MB",
      isp: "Provedor Exemplo …", "link-value": "866 Mb", "iface-value": "Wi-Fi",
      serial: "SN-12345", processor: "Intel(R) Core(TM) i7-8650U …", load: "0.46",
      "ram-used": "11.0 GB", "ram-total": "16.0 GB total", "ram-free": "5.0 GB",
      "disk-free": "100 GB", "disk-total": "476 GB total", temp: "47.3 °C",
      "gauge-value": "104.9", "speed-internet": "104.9 Mbps", "speed-internal": "falhou",
      "speed-internet-latency": "58.4 ms sob carga", "speed-internal-latency": "",
    };
    for (const [id, want] of Object.entries(expectText)) assert.equal(await text(page, id), want, id);
    const expectBadges = {
      "public-ip": ["ok", "203.0.113.7"], "link-badge": ["ok", "negociado"], "iface-badge": ["ok", "Wi-Fi"],
      "temp-badge": ["ok", "acpi"], "gauge-badge": ["ok", "25.0 MB em 2000.0 ms"],
      "speed-internet-badge": ["ok", "25.0 MB em 2000.0 ms"], "speed-internal-badge": ["bad", "connection refused"],
      "speed-internet-verdict": ["warn", "chamadas podem oscilar"], "speed-internal-verdict": ["", ""],
      "server-pill": ["ok", "API online"], "send-badge": ["ok", "online"], health: ["bad", "crítico"],
    };
    for (const [id, [level, want]] of Object.entries(expectBadges)) {
      assert.deepEqual(await badge(page, id), { level, text: want }, id);
    }
    assert.deepEqual(await diagnosis(page), { level: "bad", title: "Diagnóstico: Rede ruim", detail: "falhas em speed" });
    assert.equal(await page.locator("#gauge").evaluate((g) => g.style.getPropertyValue("--fill")), "10.5");
    assert.deepEqual(await identityRows(page), [
      ["Gateway", "-"], ["IPs locais", "192.0.2.10, fe80::1"], ["DNS", "192.0.2.1"],
      ["MAC", "00:11:22:33:44:55, 0a:00:27:00:00:07"], ["Agente", "lab-pc-a638f1c0 / Lab & Office"],
    ]);
    assert.deepEqual(await tableRows(page), [
      { cells: ["ping", "192.0.2.1", "OK", "12.0 ms", "0%", "-"], dot: "dot up" },
      { cells: ["ping", "198.51.100.9", "OK", "18.3 ms", "12.5%", "-"], dot: "dot up" },
      { cells: ["dns", "example.com", "OK", "21.5 ms", "0%", "93.184.216.34"], dot: "dot up" },
      { cells: ["http", "https://example.com/", "OK", "120.3 ms", "0%", "HTTP 200"], dot: "dot up" },
      { cells: ["tcp", "192.0.2.5:22", "OK", "2.5 ms", "0%", "-"], dot: "dot up" },
      { cells: ["speed", "https://example.com/10MB", "OK", "2000.0 ms", "0%", "104.9 Mbps / 25.0 MB"], dot: "dot up" },
      { cells: ["speed", "http://192.0.2.20/file", "Falha", "-", "0%", "connection refused"], dot: "dot down" },
    ]);
  });

  // The kept answer of the public-address lookup, its age, and a refresh that failed.
  // [name, internet block, badge level, badge text, title]
  const internets = [
    ["fresh answer", { public_ip: "203.0.113.7", isp: "Provedor" }, "ok", "203.0.113.7", "consultado agora"],
    ["kept answer", { public_ip: "203.0.113.7", isp: "Provedor", age_seconds: 420 }, "ok", "203.0.113.7", "consultado há 7 min"],
    ["kept through a 429", { public_ip: "203.0.113.7", isp: "Provedor", age_seconds: 7300, error: "public IP lookup returned status 429" },
      "warn", "203.0.113.7 · há 2 h", "última resposta há 2 h; public IP lookup returned status 429"],
    ["no answer yet", { error: "public IP lookup returned status 429" }, "warn", "não identificado", "public IP lookup returned status 429"],
    ["lookup off", {}, "ok", "IP público", ""],
  ];
  for (const [name, internet, level, badgeText, title] of internets) {
    test(`public address: ${name}`, async () => {
      const data = snap([ping(10)]);
      data.payload.system.internet = internet;
      const page = await draw(data);
      assert.deepEqual(await badge(page, "public-ip"), { level, text: badgeText });
      assert.equal(await page.locator("#public-ip").getAttribute("title") ?? "", title);
      assert.equal(await text(page, "isp"), internet.isp ?? "-");
    });
  }

  test("snapshot values are shown as text, never run as markup", async () => {
    const markup = "<img src=x onerror=alert(1)>";
    const data = snap([{ type: "tcp", name: markup, target: markup, success: false, error: "<b>&amp;</b>" }], {
      payload: { hostname: markup },
    });
    data.payload.system.internet = { isp: "<i>x</i>" };
    data.payload.identity.agent_name = markup;
    const page = await draw(data);
    const rows = await tableRows(page);
    assert.equal(rows[0].cells[1], markup);
    assert.equal(rows[0].cells[5], "<b>&amp;</b>");
    assert.equal(await text(page, "host"), markup);
    assert.equal(await text(page, "isp"), "<i>x</i>");
    assert.equal((await identityRows(page))[4][1], "a1 / " + markup);
    assert.equal(await page.locator("img").count(), 1, "only the logo is an image");
    assert.equal(await page.locator("b, i").count(), 0);
  });
});

describe("indicators", () => {
  // [name, results, diagnosis level, title, detail, health level]
  const verdicts = [
    ["loss exactly 5 is no loss verdict", [ping(10, { packet_loss: 5 })], "ok", "Rede boa", "sem perda e latência aceitável", "ok"],
    ["loss 6 is bad", [ping(10, { packet_loss: 6 }), dns(10)], "bad", "Rede ruim", "perda acima de 5%", "bad"],
    ["failures name their distinct types in order", [ping(10), fail("dns"), fail("http"), fail("dns")], "bad", "Rede ruim", "falhas em dns, http", "bad"],
    ["DNS at 250 ms is not slow", [ping(10), dns(250)], "ok", "Rede boa", "sem perda e latência aceitável", "ok"],
    ["DNS at 250.1 ms is slow", [ping(10), dns(250.1)], "warn", "Rede em atenção", "DNS lento detectado", "ok"],
    ["HTTP at 800 ms is not slow", [ping(10), web(800)], "ok", "Rede boa", "sem perda e latência aceitável", "ok"],
    ["HTTP over 800 ms is slow", [ping(10), web(800.5)], "warn", "Rede boa, aplicações lentas", "HTTP acima de 800 ms", "ok"],
    ["fast pings and 150 Mbps", [ping(10), ping(25), speed(150)], "ok", "Rede excelente", "baixa latência e boa velocidade", "ok"],
    ["fast pings and 80 Mbps", [ping(10), ping(25), speed(80)], "ok", "Rede boa", "sem perda e latência aceitável", "ok"],
    ["fast pings and 15 Mbps", [ping(10), ping(25), speed(15)], "warn", "Internet limitada", "speed test abaixo de 20 Mbps", "ok"],
    ["pings without latency average 0", [ping(undefined), ping(0)], "warn", "Rede em atenção", "latência moderada ou amostra incompleta", "ok"],
    ["average ping of 50 is not good", [ping(50)], "warn", "Rede em atenção", "latência moderada ou amostra incompleta", "ok"],
    ["a slow speed download warns the health badge", [ping(10), speed(150, { total_time_ms: 1000.5 })], "ok", "Rede excelente", "baixa latência e boa velocidade", "warn"],
    ["ping latency over 100 warns", [ping(100.5)], "warn", "Rede em atenção", "latência moderada ou amostra incompleta", "warn"],
  ];
  for (const [name, results, level, title, detail, health] of verdicts) {
    test(name, async () => {
      const page = await draw(snap(results));
      assert.deepEqual(await diagnosis(page), { level, title: "Diagnóstico: " + title, detail });
      assert.equal((await badge(page, "health")).level, health);
    });
  }

  // [throughput, gauge level, number, fill]
  const gauges = [
    [29.9, "bad", "29.9", "3.0"],
    [30, "warn", "30.0", "3.0"],
    [100, "ok", "100.0", "10.0"],
    [2500, "ok", "2500.0", "100.0"],
  ];
  for (const [mbps, level, number, fill] of gauges) {
    test(`gauge at ${mbps} Mbps`, async () => {
      const page = await draw(snap([ping(10), speed(mbps)]));
      assert.equal(await text(page, "gauge-value"), number);
      assert.deepEqual(await badge(page, "gauge-badge"), { level, text: "25.0 MB em 800.0 ms" });
      assert.equal(await page.locator("#gauge").evaluate((g) => g.style.getPropertyValue("--fill")), fill);
    });
  }

  test("a failed internet speed test leaves the gauge without a measurement", async () => {
    const page = await draw(snap([speed(500, { success: false, error: "timeout" })]));
    assert.equal(await text(page, "gauge-value"), "-");
    assert.deepEqual(await badge(page, "gauge-badge"), { level: "warn", text: "sem medição" });
    assert.equal(await text(page, "speed-internet"), "falhou");
    assert.deepEqual(await badge(page, "speed-internet-badge"), { level: "bad", text: "timeout" });
    assert.deepEqual(await badge(page, "speed-internal-badge"), { level: "warn", text: "não configurado" });
  });

  // Latency under load on the speed cards, judged by what the download added to the idle
  // latency. [name, latency members, level, verdict, loaded text]
  const loaded = [
    ["29.9 ms added is good for calls", { idle_latency_ms: 5, loaded_latency_ms: 34.9 }, "ok", "bom para chamadas de vídeo", "34.9 ms sob carga"],
    ["30 ms added may waver", { idle_latency_ms: 5, loaded_latency_ms: 35 }, "warn", "chamadas podem oscilar", "35.0 ms sob carga"],
    ["100 ms added still wavers", { idle_latency_ms: 5, loaded_latency_ms: 105 }, "warn", "chamadas podem oscilar", "105.0 ms sob carga"],
    ["over 100 ms added stalls calls", { idle_latency_ms: 5, loaded_latency_ms: 105.1 }, "bad", "chamadas travam com a rede ocupada", "105.1 ms sob carga"],
    ["a deep queue on a far server", { idle_latency_ms: 180, loaded_latency_ms: 205, loaded_jitter_ms: 7 }, "ok", "bom para chamadas de vídeo", "205.0 ms sob carga"],
    ["without the idle figure the whole latency counts", { loaded_latency_ms: 100.5 }, "bad", "chamadas travam com a rede ocupada", "100.5 ms sob carga"],
    ["loaded below idle adds nothing", { idle_latency_ms: 12, loaded_latency_ms: 11 }, "ok", "bom para chamadas de vídeo", "11.0 ms sob carga"],
  ];
  for (const [name, members, level, verdict, latency] of loaded) {
    test(`speed cards under load: ${name}`, async () => {
      const lan = speed(500, { speed_kind: "internal", ...members });
      const page = await draw(snap([ping(10), speed(150, members), lan]));
      for (const kind of ["internet", "internal"]) {
        assert.equal(await text(page, `speed-${kind}-latency`), latency, kind);
        assert.deepEqual(await badge(page, `speed-${kind}-verdict`), { level, text: verdict }, kind);
      }
      // The rate and its badge stay as they were.
      assert.equal(await text(page, "speed-internet"), "150.0 Mbps");
      assert.deepEqual(await badge(page, "speed-internet-badge"), { level: "ok", text: "25.0 MB em 800.0 ms" });
    });
  }

  test("speed cards without a latency measurement show none", async () => {
    const older = speed(150);  // an agent that measured no latency
    const failed = speed(0, { speed_kind: "internal", success: false, error: "timeout", idle_latency_ms: 4, loaded_latency_ms: 90 });
    const page = await draw(snap([ping(10), older, failed]));
    for (const kind of ["internet", "internal"]) {
      assert.equal(await text(page, `speed-${kind}-latency`), "", kind);
      assert.deepEqual(await badge(page, `speed-${kind}-verdict`), { level: "", text: "" }, kind);
      assert.equal(await page.locator(`#speed-${kind}-latency`).getAttribute("title"), null, kind);
    }
    const cards = await page.locator(".speeds").textContent();
    assert.doesNotMatch(cards, /NaN|undefined/);
    // A later draw without the members clears what an earlier one showed.
    await draw(snap([speed(150, { idle_latency_ms: 5, loaded_latency_ms: 200 })]));
    await draw(snap([speed(150, { loaded_latency_ms: "fast" })]));
    assert.equal(await text(shared.page, "speed-internet-latency"), "");
    assert.deepEqual(await badge(shared.page, "speed-internet-verdict"), { level: "", text: "" });
  });

  test("the loaded latency's details come with it", async () => {
    const page = await draw(snap([speed(150, { idle_latency_ms: 12.3, loaded_latency_ms: 58.4, loaded_jitter_ms: 9.8, responsiveness_rpm: 1027.397 })]));
    assert.equal(await page.locator("#speed-internet-latency").getAttribute("title"),
      "ociosa 12.3 ms · sob carga 58.4 ms · variação 9.8 ms · 1027 RPM");
  });

  test("chart bars: height clamped to 8..100 percent, colour by value", async () => {
    const values = [100, 100.5, 300, 300.5, 3];
    const page = await draw(snap(values.map((v) => ping(v))));
    assert.deepEqual(await bars(page), [
      { height: "100%", cls: "bar" },
      { height: "100%", cls: "bar warnbar" },
      { height: "100%", cls: "bar warnbar" },
      { height: "100%", cls: "bar badbar" },
      { height: "8%", cls: "bar" },
    ]);
  });

  test("chart draws at most 20 bars, taking each result's first set time", async () => {
    const results = [{ type: "tcp", name: "t", target: "x:1", success: true, connect_time_ms: 42 }];
    for (let i = 0; i < 24; i++) results.push(ping(10 + i));
    const page = await draw(snap(results));
    const drawn = await bars(page);
    assert.equal(drawn.length, 20);
    assert.equal(drawn[0].height, "42%");
    assert.equal(drawn[19].height, "28%");
  });

  // [name, top-level fields, pill level, pill text, send badge]
  const delivery = [
    ["delivery off whatever the queue", { server_enabled: false, server_online: true, queue_depth: 5 }, "warn", "API desligada", ["ok", "online"]],
    ["online with an empty queue", { server_enabled: true, server_online: true, queue_depth: 0 }, "ok", "API online", ["ok", "online"]],
    ["online with a backlog left", { server_enabled: true, server_online: true, queue_depth: 2, last_error: "some cached payloads could not be sent" }, "ok", "API online · fila 2", ["bad", "erro de envio"]],
    ["collector down with three queued", { server_enabled: true, server_online: false, queue_depth: 3, last_error: "connection refused" }, "bad", "API offline · fila 3", ["bad", "erro de envio"]],
    ["offline without a queue depth", { server_enabled: true, server_online: false, queue_depth: undefined }, "bad", "API offline · fila 0", ["ok", "online"]],
  ];
  for (const [name, top, level, pill, [sendLevel, sendText]] of delivery) {
    test(`delivery pill: ${name}`, async () => {
      const page = await draw(snap([ping(10)], { top }));
      assert.deepEqual(await badge(page, "server-pill"), { level, text: pill });
      assert.deepEqual(await badge(page, "send-badge"), { level: sendLevel, text: sendText });
    });
  }
});

describe("value formats", () => {
  // [name, system block changes, element id, expected text]
  const formats = [
    ["provider of 18 characters stays whole", { internet: { isp: "ABCDEFGHIJKLMNOPQR" } }, "isp", "ABCDEFGHIJKLMNOPQR"],
    ["provider of 19 characters is cut", { internet: { isp: "ABCDEFGHIJKLMNOPQRS" } }, "isp", "ABCDEFGHIJKLMNOPQ…"],
    ["organisation stands in for a missing provider", { internet: { org: "Org Ltda" } }, "isp", "Org Ltda"],
    ["size just below 100 GB keeps a decimal", { disks: [{ path: "/", free_bytes: Math.round(99.97 * GiB), total_bytes: 100 * GiB }] }, "disk-free", "100.0 GB"],
    ["size of 100 GB drops decimals", { disks: [{ path: "/", free_bytes: 1, total_bytes: 100 * GiB }] }, "disk-total", "100 GB total"],
    ["machine model when the processor has none", { machine: { model_name: "Latitude 7490" } }, "processor", "Latitude 7490"],
    ["load of 0 shows a dash", { cpu: { cores: 2, load_1: 0 } }, "load", "-"],
    ["cores when logical cores are missing", { cpu: { cores: 6 } }, "cpu", "6"],
    ["no cpu block at all", { cpu: null }, "cpu", "-"],
    ["speed label wins over the number", { network: [{ name: "eth0", status: "active", speed_label: "1 Gbps", speed_mbps: 1000 }] }, "link-value", "1 Gbps"],
    ["wireless without a speed", { network: [{ name: "wlan0", status: "active", hardware_port: "Wi-Fi" }] }, "link-value", "Wi-Fi"],
    ["first active interface without a primary guess", { network: [{ name: "eth1", status: "inactive" }, { name: "eth0", status: "active" }] }, "iface-value", "eth0"],
    ["Wi-Fi: band, signal and the faster rate",
      { network: [{ name: "Wi-Fi", status: "active", is_primary_guess: true, hardware_port: "Wi-Fi", speed_mbps: 866, wifi: { band: "5 GHz", signal_dbm: -58, rx_rate_mbps: 866.7, tx_rate_mbps: 780 } }] },
      "link-value", "Wi-Fi 5 GHz · −58 dBm · 867 Mbps"],
    ["Wi-Fi without rates shows the link speed",
      { network: [{ name: "wlan0", status: "active", is_primary_guess: true, speed_label: "144 Mbps", wifi: { band: "2.4 GHz", signal_dbm: -70 } }] },
      "link-value", "Wi-Fi 2.4 GHz · −70 dBm · 144 Mbps"],
    ["Wi-Fi of which only the signal is known",
      { network: [{ name: "Wi-Fi", status: "active", is_primary_guess: true, wifi: { signal_dbm: -61, location_denied: true } }] },
      "link-value", "Wi-Fi · −61 dBm"],
    ["the Wi-Fi of an interface that is not the primary one is not the link's",
      { network: [{ name: "eth0", status: "active", is_primary_guess: true, hardware_port: "Ethernet", speed_label: "1 Gbps" },
                  { name: "wlan0", status: "active", wifi: { band: "5 GHz", signal_dbm: -50 } }] },
      "link-value", "Cabo 1 Gbps"],
    ["a cable without a speed stays unknown",
      { network: [{ name: "eth0", status: "active", is_primary_guess: true, hardware_port: "Ethernet" }] }, "link-value", "N/D"],
    ["a VPN carries the traffic", { network: [{ name: "tun0", status: "active", is_primary_guess: true, vpn: true }] }, "iface-badge", "VPN"],
  ];
  for (const [name, system, id, want] of formats) {
    test(name, async () => {
      const data = snap([ping(10)]);
      Object.assign(data.payload.system, system);
      const page = await draw(data);
      assert.equal(await text(page, id), want);
    });
  }

  // [snapshot's os, identity card's source line]
  const sources = [
    ["windows", "Dados coletados no Windows"],
    ["linux", "Dados coletados no Linux"],
    ["darwin", "Dados coletados no macOS"],
    ["freebsd", "Dados coletados no freebsd"],
    // A name that is also a property of every script object is still just a name.
    ["constructor", "Dados coletados no constructor"],
    ["", "Dados coletados nesta máquina"],
  ];
  for (const [os, want] of sources) {
    test(`identity source for the system "${os}"`, async () => {
      const page = await draw(snap([ping(10)], { payload: { os } }));
      assert.equal(await text(page, "identity-source"), want);
    });
  }

  test("result rows: loss, time fallbacks and detail precedence", async () => {
    const results = [
      { type: "speed", name: "s", target: "u1", success: false, error: "boom", throughput_mbps: 50, bytes_transferred: MiB },
      { type: "speed", name: "s", target: "u2", success: true, throughput_mbps: 94.25, bytes_transferred: 25 * MiB, http_status_code: 200 },
      { type: "http", name: "h", target: "u3", success: true, connect_time_ms: 7.04, http_status_code: 404 },
      { type: "ping", name: "p", target: "u4", success: true, latency_ms: 1.25, packet_loss: 0 },
    ];
    const page = await draw(snap(results));
    assert.deepEqual((await tableRows(page)).map((r) => r.cells.slice(3)), [
      ["-", "0%", "boom"],
      ["-", "0%", "94.3 Mbps / 25.0 MB"],
      ["7.0 ms", "0%", "HTTP 404"],
      ["1.3 ms", "0%", "-"],
    ]);
  });

  // [name, identity changes, network, identity rows]
  const identityCards = [
    ["the Wi-Fi network after the gateway, the VPN beside it", { default_gateway: "192.168.1.1" },
      [{ name: "wlan0", status: "active", is_primary_guess: true, wifi: { ssid: "Casa <5G>", bssid: "aa:bb:cc:dd:ee:ff" } },
       { name: "tun0", status: "active", vpn: true }],
      [["Gateway", "192.168.1.1 · via VPN"], ["Wi-Fi", "Casa <5G>"], ["IPs locais", "-"], ["DNS", "-"], ["MAC", "-"], ["Agente", "a1 / n1"]]],
    ["a name the system withheld", {},
      [{ name: "Wi-Fi", status: "active", is_primary_guess: true, wifi: { signal_dbm: -61, location_denied: true } }],
      [["Gateway", "-"], ["Wi-Fi", "localização desativada: nome da rede oculto"], ["IPs locais", "-"], ["DNS", "-"], ["MAC", "-"], ["Agente", "a1 / n1"]]],
    ["a VPN without a gateway", { dns_servers: ["10.8.0.1", "192.168.1.1"] }, [{ name: "ppp0", status: "active", vpn: true }],
      [["Gateway", "via VPN"], ["IPs locais", "-"], ["DNS", "10.8.0.1, 192.168.1.1"], ["MAC", "-"], ["Agente", "a1 / n1"]]],
  ];
  for (const [name, identity, network, rows] of identityCards) {
    test(`identity card: ${name}`, async () => {
      const data = snap([ping(10)]);
      Object.assign(data.payload.identity, identity);
      data.payload.system.network = network;
      const page = await draw(data);
      assert.deepEqual(await identityRows(page), rows);
    });
  }

  test("an interface that is neither primary nor active leaves the link unknown", async () => {
    const data = snap([ping(10)]);
    data.payload.system.network = [{ name: "eth9", status: "inactive", hardware_port: "Ethernet" }];
    data.payload.system.internet = { error: "lookup failed" };
    const page = await draw(data);
    assert.equal(await text(page, "link-value"), "N/D");
    assert.deepEqual(await badge(page, "link-badge"), { level: "warn", text: "não informado" });
    assert.equal(await text(page, "iface-value"), "-");
    assert.deepEqual(await badge(page, "iface-badge"), { level: "warn", text: "interface" });
    assert.deepEqual(await badge(page, "public-ip"), { level: "warn", text: "não identificado" });
  });
});

describe("refresh", () => {
  // Records every change of the subtitle, the host and the table so no redraw slips by unseen.
  async function watchRedraws(page) {
    await page.evaluate(() => {
      window.__observer?.disconnect();
      window.__redraws = [];
      window.__observer = new MutationObserver(() => window.__redraws.push(document.getElementById("subtitle").textContent));
      for (const id of ["subtitle", "results", "host"]) {
        window.__observer.observe(document.getElementById(id), { childList: true, characterData: true, subtree: true });
      }
    });
  }

  // [name, answer that must not be drawn, event that shows the page got it]
  const badAnswers = [
    ["a failed fetch", { abort: true }, "requestfailed"],
    ["a non-JSON answer", { raw: "<html>oops</html>", type: "text/html", status: 500 }, "requestfinished"],
    ["an empty answer", { raw: "", type: "application/json" }, "requestfinished"],
  ];
  for (const [name, answer, event] of badAnswers) {
    test(`${name} keeps the last drawing`, async () => {
      const page = await draw(fixture("full.json"));
      await watchRedraws(page);
      site.answer = answer;
      const seen = page.waitForEvent(event, (r) => r.url().endsWith("/api/snapshot"));
      await page.click("#refresh");
      await seen;
      // A good answer next: the only redraw recorded must be that one.
      await draw(snap([ping(10)]));
      const redraws = await page.evaluate(() => window.__redraws);
      assert.ok(redraws.length > 0);
      assert.ok(redraws.every((t) => t === redraws.at(-1)), `unexpected redraw after ${name}: ${JSON.stringify(redraws)}`);
      assert.match(redraws.at(-1), new RegExp(`^Coleta #${drawSeq} `));
    });
  }

  test("a JSON answer is drawn whatever its status", async () => {
    await draw(snap([ping(10)]), 503);
  });

  test("countdown, button and the periodic refresh", async () => {
    const { page, context } = await openPage({ json: snap([ping(10)]) }, { clock: true });
    const start = site.snapshotRequests;
    assert.equal(await text(page, "countdown"), "refresh em 5s");
    await page.clock.runFor(1000);
    assert.equal(await text(page, "countdown"), "refresh em 4s");
    await page.clock.runFor(2000);
    assert.equal(await text(page, "countdown"), "refresh em 2s");

    await page.click("#refresh");
    await site.requestsReached(start + 1);
    assert.equal(await text(page, "countdown"), "refresh em 5s");
    await page.clock.runFor(1000);
    assert.equal(await text(page, "countdown"), "refresh em 4s");
    assert.equal(site.snapshotRequests, start + 1);

    // The 5-second timer was not restarted by the button: it fires at 5 s from the start.
    await page.clock.runFor(1000);
    await site.requestsReached(start + 2);
    assert.equal(site.snapshotRequests, start + 2);
    await context.close();
  });

  test("the countdown shows 0 and starts over at 5 without showing it", async () => {
    const { page, context } = await openPage({ json: snap([ping(10)]) }, { clock: true });
    // The button at 1 s moves the countdown out of step with the 5-second timer.
    await page.clock.runFor(1000);
    await page.click("#refresh");
    const seen = [];
    for (let i = 0; i < 6; i++) {
      await page.clock.runFor(1000);
      seen.push(await text(page, "countdown"));
    }
    // t=2..4: 4,3,2; t=5: periodic refresh shows 5, then the tick 4; t=6,7: 3, 2.
    assert.deepEqual(seen, ["refresh em 4s", "refresh em 3s", "refresh em 2s", "refresh em 4s", "refresh em 3s", "refresh em 2s"]);
    await context.close();
  });
});

// The window sizes most users' screens give the page: the common laptop ones and full HD.
const screens = [{ width: 1366, height: 768 }, { width: 1280, height: 720 }, { width: 1920, height: 1080 }];

// The texts of the cards (values and badges), of the network card and of the panel headings'
// badges that do not read whole: wider or taller than their box (so cut, with an ellipsis or
// not), or standing outside their card, whose edge would cut them.
async function cutTexts(page) {
  return page.$$eval(".card .value, .card .badge, .card .latency, .card .verdict, .network .value, .network .badge, .panel-head .badge", (els) =>
    els.flatMap((e) => {
      if (!e.getClientRects().length) return [];  // not shown at all
      const box = e.getBoundingClientRect();
      const card = e.closest(".card, .network, .panel").getBoundingClientRect();
      const outside = box.left < card.left - 0.5 || box.right > card.right + 0.5 || box.top < card.top - 0.5 || box.bottom > card.bottom + 0.5;
      if (e.scrollWidth <= e.clientWidth && e.scrollHeight <= e.clientHeight && !outside) return [];
      return [`#${e.id || e.className} "${e.textContent}": needs ${e.scrollWidth}x${e.scrollHeight}, has ${e.clientWidth}x${e.clientHeight}${outside ? ", outside its card" : ""}`];
    }));
}

async function expectWholeTexts(page, name) {
  for (const size of screens) {
    await page.setViewportSize(size);
    const where = `${name}-${size.width}x${size.height}`;
    await page.screenshot({ path: path.join(artifacts, `dashboard-${where}.png`) });
    assert.deepEqual(await cutTexts(page), [], where);
  }
}

describe("layout", () => {
  // [name, snapshot]: a full hand-made collection and one made by the Windows agent under Wine
  // (tests/windows/host_facts_test.cpp keeps a fresh one among the build's artifacts).
  const wholeTexts = [
    ["full", () => fixture("full.json")],
    ["windows-agent", () => fixture("windows-agent.json")],
    // The longest link text on 2.4 GHz (its fastest rate, a weak signal); a VPN, long names.
    ["wifi-vpn", () => fixture("wifi-vpn.json")],
  ];
  for (const [name, data] of wholeTexts) {
    test(`${name}: every card text reads whole on laptop and full-HD screens`, async () => {
      const { page, context, errors } = await openPage({ json: data() });
      await expectWholeTexts(page, name);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  test("the Windows agent's snapshot fills the host cards", async () => {
    const { page, context } = await openPage({ json: fixture("windows-agent.json") });
    for (const id of ["ram-used", "ram-total", "disk-free", "disk-total", "ram-free", "processor"]) {
      assert.doesNotMatch(await text(page, id), /^-/, id);
    }
    assert.equal(await text(page, "identity-source"), "Dados coletados no Windows");
    await context.close();
  });

  const regions = [".header", ".col-left", ".metrics", ".machine", ".speeds", ".lower", ".results"];
  async function boxes(page) {
    const out = {};
    for (const sel of regions) out[sel] = await page.locator(sel).boundingBox();
    return out;
  }

  test("wide window: grid regions fit one screen", async () => {
    const { page, context } = await openPage({ json: fixture("full.json") });
    const b = await boxes(page);
    assert.ok(await page.locator(".sidebar").isVisible());
    assert.equal(Math.round((await page.locator(".sidebar").boundingBox()).width), 148);
    assert.ok(b[".col-left"].x < b[".metrics"].x && b[".metrics"].x < b[".machine"].x);
    assert.equal(b[".metrics"].x, b[".speeds"].x);
    assert.ok(b[".speeds"].y > b[".metrics"].y);
    assert.equal(b[".results"].y, b[".lower"].y);
    assert.equal(Math.round(b[".header"].height), 36);
    assert.equal(Math.round(b[".metrics"].height), 136);
    assert.equal(Math.round(b[".speeds"].height), 86);
    const scroll = await page.evaluate(() => [document.documentElement.scrollHeight, window.innerHeight]);
    assert.ok(scroll[0] <= scroll[1], "the page itself does not scroll");
    await page.screenshot({ path: path.join(artifacts, "dashboard-wide.png") });
    await context.close();
  });

  test("narrow window: regions stack in document order", async () => {
    const { page, context } = await openPage({ json: fixture("full.json") }, { viewport: { width: 760, height: 1000 } });
    assert.equal(await page.locator(".sidebar").isVisible(), false);
    const b = await boxes(page);
    for (let i = 1; i < regions.length; i++) {
      const [prev, cur] = [b[regions[i - 1]], b[regions[i]]];
      assert.ok(cur.y >= prev.y + prev.height, `${regions[i]} below ${regions[i - 1]}`);
      assert.equal(cur.x, prev.x);
    }
    await page.screenshot({ path: path.join(artifacts, "dashboard-narrow.png"), fullPage: true });
    await context.close();
  });
});

// --- diagnosis: the agent's verdict and the path view --------------------------------------

const hop = (ttl, address, more = {}) => ({
  ttl, address, sent: 3, received: 3, latency_ms: ttl * 1.7, min_latency_ms: ttl * 1.5, max_latency_ms: ttl * 2,
  ...more,
});
// A path of `n` hops: the gateway, the provider's edge, then routers up to the destination.
function trace(n, more = {}) {
  const hops = [];
  for (let ttl = 1; ttl <= n; ttl++) {
    if (ttl === 1) hops.push(hop(1, n === 1 ? "198.51.100.10" : "192.168.0.1", n === 1 ? { provider_edge: true } : {}));
    else if (ttl === 2) hops.push(hop(2, "203.0.113.1", { provider_edge: true }));
    else hops.push(hop(ttl, ttl === n ? "198.51.100.10" : `198.51.100.${100 + ttl}`));
  }
  return { name: "Destino", target: "198.51.100.10", address: "198.51.100.10", time: "2024-05-01T12:00:00Z",
           method: "icmp", reached: true, hops, ...more };
}
const gatewayOk = { address: "192.168.0.1", method: "icmp", sent: 4, received: 4, latency_ms: 1.2, min_latency_ms: 0.9, max_latency_ms: 1.6, jitter_ms: 0.2 };
function withDiagnosis(diagnosis, base = snap([ping(10)])) {
  const data = structuredClone(base);
  data.payload.diagnosis = diagnosis;
  return data;
}

describe("diagnosis", () => {
  // [layer, target, evidence, level, title]
  const banners = [
    ["ok", "", "rede local, provedor e destinos respondem bem", "ok", "Rede OK"],
    ["link", "", "sinal Wi-Fi fraco: -75 dBm em Casa (chamadas pedem -67 dBm ou mais)", "bad", "Problema no Wi-Fi"],
    ["link", "", "a interface eth0 está sem conexão", "bad", "Problema na conexão de rede"],
    ["local", "", "perda de 50 % até o gateway 192.168.0.1", "bad", "Problema na rede local (roteador)"],
    ["provider", "", "perda de 33 % a partir de 203.0.113.6 (salto 3) até Destino", "bad", "Problema no provedor"],
    ["dns", "", "o DNS não resolve site.test (os endereços diretos respondem)", "bad", "Problema no DNS"],
    ["destination", "Loja <1> & co", "Loja <1> & co não responde", "warn", "Problema no destino: Loja <1> & co"],
  ];
  for (const [layer, target, evidence, level, title] of banners) {
    test(`banner for the verdict "${layer}": ${title}`, async () => {
      // The verdict holds even where the page's own rules would say otherwise.
      const page = await draw(withDiagnosis({ verdict: { layer, target, evidence } }, snap([fail("ping")])));
      assert.deepEqual(await diagnosis(page), { level, title: "Diagnóstico: " + title, detail: evidence });
    });
  }

  test("a verdict of a layer the page does not know leaves the page's own rules", async () => {
    const page = await draw(withDiagnosis({ verdict: { layer: "elsewhere", evidence: "x" } }, snap([fail("ping")])));
    assert.deepEqual(await diagnosis(page), { level: "bad", title: "Diagnóstico: Rede ruim", detail: "falhas em ping" });
  });

  async function hopRows(page) {
    return page.$$eval("#paths .hop", (rows) => rows.map((li) => ({
      cells: Array.from(li.children).map((c) => c.firstChild?.textContent ?? ""),
      edge: !!li.querySelector(".edge"),
      loss: li.querySelector(".loss")?.className ?? "",
    })));
  }

  test("no trace at all", async () => {
    const page = await draw(withDiagnosis({ verdict: { layer: "ok", evidence: "ok" } }));
    assert.equal(await page.locator("#paths").textContent(), "Nenhum rastreamento ainda.");
    assert.deepEqual(await badge(page, "gateway-badge"), { level: "", text: "sem gateway" });
    // Nor without a diagnosis.
    const again = await draw(snap([ping(10)]));
    assert.equal(await again.locator("#paths").textContent(), "Nenhum rastreamento ainda.");
  });

  test("hops in order with loss, latency and the provider's edge", async () => {
    // A router that holds back its own answers, and a silent one: no loss after them.
    const held = trace(5);
    held.hops[1].packet_loss = 66.7;
    held.hops[1].received = 1;
    held.hops[2] = { ttl: 3, sent: 3, received: 0, packet_loss: 100 };
    // Loss from the fourth hop on, to the end.
    const lossy = trace(5, { name: "Outro", target: "198.51.100.20" });
    lossy.hops[3].packet_loss = 66.7;
    lossy.hops[4].packet_loss = 33.3;
    const page = await draw(withDiagnosis({ gateway: gatewayOk, paths: [held, lossy], verdict: { layer: "ok", evidence: "ok" } }));
    assert.deepEqual(await hopRows(page), [
      { cells: ["1", "192.168.0.1", "0%", "1,7 ms"], edge: false, loss: "loss" },
      { cells: ["2", "203.0.113.1", "67%", "3,4 ms"], edge: true, loss: "loss passing" },
      { cells: ["3", "sem resposta", "-", "-"], edge: false, loss: "loss passing" },
      { cells: ["4", "198.51.100.104", "0%", "6,8 ms"], edge: false, loss: "loss" },
      { cells: ["5", "198.51.100.10", "0%", "8,5 ms"], edge: false, loss: "loss" },
      { cells: ["1", "192.168.0.1", "0%", "1,7 ms"], edge: false, loss: "loss" },
      { cells: ["2", "203.0.113.1", "0%", "3,4 ms"], edge: true, loss: "loss" },
      { cells: ["3", "198.51.100.103", "0%", "5,1 ms"], edge: false, loss: "loss" },
      { cells: ["4", "198.51.100.104", "67%", "6,8 ms"], edge: false, loss: "loss lost" },
      { cells: ["5", "198.51.100.10", "33%", "8,5 ms"], edge: false, loss: "loss lost" },
    ]);
    assert.deepEqual(await page.locator("#paths .path-head strong").allTextContents(),
                     ["Destino (198.51.100.10)", "Outro (198.51.100.20)"]);
    assert.deepEqual(await badge(page, "gateway-badge"), { level: "ok", text: "gateway 1,2 ms" });
  });

  // [name, gateway, level, text]
  const gateways = [
    ["answering with loss", { ...gatewayOk, received: 2, packet_loss: 50 }, "bad", "gateway 50% perda"],
    ["answering no ping", { ...gatewayOk, received: 0, packet_loss: 100, latency_ms: 0 }, "warn", "gateway sem resposta a ping"],
    ["not tested", { address: "192.168.0.1", sent: 0, received: 0, error: "echo: no socket" }, "warn", "gateway não testado"],
  ];
  for (const [name, gateway, level, textWanted] of gateways) {
    test(`gateway badge: ${name}`, async () => {
      const page = await draw(withDiagnosis({ gateway, verdict: { layer: "ok", evidence: "ok" } }));
      assert.deepEqual(await badge(page, "gateway-badge"), { level, text: textWanted });
    });
  }

  // The path view's texts that do not read whole (the address may be cut with an ellipsis,
  // whose full text is its title), and whether its list scrolls inside the panel.
  async function pathLayout(page) {
    return page.evaluate(() => {
      const cut = [];
      for (const e of document.querySelectorAll("#paths .hop .ttl, #paths .hop .edge, #paths .hop .loss, #paths .hop .lat, #paths .path-head span, #gateway-badge")) {
        if (e.scrollWidth > e.clientWidth || e.scrollHeight > e.clientHeight) cut.push(`${e.className} "${e.textContent}"`);
      }
      const panel = document.querySelector(".paths").getBoundingClientRect();
      const wrap = document.getElementById("paths");
      return {
        cut,
        inWindow: panel.bottom <= window.innerHeight + 0.5 && panel.right <= window.innerWidth + 0.5,
        scrolls: wrap.scrollHeight > wrap.clientHeight,
        pageScrolls: document.documentElement.scrollHeight > window.innerHeight,
      };
    });
  }

  for (const [name, paths] of [["one hop", [trace(1)]], ["30 hops", [trace(30)]], ["no trace", []]]) {
    test(`path view with ${name} at laptop and full-HD sizes`, async () => {
      const data = withDiagnosis({ gateway: gatewayOk, paths, verdict: { layer: "ok", evidence: "rede local, provedor e destinos respondem bem; gateway 192.168.0.1 em 1,2 ms" } },
                                 fixture("full.json"));
      const { page, context, errors } = await openPage({ json: data });
      for (const size of screens) {
        await page.setViewportSize(size);
        const where = `paths-${name.replace(/ /g, "-")}-${size.width}x${size.height}`;
        await page.screenshot({ path: path.join(artifacts, `dashboard-${where}.png`) });
        const layout = await pathLayout(page);
        assert.deepEqual(layout.cut, [], where);
        assert.ok(layout.inWindow, `${where}: the panel stays in the window`);
        assert.equal(layout.pageScrolls, false, `${where}: the page itself does not scroll`);
        // On laptop screens thirty hops scroll inside the panel.
        if (name === "30 hops" && size.height < 1000) assert.ok(layout.scrolls, `${where}: the hops scroll in the panel`);
        assert.deepEqual(await cutTexts(page), [], where);
      }
      assert.equal(await page.locator("#paths .hop").count(), paths.length ? paths[0].hops.length : 0);
      assert.equal(await page.locator("#paths .edge").count(), paths.length ? 1 : 0);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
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
  test("the agent's own dashboard draws its first collection", async (t) => {
    const binary = process.env.TNA_BINARY;
    if (!binary) return t.skip("the agent program is not part of this build");
    assert.ok(fs.existsSync(binary), `agent program missing: ${binary} (build the tna target first)`);

    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tna-e2e-"));
    const port = await freePort();
    const sitePort = Number(new URL(site.url).port);
    fs.writeFileSync(path.join(dir, "config.yaml"), [
      "agent:",
      "  id: browser-e2e",
      "  name: Browser <e2e>",
      "  interval_seconds: 60",
      `  cache_path: ${path.join(dir, "cache.jsonl")}`,
      "targets:",
      "  tcp:",
      "    - name: fixture-site",
      "      host: 127.0.0.1",
      `      port: ${sitePort}`,
      "",
    ].join("\n"));
    const agent = spawn(binary, ["--config", path.join(dir, "config.yaml"), "--local-dashboard", "--dashboard-addr", `127.0.0.1:${port}`], {
      cwd: dir, stdio: ["ignore", "ignore", "pipe"],
    });
    let stderr = "";
    agent.stderr.on("data", (d) => { stderr += d; });
    const exited = new Promise((resolve) => agent.on("exit", (code, signal) => resolve({ code, signal })));
    try {
      const context = await browser.newContext({ locale: "pt-BR", timezoneId: "UTC", viewport: { width: 1440, height: 900 } });
      const page = await context.newPage();
      const url = `http://127.0.0.1:${port}/`;
      // The agent may still be binding its port.
      for (let i = 0; ; i++) {
        try { await page.goto(url, { waitUntil: "domcontentloaded" }); break; } catch (e) { if (i > 100) throw e; await new Promise((r) => setTimeout(r, 100)); }
      }
      await page.waitForFunction(() => document.getElementById("subtitle").textContent.startsWith("Coleta #1 "), null, { timeout: 60000 });
      const rows = await tableRows(page);
      assert.deepEqual(rows[0].cells.slice(0, 3), ["tcp", `127.0.0.1:${sitePort}`, "OK"]);
      assert.equal((await identityRows(page))[4][1], "browser-e2e / Browser <e2e>");
      assert.deepEqual(await badge(page, "server-pill"), { level: "warn", text: "API desligada" });
      // This machine's own figures, as the Linux agent reads them.
      assert.equal(await text(page, "identity-source"), "Dados coletados no Linux");
      assert.doesNotMatch(await text(page, "disk-total"), /^-/);
      assert.doesNotMatch(await text(page, "ram-total"), /^-/);
      await expectWholeTexts(page, "linux-agent");
      await context.close();
    } finally {
      agent.kill("SIGTERM");
    }
    const { code } = await exited;
    assert.equal(code, 0, stderr);
    assert.match(stderr, new RegExp(`local dashboard listening on http://127\\.0\\.0\\.1:${port}`));
  });
});
