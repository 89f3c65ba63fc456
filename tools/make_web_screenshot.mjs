// Takes the README's picture of the web page: bulksim's run screen in headless chromium, served from
// build/web (make web first; the browser tests' npm packages: cd tests/web && npm ci).
// usage: node tools/make_web_screenshot.mjs [OUTPUT.png]   (default docs/images/web-bulksim.png)
import path from "node:path";
import { fileURLToPath } from "node:url";

import { launchBrowser, openPage, serve } from "../tests/web/support.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const output = process.argv[2] || path.join(root, "docs/images/web-bulksim.png");
const server = await serve();
const browser = await launchBrowser();
try {
  const page = await openPage(browser, server, "index.html?program=bulksim&speed=64&keys=" + encodeURIComponent("cu\n20\n0\n\n"));
  await page.waitForFunction(() => /Total electrons : *[0-9]{3}/.test(window.emcsim.text()), { timeout: 60000 });
  await page.screenshot({ path: output });
  console.log(`screenshot written to ${output}`);
} finally {
  await browser.close();
  await server.close();
}
