// The address and the model worker: a script in the fragment, "+" as itself, a parameter given twice,
// the worker's screens byte for byte those of the inline page and of native headless runs, a delay
// that cannot end handing the keyboard over, and waits beyond 32 bits.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import fs from "node:fs";
import path from "node:path";

import { launchBrowser, missingPiece, nativeBuild, nativeRun, openPage, serve, text, waitForText } from "./support.mjs";

const skip = missingPiece();
if (skip) console.log(`SKIPPED: the browser tests cannot run here: ${skip}`);

const needsNative = (program) => ({
  skip: fs.existsSync(path.join(nativeBuild, program)) ? false : `no native ${program} in ${nativeBuild}`,
});

describe("the page's address and its model worker", { skip: skip ?? false, timeout: 600000 }, () => {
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

  // Runs `address` until the page shows `exit` (the native run's last screen); the page's last screen,
  // its snapshots' texts, its picture and how many runs its worker computed.
  async function pageRun(address, exit, snapshotNames) {
    const page = await openPage(browser, server, address);
    await page.waitForFunction((t) => window.emcsim.text() === t, { timeout: 60000, polling: 50 }, exit).catch(() => {});
    const seen = await page.evaluate((names) => ({
      text: window.emcsim.text(),
      snapshots: Object.fromEntries(names.map((n) => [n, window.emcsim.snapshot(n)])),
      pixels: Array.from(window.emcsim.pixels()?.pixels ?? []),
      worker: window.emcsim.worker,
    }), snapshotNames);
    assert.deepEqual(page.errors, []);
    await page.close();
    return seen;
  }

  const SCRIPTS = [
    ["bulksim", "cu\n20\n0\n\n{WAIT 4000}{SNAP run}{ESC}brc\n10\n60\n\n{WAIT 1500}{SNAP second}{ESC}b"],
    ["filmsim", "au\n100\n500\n\n{WAIT 3000}{SNAP run}{ESC}brc\n20\n2000\n\n{WAIT 2000}{SNAP second}{ESC}b"],
  ];
  for (const [program, keys] of SCRIPTS) {
    test(`${program}: the worker's screens are the inline page's, pixel for pixel, and the native ones`, needsNative(program), async () => {
      const native = nativeRun(program, keys);
      const names = Object.keys(native.snapshots).filter((n) => n !== "exit");
      const address = `index.html?program=${program}&clock=36000#keys=${encodeURIComponent(keys)}`;
      const ahead = await pageRun(address, native.snapshots.exit, names);
      const inline = await pageRun(address.replace("&clock", "&worker=off&clock"), native.snapshots.exit, names);
      assert.equal(ahead.worker.state, "ready");
      assert.equal(ahead.worker.runs, 2, "both simulations computed ahead in the worker");
      assert.equal(inline.worker.runs, 0);
      assert.equal(ahead.text, native.snapshots.exit);
      assert.equal(inline.text, native.snapshots.exit);
      for (const name of names) {
        assert.equal(ahead.snapshots[name], native.snapshots[name], name);
        assert.equal(inline.snapshots[name], native.snapshots[name], name);
      }
      assert.ok(ahead.pixels.length > 0);
      assert.ok(ahead.pixels.length === inline.pixels.length && ahead.pixels.every((p, i) => p === inline.pixels[i]),
                "the same picture");
    });
  }

  test("a script in the fragment, \"+\" kept as a plus in the query", async () => {
    // {CTRL+F12} doubles the speed: with "+" read as a blank it would be an unknown {CTRL F12}.
    const page = await openPage(browser, server, "index.html?program=bulksim&keys={CTRL+F12}{CTRL+F12}cu%0A");
    await waitForText(page, "ACCELERATING VOLTAGE");
    assert.equal(await page.evaluate(() => window.emcsim.title), "bulksim \u2014 speed 4");
    await page.close();
    const fragment = await openPage(browser, server, `index.html?program=filmsim#keys=${encodeURIComponent("{ALT+F12}au\n")}`);
    await waitForText(fragment, "ATOMIC NUMBER");
    assert.match(await text(fragment), /ATOMIC NUMBER +: 79/);
    assert.equal(await fragment.evaluate(() => window.emcsim.title), "filmsim \u2014 max");
    await fragment.close();
  });

  const BAD = [
    ["index.html?program=bulksim&program=filmsim", 'parameter "program" is given twice in the address'],
    ["index.html?program=bulksim&keys=a#keys=b", 'parameter "keys" is given twice in the address'],
    ["index.html?program=bulksim&clock=1&clock=1", 'parameter "clock" is given twice in the address'],
    ["index.html?program=bulksim#clock=1", 'unknown parameter "clock" after # in the address (known there: keys)'],
    ["index.html?program=bulksim&keys=%E0%A4%A", 'the address has a broken %-escape in "keys"'],
    ["index.html?program=bulksim&worker=maybe", 'worker must be on or off (got "maybe")'],
    ["index.html?speed=4", "the address gives settings but no program (program=bulksim or program=filmsim)"],
  ];
  for (const [address, expected] of BAD) {
    test(`one line for ${address}`, async () => {
      const page = await openPage(browser, server, address);
      await page.waitForFunction(() => window.emcsim.state === "failed", { timeout: 20000 });
      assert.equal(await page.$eval("#message", (element) => element.textContent), expected);
      assert.equal(await page.evaluate(() => window.emcsim.error), expected);
      await page.close();
    });
  }

  test("a delay that cannot end during a run with a clock hands the keyboard to the user", async () => {
    const page = await openPage(browser, server, `index.html?program=bulksim&clock=36000#keys=${encodeURIComponent("cu\n20\n0\n\n{DELAY 5}x")}`);
    await page.waitForFunction(() => /Total electrons : *[0-9]{3}/.test(window.emcsim.text()), { timeout: 30000 });
    await page.keyboard.press("Escape");
    await page.keyboard.type("b");
    const results = await waitForText(page, "TOTAL NUMBER OF ELECTRONS", 10000);
    assert.match(results, /\(P\)rint screen, \(R\)un another simulation, \(E\)nd/);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("waits beyond 2^31 - 1 polls are taken as natively; beyond 2^63 - 1 refused with the native line", needsNative("bulksim"), async () => {
    const page = await openPage(browser, server, `index.html?program=bulksim&clock=36000#keys=${encodeURIComponent("cu\n{WAIT 4294967296}20\n")}`);
    await waitForText(page, "ACCELERATING VOLTAGE");
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(await page.evaluate(() => window.emcsim.state), "running");
    await page.close();
    const keys = "cu\n{WAIT 9223372036854775808}";
    assert.throws(() => nativeRun("bulksim", keys), /needs a whole number from 0 to 9223372036854775807/);
    const refused = await openPage(browser, server, `index.html?program=bulksim#keys=${encodeURIComponent(keys)}`);
    await refused.waitForFunction(() => window.emcsim.state === "failed", { timeout: 20000 });
    assert.equal(await refused.evaluate(() => window.emcsim.error),
                 "bulksim: keys: key script: {WAIT 9223372036854775808} needs a whole number from 0 to 9223372036854775807");
    await refused.close();
  });

  test("scripted waits at a prompt cost no frame", async () => {
    // At a frame (1/60 s) a turn, 30000 turns would take over eight minutes.
    const page = await openPage(browser, server, `index.html?program=bulksim#keys=${encodeURIComponent("{WAIT 30000}cu\n")}`);
    await waitForText(page, "ACCELERATING VOLTAGE", 30000);
    await page.close();
  });
});
