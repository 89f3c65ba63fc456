// Where the page's time goes during a live run at speed max: samples the page's main thread (the
// screen's side) with Chromium's profiler for a few seconds of the run and prints the functions with
// the most time of their own, JavaScript and WebAssembly alike, as shares of the samples.
//
// usage: node bench/web_profile.mjs [bulksim|filmsim] [SECONDS] [TOP] [worker=off]
// WebAssembly functions have their names only in a build that keeps them: configure a second web
// build with -DCMAKE_EXE_LINKER_FLAGS=--profiling-funcs -DEMC_WEB_OUT=<folder> and set EMC_WEB_BUILD
// to that folder. Needs the browser tests' npm packages (cd tests/web && npm ci).
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const { launchBrowser, missingPiece, serve, webBuild } = await import(path.join(root, "tests/web/support.mjs"));

const program = process.argv[2] || "bulksim";
const seconds = Number(process.argv[3] || 5);
const top = Number(process.argv[4] || 30);
const worker = process.argv[5] === "worker=off" ? "off" : "on";
const KEYS = {
  bulksim: "cu\n20\n0\n\n{WAIT 100000000}{ESC}b",
  filmsim: "au\n100\n500\n\n{WAIT 100000000}{ESC}b",
};
if (!KEYS[program]) {
  console.error(`web_profile: unknown program "${program}" (known: bulksim, filmsim)`);
  process.exit(2);
}
const missing = missingPiece();
if (missing) {
  console.error(`web_profile: ${missing}`);
  process.exit(1);
}

const server = await serve(webBuild);
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  await page.goto(`${server.url}index.html?program=${program}&speed=max&clock=36000&worker=${worker}#keys=${encodeURIComponent(KEYS[program])}`);
  await page.waitForFunction(() => /Total electrons : *[1-9]/.test(window.emcsim.text()), { polling: 50, timeout: 60000 });
  // The page's main thread and, with the model worker, the worker's thread, sampled over the same time.
  const threads = [["main thread", await page.createCDPSession()]];
  for (const w of page.workers()) threads.push(["model worker", w.client]);
  for (const [, client] of threads) {
    await client.send("Profiler.enable");
    await client.send("Profiler.setSamplingInterval", { interval: 200 });
    await client.send("Profiler.start");
  }
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  for (const [thread, client] of threads) {
    const { profile } = await client.send("Profiler.stop");
    const self = new Map();
    let total = 0;
    for (const node of profile.nodes) {
      const frame = node.callFrame;
      const name = `${frame.functionName || `(anonymous ${frame.lineNumber}:${frame.columnNumber})`}${frame.url ? ` [${path.basename(frame.url).slice(0, 12)}]` : ""}`;
      self.set(name, (self.get(name) ?? 0) + node.hitCount);
      total += node.hitCount;
    }
    const sorted = [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, top);
    console.log(`${program}, worker ${worker}: ${total} samples of the ${thread} over ${seconds} s`);
    for (const [name, hits] of sorted) console.log(`${((100 * hits) / total).toFixed(1).padStart(5)} %  ${name}`);
  }
  console.log(`worker: ${JSON.stringify(await page.evaluate(() => window.emcsim.worker))}`);
  await page.close();
} finally {
  await browser.close();
  await server.close();
}
