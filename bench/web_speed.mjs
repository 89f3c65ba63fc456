// The web page against the native program, measured side by side in one run:
//   - electrons per second of a live run at speed max in headless chromium (the model ahead in the
//     page's worker) and natively headless as the program ships (the model thread on), the same key
//     script and clock, so both follow the same electrons: bulksim (copper, 20 keV, tilt 0) and
//     filmsim (500 A of gold at 100 keV); goal: the page at least 0.6 of native;
//   - beside it the limit: the bare models in WebAssembly (in the same chromium) against native, both
//     inline (bench/model_speed.cpp);
//   - a scripted {WAIT 600} at a prompt in the page (goal: no frame a turn, far under a second),
//     timed from the program's start to the next prompt;
//   - the page's time from loading to the program's start, from the local server (goal: under a
//     second).
// Rounds alternate page and native; best and median of each are reported, with the machine's load.
//
// usage: node bench/web_speed.mjs [ROUNDS] [POLLS]   (default 5 rounds of 4000000 polls a run)
// Needs build/web (make web) and build/web-cmake/model_speed.js (cmake --build build/web-cmake
// --target model_speed), a native Release build in build/release (EMC_NATIVE_BUILD for another
// folder) with bulksim, filmsim and bench/emc_model_speed, and the browser tests' npm packages (cd tests/web
// && npm ci).
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
process.env.EMC_NATIVE_BUILD ||= path.join(root, "build/release");
const { launchBrowser, missingPiece, nativeBuild, serve } = await import("../tests/web/support.mjs");

const rounds = Number(process.argv[2] || 5);
const polls = Number(process.argv[3] || 4000000);
const modelFolder = path.join(root, "build/web-cmake");
// The run screen's count is taken by a snapshot just before ESC B ends the run.
const RUNS = {
  bulksim: { keys: `cu\n20\n0\n\n{WAIT ${polls}}{SNAP count}{ESC}b`, results: "TOTAL NUMBER OF ELECTRONS" },
  filmsim: { keys: `au\n100\n500\n\n{WAIT ${polls}}{SNAP count}{ESC}b`, results: "ANGSTROM BARS" },
};
const electronsOf = (program, screen) => {
  const match = /Total electrons : *(\d+)/.exec(screen ?? "");
  if (!match) throw new Error(`no electron count on ${program}'s run screen:\n${screen}`);
  return Number(match[1]);
};

const missing =
  missingPiece() ??
  ["bulksim", "filmsim", "bench/emc_model_speed"].map((p) => (fs.existsSync(path.join(nativeBuild, p)) ? null : `no native ${p} in ${nativeBuild}`)).find(Boolean) ??
  (fs.existsSync(path.join(modelFolder, "model_speed.js")) ? null : `no ${modelFolder}/model_speed.js (cmake --build build/web-cmake --target model_speed)`);
if (missing) {
  console.error(`web_speed: ${missing}`);
  process.exit(1);
}

