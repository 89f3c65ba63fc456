// What the browser tests share: the page served from build/web, Debian's chromium driven by
// puppeteer-core, real key presses, the screen read through window.emcsim, and native headless runs
// of the same key script to compare with.
//
// Settings (environment): EMC_WEB_BUILD (the page's folder, default build/web), EMC_NATIVE_BUILD (the
// folder of the native bulksim and filmsim, default build/dev), EMCSIM_CHROMIUM (the browser;
// default the first of chromium, chromium-browser, google-chrome on PATH).
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import puppeteer from "puppeteer-core";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const webBuild = path.resolve(process.env.EMC_WEB_BUILD || path.join(root, "build/web"));
export const nativeBuild = path.resolve(process.env.EMC_NATIVE_BUILD || path.join(root, "build/dev"));

export function findChromium() {
  if (process.env.EMCSIM_CHROMIUM) return process.env.EMCSIM_CHROMIUM;
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser", "google-chrome", "google-chrome-stable"]) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  return null;
}

// Why the browser tests cannot run here, or null when they can.
export function missingPiece() {
  if (!fs.existsSync(path.join(webBuild, "index.html"))) return `no web build in ${webBuild} (make web builds it)`;
  if (findChromium() === null) return "no chromium on PATH (install Debian's chromium or set EMCSIM_CHROMIUM)";
  return null;
}

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm" };

// Serves the web build on a free loopback port; resolves to { url, close() }. `options.dribble`
// (a file name ending) sends such files slowly, 64 kB every 100 ms, with their length announced, as a
// slow network does; `options.missing` (file names) answers 404 for those.
export function serve(folder = webBuild, options = {}) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, "http://x").pathname);
    const file = path.join(folder, name === "/" ? "index.html" : name);
    if (!file.startsWith(folder + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile() ||
        options.missing?.includes(path.basename(file))) {
      response.writeHead(404).end();
      return;
    }
    const headers = { "Content-Type": TYPES[path.extname(file)] || "application/octet-stream" };
    if (options.dribble && file.endsWith(options.dribble)) {
      const bytes = fs.readFileSync(file);
      response.writeHead(200, { ...headers, "Content-Length": bytes.length });
      let at = 0;
      const timer = setInterval(() => {
        response.write(bytes.subarray(at, at + 65536));
        at += 65536;
        if (at >= bytes.length) {
          clearInterval(timer);
          response.end();
        }
      }, 100);
      response.on("close", () => clearInterval(timer));
      return;
    }
    response.writeHead(200, { ...headers, "Content-Length": fs.statSync(file).size });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}/`,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

// Headless chromium with a new empty profile; the flags keep it off the network. The sandbox stays
// on except as root, where chromium will not start with it.
export async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "emcsim-chromium-"));
  const args = [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    `--user-data-dir=${profile}`,
  ];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({ executablePath: findChromium(), headless: true, args: args });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// A new page at `address` (relative to the server); page errors fail the test that reads them.
export async function openPage(browser, server, address) {
  const page = await browser.newPage();
  await page.setViewport({ width: 960, height: 760 });
  page.errors = [];
  page.on("pageerror", (error) => page.errors.push(error.message));
  await page.goto(server.url + address);
  return page;
}

// A new page at `address` as a phone or tablet shows it: `width` x `height` CSS pixels, touch, a
// mobile viewport.
export async function openDevice(browser, server, address, width, height) {
  const page = await browser.newPage();
  await page.emulate({
    viewport: { width: width, height: height, deviceScaleFactor: 2, isMobile: true, hasTouch: true, isLandscape: width > height },
    userAgent: "Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0 Mobile Safari/537.36",
  });
  page.errors = [];
  page.on("pageerror", (error) => page.errors.push(error.message));
  await page.goto((server?.url ?? "") + address);
  return page;
}

export function scriptAddress(program, keys, clock = 36000) {
  return `index.html?program=${program}&keys=${encodeURIComponent(keys)}&clock=${clock}`;
}

// Waits until the program's text grid contains `text`; returns the grid.
export async function waitForText(page, text, timeout = 60000) {
  try {
    await page.waitForFunction((t) => window.emcsim.text().includes(t), { timeout: timeout, polling: 20 }, text);
  } catch (error) {
    const seen = await page.evaluate(() => ({ state: window.emcsim.state, error: window.emcsim.error, screen: window.emcsim.text() }));
    throw new Error(`"${text}" did not appear (${error.message}); the page: ${JSON.stringify(seen)}; errors: ${page.errors}`);
  }
  return page.evaluate(() => window.emcsim.text());
}

// Types `text` with real key events, Enter for a line break.
export async function typeKeys(page, text) {
  for (const line of text.split(/(\n)/)) {
    if (line === "\n") await page.keyboard.press("Enter");
    else if (line !== "") await page.keyboard.type(line, { delay: 10 });
  }
}

export const text = (page) => page.evaluate(() => window.emcsim.text());

// The native program run headless with the same script and clock: { exit, snapshots: {name: text},
// printer: Buffer or null }.
export function nativeRun(program, keys, clock = 36000) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "emcsim-native-"));
  try {
    fs.writeFileSync(path.join(work, "keys.txt"), keys);
    const result = spawnSync(path.join(nativeBuild, program), [], {
      cwd: work,
      env: {
        ...process.env,
        EMCSIM_VIDEO: "headless",
        EMCSIM_KEYS: path.join(work, "keys.txt"),
        EMCSIM_CLOCK: String(clock),
        EMCSIM_SNAPSHOTS: work,
        EMCSIM_PRINTER: path.join(work, "lpt1.prn"),
        EMCSIM_PRINTSCREEN_DIR: work,
      },
      timeout: 120000,
    });
    if (result.status !== 0) throw new Error(`${program} exited with ${result.status}: ${result.stderr}`);
    const snapshots = {};
    for (const file of fs.readdirSync(work)) {
      if (file.endsWith(".txt") && file !== "keys.txt") {
        snapshots[file.slice(0, -4)] = fs.readFileSync(path.join(work, file), "utf8");
      }
    }
    const printerFile = path.join(work, "lpt1.prn");
    return { snapshots: snapshots, printer: fs.existsSync(printerFile) ? fs.readFileSync(printerFile) : null };
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

// The downloads the page has handed to the browser: [{ name, bytes: Buffer }].
export async function downloads(page) {
  const list = await page.evaluate(() => window.emcsim.downloads.map((d) => ({ name: d.name, bytes: Array.from(d.bytes) })));
  return list.map((d) => ({ name: d.name, bytes: Buffer.from(d.bytes) }));
}
