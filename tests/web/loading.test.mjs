// Loading the page: the one-file page (emcsim.html) opened from disk runs a script to the native
// screens; a slow network shows a loading line with its progress; whatever keeps a program from
// loading is one plain line.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

import { launchBrowser, missingPiece, nativeBuild, nativeRun, openPage, serve, webBuild } from "./support.mjs";

// make web writes emcsim.html with index.html: a web build without it fails the tests below.
const skip = missingPiece();
if (skip) console.log(`SKIPPED: the browser tests cannot run here: ${skip}`);

const needsNative = (program) => ({
  skip: fs.existsSync(path.join(nativeBuild, program)) ? false : `no native ${program} in ${nativeBuild}`,
});

// The page's one line once it has failed.
async function failedLine(page) {
  await page.waitForFunction(() => window.emcsim.state === "failed", { timeout: 20000 });
  return page.evaluate(() => ({ shown: document.getElementById("message").textContent, error: window.emcsim.error }));
}

describe("loading the page", { skip: skip ?? false, timeout: 600000 }, () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  for (const [program, keys] of [
    ["bulksim", "cu\n20\n0\n\n{WAIT 3000}{SNAP run}{ESC}b"],
    ["filmsim", "au\n100\n500\n\n{WAIT 2000}{SNAP run}{ESC}b"],
  ]) {
    test(`${program}: emcsim.html copied alone to another folder, opened from disk, gives the native screens`, needsNative(program), async () => {
      const native = nativeRun(program, keys);
      const alone = fs.mkdtempSync(path.join(os.tmpdir(), "emcsim-single-"));
      try {
        fs.copyFileSync(path.join(webBuild, "emcsim.html"), path.join(alone, "emcsim.html"));
        const address = `${pathToFileURL(path.join(alone, "emcsim.html"))}?program=${program}&clock=36000#keys=${encodeURIComponent(keys)}`;
        const page = await openPage(browser, { url: "" }, address);
        await page.waitForFunction((t) => window.emcsim.text() === t, { timeout: 60000, polling: 50 }, native.snapshots.exit).catch(() => {});
        assert.equal(await page.evaluate(() => window.emcsim.text()), native.snapshots.exit);
        assert.equal(await page.evaluate(() => window.emcsim.snapshot("run")), native.snapshots.run);
        // The model worker runs from disk too.
        const worker = await page.evaluate(() => window.emcsim.worker);
        assert.deepEqual([worker.state, worker.runs], ["ready", 1]);
        assert.deepEqual(page.errors, []);
        await page.close();
      } finally {
        fs.rmSync(alone, { recursive: true, force: true });
      }
    });
  }

  test("emcsim.html from disk offers both programs", async () => {
    const page = await openPage(browser, { url: "" }, `${pathToFileURL(path.join(webBuild, "emcsim.html"))}`);
    const links = await page.$$eval("#choice a", (anchors) => anchors.map((a) => a.getAttribute("href")));
    assert.deepEqual(links, ["?program=bulksim", "?program=filmsim"]);
    assert.equal(await page.$eval("#monitor", (monitor) => monitor.getBoundingClientRect().height), 0, "no empty box above the list");
    await page.close();
  });

  test("index.html from disk says in one line to open emcsim.html", async () => {
    const page = await openPage(browser, { url: "" }, `${pathToFileURL(path.join(webBuild, "index.html"))}?program=bulksim`);
    const { shown, error } = await failedLine(page);
    assert.match(shown, /^cannot load bulksim\.(js|wasm): a page opened from disk cannot read the files beside it \(open emcsim\.html, which holds the programs\)$/);
    assert.equal(shown, error);
    await page.close();
  });

  test("on a slow network a loading line counts up, then the program starts", async () => {
    const server = await serve(webBuild, { dribble: "bulksim.wasm" });
    try {
      const page = await openPage(browser, server, "index.html?program=bulksim");
      const lines = new Set();
      while (!(await page.evaluate(() => window.emcsim.text().includes("WHAT ELEMENT")))) {
        const line = await page.evaluate(() => {
          const m = document.getElementById("message");
          return m.hidden ? null : `${m.className}: ${m.textContent}`;
        });
        if (line) lines.add(line);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      const percents = [...lines].map((l) => /^loading: loading bulksim\u2026 (\d+)% \((\d+) of (\d+) kB\)$/.exec(l)).filter(Boolean);
      assert.ok(percents.length >= 3, `several progress lines: ${[...lines].join(" | ")}`);
      const numbers = percents.map((m) => Number(m[1]));
      assert.ok(numbers.some((n) => n > 0 && n < 100), `a part-way figure: ${numbers}`);
      assert.ok(numbers.every((n, i) => i === 0 || n >= numbers[i - 1]), `counting up: ${numbers}`);
      assert.equal(await page.$eval("#message", (m) => m.hidden), true, "the line goes once the program runs");
      await page.close();
    } finally {
      await server.close();
    }
  });

  const BROKEN = [
    [{ missing: ["bulksim.wasm"] }, "cannot load bulksim.wasm: the server answered 404"],
    [{ missing: ["bulksim.js"] }, "cannot load bulksim.js: the server answered 404"],
  ];
  for (const [options, expected] of BROKEN) {
    test(`one plain line: ${expected}`, async () => {
      const server = await serve(webBuild, options);
      try {
        const page = await openPage(browser, server, "index.html?program=bulksim");
        const { shown, error } = await failedLine(page);
        assert.equal(shown, expected);
        assert.equal(error, expected);
        assert.equal(await page.$eval("#monitor", (monitor) => monitor.getBoundingClientRect().height), 0);
        await page.close();
      } finally {
        await server.close();
      }
    });
  }

  test("a damaged program file is one plain line, not the runtime's abort text", async () => {
    const damaged = fs.mkdtempSync(path.join(os.tmpdir(), "emcsim-damaged-"));
    try {
      for (const file of fs.readdirSync(webBuild)) fs.copyFileSync(path.join(webBuild, file), path.join(damaged, file));
      fs.writeFileSync(path.join(damaged, "bulksim.wasm"), "<html>not found</html>");
      const server = await serve(damaged);
      try {
        const page = await openPage(browser, server, "index.html?program=bulksim");
        const { shown } = await failedLine(page);
        assert.match(shown, /^bulksim cannot start: bulksim\.wasm is not a WebAssembly program \(damaged, or not the file the page needs\)$/);
        await page.close();
      } finally {
        await server.close();
      }
    } finally {
      fs.rmSync(damaged, { recursive: true, force: true });
    }
  });
});
