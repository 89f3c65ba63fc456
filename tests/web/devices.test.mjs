// The page on phones and tablets: a tap brings up the system keyboard, whose typed and composed text
// reaches the program as keys; the key buttons a phone keyboard lacks; every button reachable and
// the picture 4:3 beside them at small sizes, upright and on its side; full screen keeps the controls.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { launchBrowser, missingPiece, openDevice, scriptAddress, serve, text, waitForText } from "./support.mjs";

const skip = missingPiece();
if (skip) console.log(`SKIPPED: the browser tests cannot run here: ${skip}`);

// Where every control is, whether it can be hit at its middle, and where the picture is.
function layout() {
  const box = (element) => {
    const r = element.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  };
  const buttons = [...document.querySelectorAll("#controls button")].map((button) => {
    const r = box(button);
    const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return { name: button.textContent, box: r, hit: hit === button };
  });
  return { width: innerWidth, height: innerHeight, canvas: box(document.getElementById("screen")), buttons: buttons };
}

const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

describe("the web page on phones and tablets", { skip: skip ?? false, timeout: 600000 }, () => {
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

  test("a tap opens the system keyboard; typed \"cu\" and Enter reach the program", async () => {
    const page = await openDevice(browser, server, "index.html?program=bulksim", 390, 844);
    await waitForText(page, "WHAT ELEMENT");
    await page.tap("#screen");
    assert.equal(await page.evaluate(() => document.activeElement.id), "typing");
    // Input.insertText: what a system keyboard or an input method inserts, with no key events.
    await page.keyboard.sendCharacter("c");
    await page.keyboard.sendCharacter("u");
    await page.keyboard.press("Enter");
    const screen = await waitForText(page, "ACCELERATING VOLTAGE (KEV)");
    assert.match(screen, /WHAT ELEMENT \(PERIODIC SYMBOL\) > ?cu$/m);
    assert.match(screen, /ATOMIC NUMBER +: 29/);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("composed text, an autocorrection and Backspace from the system keyboard", async () => {
    const page = await openDevice(browser, server, "index.html?program=filmsim", 390, 844);
    await waitForText(page, "WHAT ELEMENT");
    await page.tap("#screen");
    const cdp = await page.createCDPSession();
    // An input method composes "a", then "ag", then changes its mind to "au" and commits it.
    for (const composed of ["a", "ag"]) {
      await cdp.send("Input.imeSetComposition", { text: composed, selectionStart: composed.length, selectionEnd: composed.length });
    }
    await cdp.send("Input.imeSetComposition", { text: "au", selectionStart: 2, selectionEnd: 2 });
    await cdp.send("Input.insertText", { text: "au" });
    // A system keyboard's Backspace deletes in the field (no key event with a key name), a physical
    // one is a key.
    await page.keyboard.sendCharacter("x");
    await page.evaluate(() => {
      const field = document.getElementById("typing");
      field.value = field.value.slice(0, -1);
      field.dispatchEvent(new InputEvent("input", { inputType: "deleteContentBackward" }));
    });
    await page.keyboard.sendCharacter("y");
    await page.keyboard.press("Backspace");
    await page.tap("button[data-key=Enter]");
    const screen = await waitForText(page, "ATOMIC NUMBER");
    assert.match(screen, /WHAT ELEMENT \(PERIODIC SYMBOL\) > ?au$/m);
    assert.match(screen, /ATOMIC NUMBER +: 79/);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("the key buttons: ESC during a run, then B, gives the results; F10 ends the program", async () => {
    const page = await openDevice(browser, server, scriptAddress("bulksim", "cu\n20\n0\n\n{WAIT 300}"), 390, 844);
    await page.waitForFunction(() => /Total electrons : *[0-9]+/.test(window.emcsim.text()), { timeout: 30000 });
    await page.tap("button[data-key=Escape]");
    await page.tap("#screen");
    await page.keyboard.sendCharacter("b");
    await waitForText(page, "TOTAL NUMBER OF ELECTRONS");
    await page.tap("button[data-key=F10]");
    await page.waitForFunction(() => window.emcsim.state === "ended", { timeout: 10000 });
    // A tap on the picture starts it again.
    await page.tap("#screen");
    await waitForText(page, "WHAT ELEMENT");
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  // Phones upright and on their side, a small phone, a tablet, a desktop window.
  const VIEWPORTS = [
    [390, 844],
    [844, 390],
    [360, 640],
    [640, 360],
    [820, 1180],
    [1280, 720],
  ];
  for (const [width, height] of VIEWPORTS) {
    test(`${width} x ${height}: every button can be tapped, the picture is 4:3, as large as fits, beside them`, async () => {
      const page = await openDevice(browser, server, "index.html?program=bulksim", width, height);
      await waitForText(page, "WHAT ELEMENT");
      await page.waitForFunction(() => !document.getElementById("controls").hidden);
      const seen = await page.evaluate(layout);
      assert.equal(seen.buttons.length, 11);
      for (const button of seen.buttons) {
        const b = button.box;
        assert.ok(b.left >= 0 && b.right <= seen.width && b.top >= 0 && b.bottom <= seen.height,
                  `"${button.name}" lies within the ${width} x ${height} view: ${JSON.stringify(b)}`);
        assert.ok(button.hit, `"${button.name}" is not covered`);
        assert.ok(b.width >= 32 && b.height >= 28, `"${button.name}" is large enough for a finger: ${JSON.stringify(b)}`);
        assert.ok(!overlap(b, seen.canvas), `"${button.name}" is not on the picture`);
      }
      const c = seen.canvas;
      assert.ok(c.left >= 0 && c.right <= seen.width + 0.5 && c.top >= 0 && c.bottom <= seen.height + 0.5, JSON.stringify(c));
      assert.ok(Math.abs(c.width / c.height - 4 / 3) < 0.01, `4:3: ${c.width} x ${c.height}`);
      // As large as fits: the picture takes the whole width or, beside the controls, nearly the whole
      // height; never less than half of either.
      assert.ok(c.width >= seen.width - 1 || c.height >= 0.6 * seen.height, `large: ${c.width} x ${c.height} in ${width} x ${height}`);
      assert.ok(c.width >= seen.width / 2 || c.height >= seen.height / 2, `large: ${c.width} x ${c.height} in ${width} x ${height}`);
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }

  for (const [width, height] of [[640, 360], [390, 844]]) {
    test(`${width} x ${height}: the page's line at the end lies in view, clear of picture and buttons`, async () => {
      const address = `index.html?program=bulksim&clock=36000#keys=${encodeURIComponent("cu\n20\n0\n\n{WAIT 500}{ESC}be")}`;
      const page = await openDevice(browser, server, address, width, height);
      await page.waitForFunction(() => window.emcsim.state === "ended", { timeout: 30000 });
      const seen = await page.evaluate(layout);
      const line = await page.$eval("#message", (m) => {
        const r = m.getBoundingClientRect();
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, text: m.textContent };
      });
      assert.equal(line.text, "program ended \u2014 press a key to start again");
      assert.ok(line.left >= 0 && line.right <= seen.width && line.top >= 0 && line.bottom <= seen.height, JSON.stringify(line));
      assert.ok(!overlap(line, seen.canvas), "the line is not on the picture");
      for (const button of seen.buttons) {
        assert.ok(button.hit, `"${button.name}" is not covered`);
        assert.ok(!overlap(line, button.box), `the line is not on "${button.name}"`);
      }
      assert.ok(seen.canvas.width >= seen.width / 2 || seen.canvas.height >= seen.height / 2, "the picture keeps its size");
      await page.close();
    });
  }

  test("full screen takes picture and controls, and the same button leaves it", async () => {
    const page = await openDevice(browser, server, "index.html?program=bulksim", 390, 844);
    await waitForText(page, "WHAT ELEMENT");
    await page.tap("button[data-action=fullScreen]");
    await page.waitForFunction(
      () => (document.fullscreenElement?.id === "player" || document.getElementById("player").classList.contains("filled")) &&
            document.querySelector("button[data-action=fullScreen]").textContent === "leave full screen",
      { timeout: 5000 });
    const seen = await page.evaluate(layout);
    for (const button of seen.buttons) assert.ok(button.hit, `"${button.name}" can be tapped in full screen`);
    await page.tap("button[data-action=fullScreen]");
    // The label follows the browser's fullscreenchange event.
    await page.waitForFunction(
      () => document.fullscreenElement === null && !document.getElementById("player").classList.contains("filled") &&
            document.querySelector("button[data-action=fullScreen]").textContent === "full screen",
      { timeout: 5000 });
    // None of it reached the program.
    assert.match(await text(page), /WHAT ELEMENT \(PERIODIC SYMBOL\) >$/m);
    await page.close();
  });
});