function nativeRound(program) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "emcsim-bench-"));
  try {
    fs.writeFileSync(path.join(work, "keys.txt"), RUNS[program].keys);
    const start = process.hrtime.bigint();
    const result = spawnSync(path.join(nativeBuild, program), [], {
      cwd: work,
      env: {
        ...process.env,
        EMCSIM_VIDEO: "headless",
        EMCSIM_KEYS: path.join(work, "keys.txt"),
        EMCSIM_CLOCK: "36000",
        EMCSIM_SPEED: "max",
        EMCSIM_SNAPSHOTS: work,
      },
    });
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    if (result.status !== 0) throw new Error(`native ${program} exited with ${result.status}`);
    return { electrons: electronsOf(program, fs.readFileSync(path.join(work, "count.txt"), "utf8")), seconds: seconds };
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

// The page times itself: performance.now() counts from the navigation's start.
async function pageRound(browser, server, program) {
  const page = await browser.newPage();
  await page.goto(`${server.url}index.html?program=${program}&speed=max&clock=36000#keys=${encodeURIComponent(RUNS[program].keys)}`);
  // From the program's start: its intro passes too quickly to be seen when the script answers it.
  const started = await page.waitForFunction(() => window.emcsim.startedMs, { polling: 2, timeout: 30000 });
  const introMs = await started.jsonValue();
  const done = await page.waitForFunction((t) => window.emcsim.text().includes(t) && performance.now(), { polling: 10, timeout: 600000 },
                                          RUNS[program].results);
  const doneMs = await done.jsonValue();
  const electrons = electronsOf(program, await page.evaluate(() => window.emcsim.snapshot("count")));
  const worker = await page.evaluate(() => window.emcsim.worker);
  await page.close();
  if (worker.runs !== 1) throw new Error(`the page's ${program} ran without its worker (${JSON.stringify(worker)})`);
  return { electrons: electrons, seconds: (doneMs - introMs) / 1000, introMs: introMs };
}

// {WAIT 600} at the first prompt: from the program's start (its intro screen) to the next prompt,
// after the wait and the answer typed after it.
async function promptWaitRound(browser, server) {
  const page = await browser.newPage();
  await page.goto(`${server.url}index.html?program=bulksim#keys=${encodeURIComponent("{WAIT 600}cu\n")}`);
  const typed = await page.waitForFunction(() => window.emcsim.text().includes("ACCELERATING") && performance.now(), { polling: 1 });
  const ms = (await typed.jsonValue()) - (await page.evaluate(() => window.emcsim.startedMs));
  await page.close();
  return ms;
}

// The bare models: "bulk N SECONDS COUNT" and "film N SECONDS COUNT" lines of model_speed.
const parseModels = (lines) =>
  Object.fromEntries(
    lines
      .map((line) => /^(bulk|film) (\d+) ([0-9.]+) (\d+)$/.exec(line.trim()))
      .filter(Boolean)
      .map((m) => [m[1], { electrons: Number(m[2]), seconds: Number(m[3]), count: Number(m[4]) }]),
  );

function nativeModels() {
  const result = spawnSync(path.join(nativeBuild, "bench/emc_model_speed"), [], { encoding: "utf8" });
  if (result.status !== 0) throw new Error(`emc_model_speed exited with ${result.status}`);
  return parseModels(result.stdout.split("\n"));
}

async function wasmModels(browser, modelServer) {
  const page = await browser.newPage();
  // A page of the server's own origin (the script itself, shown as text), so the script may fetch its .wasm.
  await page.goto(`${modelServer.url}model_speed.js`);
  const lines = await page.evaluate(
    (url) =>
      new Promise((resolve, reject) => {
        const out = [];
        window.Module = {
          print: (line) => out.push(line),
          printErr: (line) => out.push(line),
          onRuntimeInitialized: () => {
            window.Module.callMain([]);
            resolve(out);
          },
          onAbort: reject,
        };
        const script = document.createElement("script");
        script.src = url;
        document.body.append(script);
      }),
    `${modelServer.url}model_speed.js`,
  );
  await page.close();
  return parseModels(lines);
}

const best = (values) => Math.max(...values);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const server = await serve();
const modelServer = await serve(modelFolder);
const browser = await launchBrowser();
const rates = { bulksim: { web: [], native: [] }, filmsim: { web: [], native: [] } };
const models = { bulk: { wasm: [], native: [] }, film: { wasm: [], native: [] } };
const intros = [];
const promptWaits = [];
const loads = [os.loadavg()[0]];
try {
  for (let round = 0; round < rounds; ++round) {
    const parts = [];
    for (const program of ["bulksim", "filmsim"]) {
      const p = await pageRound(browser, server, program);
      const n = nativeRound(program);
      if (p.electrons !== n.electrons) throw new Error(`the page's ${program} ran ${p.electrons} electrons, native ${n.electrons}`);
      rates[program].web.push(p.electrons / p.seconds);
      rates[program].native.push(n.electrons / n.seconds);
      intros.push(p.introMs);
      parts.push(`${program} ${p.electrons} electrons: page ${rates[program].web.at(-1).toFixed(0)} e/s, native ${rates[program].native.at(-1).toFixed(0)} e/s`);
    }
    const w = await wasmModels(browser, modelServer);
    const n = nativeModels();
    for (const model of ["bulk", "film"]) {
      if (w[model].count !== n[model].count) throw new Error(`the bare ${model} model counted ${w[model].count} in wasm, ${n[model].count} natively`);
      models[model].wasm.push(w[model].electrons / w[model].seconds);
      models[model].native.push(n[model].electrons / n[model].seconds);
    }
    promptWaits.push(await promptWaitRound(browser, server));
    loads.push(os.loadavg()[0]);
    console.log(`round ${round + 1}: ${parts.join("; ")}; bare models wasm/native bulk ` +
                `${(models.bulk.wasm.at(-1) / models.bulk.native.at(-1)).toFixed(2)}, film ` +
                `${(models.film.wasm.at(-1) / models.film.native.at(-1)).toFixed(2)}; {WAIT 600} at a prompt ${promptWaits.at(-1).toFixed(0)} ms`);
  }
} finally {
  await browser.close();
  await server.close();
  await modelServer.close();
}
const ratio = (a, b) => `${(best(a) / best(b)).toFixed(2)} best, ${(median(a) / median(b)).toFixed(2)} median`;
console.log(`load average (1 min) during the run: ${Math.min(...loads).toFixed(1)} to ${Math.max(...loads).toFixed(1)} on ${os.cpus().length} processors`);
for (const [program, model] of [["bulksim", "bulk"], ["filmsim", "film"]]) {
  const r = rates[program];
  console.log(`${program}, speed max: page ${best(r.web).toFixed(0)} e/s best, ${median(r.web).toFixed(0)} median; ` +
              `native ${best(r.native).toFixed(0)} best, ${median(r.native).toFixed(0)} median`);
  console.log(`  page / native (model thread on): ${ratio(r.web, r.native)} (goal >= 0.6); ` +
              `bare model wasm / native: ${ratio(models[model].wasm, models[model].native)}`);
}
console.log(`{WAIT 600} and an answer at the first prompt in the page: ${Math.min(...promptWaits).toFixed(0)} ms best, ` +
            `${median(promptWaits).toFixed(0)} ms median`);
console.log(`load to the program's start: ${Math.min(...intros).toFixed(0)} ms best, ${median(intros).toFixed(0)} ms median (goal < 1000)`);
