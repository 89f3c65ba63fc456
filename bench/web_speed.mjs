// The web page against the native program, measured side by side in one run:
//   - electrons per second of a bulksim run at speed max (copper, 20 keV, tilt 0, a fixed clock and
//     the same key script) in headless chromium and natively headless; goal: the page at least 0.5 of
//     native;
//   - the page's load-to-intro time from the local server (navigation start to the intro's text on
//     the canvas); goal: under a second.
// Rounds alternate page and native; best and median of each are reported.
//
// usage: node bench/web_speed.mjs [ROUNDS] [POLLS]   (default 5 rounds of 4000000 polls)
// Needs build/web (make web), a native Release build in build/release (EMC_NATIVE_BUILD for another
// folder) and the browser tests' npm packages (cd tests/web && npm ci).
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
const keys = `cu\n20\n0\n\n{WAIT ${polls}}{ESC}b`;
const electronsOf = (screen) => Number(/TOTAL NUMBER OF ELECTRONS *(\d+)/.exec(screen)[1]);

const missing = missingPiece() ?? (fs.existsSync(path.join(nativeBuild, "bulksim")) ? null : `no native bulksim in ${nativeBuild}`);
if (missing) {
  console.error(`web_speed: ${missing}`);
  process.exit(1);
}

function nativeRound() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "emcsim-bench-"));
  try {
    fs.writeFileSync(path.join(work, "keys.txt"), keys);
    const start = process.hrtime.bigint();
    const result = spawnSync(path.join(nativeBuild, "bulksim"), [], {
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
    if (result.status !== 0) throw new Error(`native bulksim exited with ${result.status}`);
    return { electrons: electronsOf(fs.readFileSync(path.join(work, "exit.txt"), "utf8")), seconds: seconds };
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

// The page times itself: performance.now() counts from the navigation's start.
async function pageRound(browser, server) {
  const page = await browser.newPage();
  await page.goto(`${server.url}index.html?program=bulksim&speed=max&clock=36000&keys=${encodeURIComponent(keys)}`);
  const intro = await page.waitForFunction(
    () => window.emcsim.text().includes("WHAT ELEMENT") && performance.now(),
    { polling: 2, timeout: 30000 });
  const introMs = await intro.jsonValue();
  const done = await page.waitForFunction(
    () => window.emcsim.text().includes("TOTAL NUMBER OF ELECTRONS") && performance.now(),
    { polling: 10, timeout: 600000 });
  const doneMs = await done.jsonValue();
  const electrons = electronsOf(await page.evaluate(() => window.emcsim.text()));
  await page.close();
  return { electrons: electrons, seconds: (doneMs - introMs) / 1000, introMs: introMs };
}

const best = (values) => Math.max(...values);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const server = await serve();
const browser = await launchBrowser();
const web = [];
const native = [];
const intros = [];
try {
  for (let round = 0; round < rounds; ++round) {
    const p = await pageRound(browser, server);
    const n = nativeRound();
    if (p.electrons !== n.electrons) throw new Error(`the page ran ${p.electrons} electrons, native ${n.electrons}`);
    web.push(p.electrons / p.seconds);
    native.push(n.electrons / n.seconds);
    intros.push(p.introMs);
    console.log(`round ${round + 1}: ${p.electrons} electrons; page ${web.at(-1).toFixed(0)} e/s, native ` +
                `${native.at(-1).toFixed(0)} e/s; load to intro ${p.introMs.toFixed(0)} ms`);
  }
} finally {
  await browser.close();
  await server.close();
}
console.log(`bulksim, copper 20 keV, speed max: page ${best(web).toFixed(0)} e/s best, ${median(web).toFixed(0)} median; ` +
            `native ${best(native).toFixed(0)} best, ${median(native).toFixed(0)} median`);
console.log(`ratio page / native: ${(best(web) / best(native)).toFixed(2)} best, ${(median(web) / median(native)).toFixed(2)} median (goal >= 0.5)`);
console.log(`load to intro: ${Math.min(...intros).toFixed(0)} ms best, ${median(intros).toFixed(0)} ms median (goal < 1000)`);
