// Takes the pictures of the web page: bulksim's run screen in headless chromium, served from build/web
// (make web first; the browser tests' npm packages: cd tests/web && npm ci), in a desktop window and
// on a phone (390 x 844, touch, upright).
// usage: node tools/make_web_screenshot.mjs [OUTPUT.png [PHONE.png]]
//        (default docs/images/web-bulksim.png and docs/images/web-phone.png)
import path from "node:path";
import { fileURLToPath } from "node:url";

import { launchBrowser, openDevice, openPage, serve } from "../tests/web/support.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const output = process.argv[2] || path.join(root, "docs/images/web-bulksim.png");
const phoneOutput = process.argv[3] || path.join(root, "docs/images/web-phone.png");
const server = await serve();
const browser = await launchBrowser();
try {
  const page = await openPage(browser, server, "index.html?program=bulksim&speed=64&keys=" + encodeURIComponent("cu\n20\n0\n\n"));
  await page.waitForFunction(() => /Total electrons : *[0-9]{3}/.test(window.emcsim.text()), { timeout: 60000 });
  await page.screenshot({ path: output });
  console.log(`screenshot written to ${output}`);
  // The phone's screen (two device pixels to a CSS pixel, as phones have), down to below the buttons.
  const phone = await openDevice(browser, server, "index.html?program=bulksim&speed=64&keys=" + encodeURIComponent("cu\n20\n0\n\n"), 390, 844);
  await phone.waitForFunction(() => /Total electrons : *[0-9]{3}/.test(window.emcsim.text()), { timeout: 60000 });
  const bottom = await phone.$eval("#controls", (controls) => controls.getBoundingClientRect().bottom);
  await phone.screenshot({ path: phoneOutput, clip: { x: 0, y: 0, width: 390, height: Math.ceil(bottom) + 16 } });
  console.log(`screenshot written to ${phoneOutput}`);
} finally {
  await browser.close();
  await server.close();
}
