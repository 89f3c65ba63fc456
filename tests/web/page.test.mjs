// The web page in a real browser: whole runs typed with real key events, the results read through
// window.emcsim, the end of a program, downloads, bad addresses, and key-script runs that must give
// the native headless program's screens.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import {
  downloads,
  launchBrowser,
  missingPiece,
  nativeBuild,
  nativeRun,
  openPage,
  scriptAddress,
  serve,
  text,
  typeKeys,
  waitForText,
} from "./support.mjs";
import fs from "node:fs";
import path from "node:path";

const skip = missingPiece();
if (skip) console.log(`SKIPPED: the browser tests cannot run here: ${skip}`);

// World windows of the two results screens (bulk/bulk_run_screen.h, film/film_run_screen.h) and the
// chart's top: the tallest bar reaches y = 3 (common/bar_chart.h).
const CHARTS = {
  bulksim: { x1: -250, y1: -50, x2: 300, y2: 200 },
  filmsim: { x1: -30, y1: -2, x2: 255, y2: 222 },
};
const BAR_TOP = 3;
const BASE = 153;

// The palette index of colour `rgb` in a pixels() picture.
function colourIndex(picture, rgb) {
  return picture.palette.findIndex((c) => c[0] === rgb[0] && c[1] === rgb[1] && c[2] === rgb[2]);
}

// The colour index at a world point of the chart.
function chartPixel(picture, chart, x, y) {
  const column = Math.round(((x - chart.x1) * (picture.width - 1)) / (chart.x2 - chart.x1));
  const row = Math.round(((y - chart.y1) * (picture.height - 1)) / (chart.y2 - chart.y1));
  return picture.pixels[row * picture.width + column];
}

// Checks the bar of the fullest bin: its top edge runs along the chart's top across the middle of the
// bin, and the emptiest bin shows nothing there. `counts[i]` is the count of bin i + 1, `width` a
// bin's width in world units.
function checkTallestBar(picture, program, counts, width) {
  const chart = CHARTS[program];
  const green = colourIndex(picture, [85, 255, 85]);
  assert.notEqual(green, -1, "the chart's colour is in the palette");
  const peak = Math.max(...counts);
  const tallest = counts.indexOf(peak);
  const lowest = counts.indexOf(Math.min(...counts));
  const middle = (bin) => width * bin + width / 2;
  assert.equal(chartPixel(picture, chart, middle(tallest), BAR_TOP), green, `the top of bar ${tallest + 1}`);
  assert.notEqual(chartPixel(picture, chart, middle(lowest), BAR_TOP), green, `bar ${lowest + 1} is lower`);
  assert.notEqual(chartPixel(picture, chart, middle(tallest), (BAR_TOP + BASE) / 2), green, "a bar is an outline");
}

describe("the web page in chromium", { skip: skip ?? false, timeout: 600000 }, () => {
  let browser;
  let server;
  before(async () => {
    server = await serve();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  // Types the answers with real key presses, Enter at the display menu, lets at least 100 electrons
  // run, then ESC and B; returns the page and the results screen's text once it shows `resultsText`.
  async function typedRun(program, answers, resultsText) {
    const page = await openPage(browser, server, `index.html?program=${program}`);
    await waitForText(page, "WHAT ELEMENT");
    await typeKeys(page, answers);
    await waitForText(page, "SELECT MODE [");
    await typeKeys(page, "\n");
    await page.waitForFunction(() => /Total electrons : *([0-9]{3,})/.test(window.emcsim.text()), { timeout: 60000 });
    await page.keyboard.press("Escape");
    await page.keyboard.type("b");
    return { page: page, results: await waitForText(page, resultsText) };
  }

  test("bulksim: a copper run typed with real keys, ESC then B, the results and a chart bar", async () => {
    const { page, results } = await typedRun("bulksim", "CU\n20\n0\n", "TOTAL NUMBER OF ELECTRONS");
    const total = Number(/TOTAL NUMBER OF ELECTRONS *(\d+) IN CU/.exec(results)?.[1]);
    assert.ok(total >= 100, results);
    // The model backscatters 0.2675 of a 20 keV beam from copper (emcsim, 400000 electrons); a run of
    // `total` electrons lies within 4 standard deviations of it.
    const coefficient = Number(/BACKSCATTER COEFFICIENT *([0-9.]+)/.exec(results)[1]);
    const sigma = Math.sqrt((0.2675 * (1 - 0.2675)) / total);
    assert.ok(Math.abs(coefficient - 0.2675) < 4 * sigma, `backscatter coefficient ${coefficient} of ${total}`);
    assert.match(results, /\(P\)rint screen, \(R\)un another simulation, \(E\)nd/);
    const counts = [];
    for (const match of results.matchAll(/^ *(\d+) +(\d+)$/gm)) counts[Number(match[1]) - 1] = Number(match[2]);
    assert.equal(counts.length, 20, results);
    checkTallestBar(await page.evaluate(() => window.emcsim.pixels()), "bulksim", counts, 250 / 20);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("filmsim: a gold run typed with real keys, ESC then B, the results and a chart bar", async () => {
    const { page, results } = await typedRun("filmsim", "AU\n100\n500\n", "ANGSTROM BARS");
    assert.match(results, /90% BEAM RADIUS \d+ ANGSTROMS/);
    const picture = await page.evaluate(() => window.emcsim.pixels());
    // The bars' heights are not printed: read each bin's bar height off the picture along its middle,
    // then check the tallest one as for bulksim.
    const chart = CHARTS.filmsim;
    const green = colourIndex(picture, [85, 255, 85]);
    const counts = [];
    for (let bin = 0; bin < 50; ++bin) {
      let top = BASE;
      for (let y = BAR_TOP - 1; y < BASE; y += 0.5) {
        if (chartPixel(picture, chart, 5 * bin + 2.5, y) === green) {
          top = y;
          break;
        }
      }
      counts.push(BASE - top);
    }
    assert.ok(Math.max(...counts) > 100, "some bar stands high");
    checkTallestBar(picture, "filmsim", counts, 5);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("F10 ends the program, and a key starts it again without the script", async () => {
    const page = await openPage(browser, server, scriptAddress("bulksim", "cu\n"));
    await waitForText(page, "ACCELERATING VOLTAGE (KEV)");
    await page.keyboard.press("F10");
    await page.waitForFunction(() => window.emcsim.state === "ended");
    const line = await page.$eval("#message", (element) => (element.hidden ? "" : element.textContent));
    assert.equal(line, "program ended \u2014 press a key to start again");
    await page.keyboard.press("x");
    await waitForText(page, "WHAT ELEMENT");
    assert.equal(await page.evaluate(() => window.emcsim.state), "running");
    assert.equal(await page.$eval("#message", (element) => element.hidden), true);
    // Started again, the program does not type the script a second time.
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.doesNotMatch(await text(page), /ACCELERATING VOLTAGE/);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  const speedShown = (page) => page.$eval("#speed", (element) => element.textContent);
  async function chord(page, modifier, key) {
    await page.keyboard.down(modifier);
    await page.keyboard.press(key);
    await page.keyboard.up(modifier);
  }

  test("the hotkeys and the buttons change the speed shown; Alt+Enter is full screen", async () => {
    const page = await openPage(browser, server, "index.html?program=bulksim");
    await waitForText(page, "WHAT ELEMENT");
    const steps = [
      [() => speedShown(page), "speed 1"],
      [() => chord(page, "Control", "F12"), "speed 2"],
      [() => chord(page, "Control", "F11"), "speed 1"],
      [() => chord(page, "Control", "F11"), "speed 1/2"],
      [() => chord(page, "Alt", "F12"), "max"],
      [() => chord(page, "Alt", "F12"), "speed 1/2"],
      [() => page.click("button[data-action=faster]"), "speed 1"],
      [() => page.click("button[data-action=turbo]"), "max"],
      [() => page.click("button[data-action=slower]"), "speed 1024"],
      [() => page.keyboard.press("Pause"), "paused"],
      [() => page.click("button[data-action=pause]"), "speed 1024"],
    ];
    for (const [act, shown] of steps) {
      await act();
      await page.waitForFunction((t) => document.getElementById("speed").textContent === t, { timeout: 5000 }, shown);
      assert.equal(await page.evaluate(() => document.title), `bulksim \u2014 ${shown}`);
    }
    // Alt+Enter puts the whole player on the screen (picture, buttons and line) and takes it back.
    await chord(page, "Alt", "Enter");
    await page.waitForFunction(() => document.fullscreenElement?.id === "player", { timeout: 5000 });
    assert.ok(await page.evaluate(() => document.fullscreenElement.contains(document.getElementById("controls"))));
    await chord(page, "Alt", "Enter");
    await page.waitForFunction(() => document.fullscreenElement === null, { timeout: 5000 });
    // None of it reached the program: the answer is still empty.
    assert.match(await text(page), /WHAT ELEMENT \(PERIODIC SYMBOL\) >$/m);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  // In a scripted {WAIT n} the keyboard leaves out most of its calls to the page (quick tests): the
  // page's keys and buttons must still reach the machine at once.
  test("during a scripted wait at full speed, the Pause key holds the run and the pause button lets it go on", async () => {
    const page = await openPage(browser, server, scriptAddress("bulksim", "cu\n20\n0\n\n{WAIT 4000000000}"));
    await page.waitForFunction(() => /Total electrons : *[0-9]{3}/.test(window.emcsim.text()), { timeout: 30000 });
    await page.keyboard.press("Pause");
    await page.waitForFunction(() => window.emcsim.title.endsWith("paused"), { timeout: 5000 });
    const held = await text(page);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(await text(page), held, "nothing moves while paused");
    await page.click("button[data-action=pause]");
    await page.waitForFunction(() => window.emcsim.title.endsWith("max"), { timeout: 5000 });
    await page.waitForFunction((t) => window.emcsim.text() !== t, { timeout: 5000 }, held);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("pause holds the run, step lets it go on by one keyboard test, capture downloads two PNGs", async () => {
    const page = await openPage(browser, server, scriptAddress("bulksim", "cu\n20\n0\n\n"));
    await page.waitForFunction(() => /Total electrons : *[0-9]{2}/.test(window.emcsim.text()), { timeout: 30000 });
    await page.keyboard.press("Pause");
    await page.waitForFunction(() => window.emcsim.title.endsWith("paused"));
    const held = await text(page);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(await text(page), held, "nothing moves while paused");
    const readout = (screen) => /Current Kev : *([0-9.]+)/.exec(screen)?.[1];
    // Each step of an electron shows its energy: a step changes the readout (or starts a new electron).
    await page.click("button[data-action=step]");
    await page.waitForFunction((t) => window.emcsim.text() !== t, { timeout: 5000 }, held);
    const stepped = await text(page);
    assert.notEqual(readout(stepped) ?? stepped, readout(held) ?? held);
    await page.keyboard.press(" ");
    await page.waitForFunction((t) => window.emcsim.text() !== t, { timeout: 5000 }, stepped);
    await page.click("button[data-action=capture]");
    await page.waitForFunction(() => window.emcsim.downloads.length >= 2, { timeout: 5000 });
    const files = await downloads(page);
    assert.deepEqual(files.map((f) => f.name).sort(), ["bulksim-001-4x3.png", "bulksim-001.png"]);
    await page.keyboard.press("Pause");
    await page.waitForFunction(() => window.emcsim.title.endsWith("max"));
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("the end of a program shows the same line", async () => {
    const page = await openPage(browser, server, scriptAddress("filmsim", "au\n100\n500\n\n{WAIT 500}{ESC}be"));
    await page.waitForFunction(() => window.emcsim.state === "ended", { timeout: 60000 });
    assert.equal(await page.$eval("#message", (element) => element.textContent), "program ended \u2014 press a key to start again");
    await page.close();
  });

  // The same script and clock give the same screens in the page and natively headless.
  const SCRIPTS = [
    ["bulksim", "cu\n20\n0\n\n{WAIT 3000}{SNAP run}{ESC}b"],
    ["bulksim", "au\n30\n45\n\n{WAIT 2000}{ESC}brc\n10\n60\n\n{WAIT 1500}{SNAP second}{ESC}b"],
    ["filmsim", "au\n100\n500\n\n{WAIT 3000}{SNAP run}{ESC}b"],
    ["filmsim", "c\n20\n2000\n9\n{WAIT 2500}{ESC}b"],
  ];
  const needsNative = (program) => ({
    skip: fs.existsSync(path.join(nativeBuild, program)) ? false : `no native ${program} in ${nativeBuild}`,
  });
  for (const [program, keys] of SCRIPTS) {
    test(`${program} ${JSON.stringify(keys)}: the page's screens are the native headless ones`, needsNative(program), async () => {
      const native = nativeRun(program, keys);
      const page = await openPage(browser, server, scriptAddress(program, keys));
      // The script is used up at the last screen, where the page waits for the user; a page that
      // never gets there fails on the comparison below.
      await page
        .waitForFunction((t) => window.emcsim.text() === t, { timeout: 30000, polling: 50 }, native.snapshots.exit)
        .catch(() => {});
      assert.equal(await text(page), native.snapshots.exit);
      for (const [name, snapshot] of Object.entries(native.snapshots)) {
        if (name !== "exit") assert.equal(await page.evaluate((n) => window.emcsim.snapshot(n), name), snapshot, name);
      }
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }

  test("print screen downloads a PNG; the hard copy downloads the printer's bytes, as natively", needsNative("bulksim"), async () => {
    const keys = "cu\n20\n0\n\n{WAIT 800}{ESC}ps{WAIT 200}{ESC}pi{WAIT 200}{ESC}b";
    const native = nativeRun("bulksim", keys);
    const page = await openPage(browser, server, scriptAddress("bulksim", keys));
    await waitForText(page, "TOTAL NUMBER OF ELECTRONS");
    await page.waitForFunction(() => window.emcsim.downloads.length >= 2, { timeout: 10000 });
    const files = await downloads(page);
    assert.deepEqual(files.map((f) => f.name), ["screen-001.png", "lpt1-001.prn"]);
    const png = files[0].bytes;
    assert.equal(png.subarray(1, 4).toString(), "PNG");
    // Shown 4:3 like the native print screen: 640 x 480 for mode 12.
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [640, 480]);
    assert.ok(native.printer !== null && files[1].bytes.equals(native.printer), "the same bytes as the native printer");
    await page.close();
  });

  test("the page without a program offers both", async () => {
    const page = await openPage(browser, server, "index.html");
    const links = await page.$$eval("#choice a", (anchors) => anchors.map((a) => a.getAttribute("href")));
    assert.deepEqual(links, ["?program=bulksim", "?program=filmsim"]);
    await Promise.all([page.waitForNavigation(), page.click("#choice a[href='?program=filmsim']")]);
    await waitForText(page, "WHAT ELEMENT");
    assert.equal(await page.evaluate(() => window.emcsim.program), "filmsim");
    await page.close();
  });

  const BAD_ADDRESSES = [
    ["index.html?program=spectrum", 'unknown program "spectrum" (known: bulksim, filmsim)'],
    ["index.html?program=bulksim&colour=1", 'unknown parameter "colour" in the address (known: program, keys, clock, speed, worker)'],
    ["index.html?program=bulksim&speed=fast", /^bulksim: speed must be .*\(got "fast"\)$/],
    ["index.html?program=filmsim&clock=noon", 'clock must be seconds after midnight, 0 to below 86400 (got "noon")'],
    ["index.html?program=filmsim&clock=86400", 'clock must be seconds after midnight, 0 to below 86400 (got "86400")'],
    [scriptAddress("bulksim", "cu\n{PAWS}"), /^bulksim: keys: .*\{PAWS\}/],
  ];
  for (const [address, expected] of BAD_ADDRESSES) {
    test(`a bad address shows one clear line: ${address}`, async () => {
      const page = await openPage(browser, server, address);
      await page.waitForFunction(() => window.emcsim.state === "failed", { timeout: 20000 });
      const shown = await page.$eval("#message", (element) => element.textContent);
      if (typeof expected === "string") assert.equal(shown, expected);
      else assert.match(shown, expected);
      assert.doesNotMatch(shown, /\n/);
      assert.equal(await page.$eval("#monitor", (monitor) => monitor.hidden), true);
      await page.close();
    });
  }
});
