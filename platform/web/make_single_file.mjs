// Writes the one-file page, emcsim.html: index.html with page.js inlined and both programs embedded
// (their scripts and WebAssembly as base64 in a JSON block the page reads), so that the file works
// on its own: e-mailed, on a USB stick, opened from disk with no server.
//
// usage: node make_single_file.mjs WEB_FOLDER   (the folder make web writes: index.html, page.js,
//        bulksim.js/.wasm, filmsim.js/.wasm; emcsim.html is written beside them)
import fs from "node:fs";
import path from "node:path";

const folder = process.argv[2];
if (!folder) {
  console.error("usage: node make_single_file.mjs WEB_FOLDER");
  process.exit(2);
}
const read = (name) => fs.readFileSync(path.join(folder, name));

const programs = {};
for (const program of ["bulksim", "filmsim"]) {
  programs[program] = { js: read(`${program}.js`).toString("base64"), wasm: read(`${program}.wasm`).toString("base64") };
}
const page = read("page.js").toString("utf8");
// Inside a <script> element nothing may close it early.
if (/<\/script/i.test(page)) {
  console.error("make_single_file: page.js holds </script and cannot be inlined");
  process.exit(1);
}
const html = read("index.html").toString("utf8");
const tag = '<script src="page.js"></script>';
if (!html.includes(tag)) {
  console.error(`make_single_file: index.html has no ${tag}`);
  process.exit(1);
}
const embedded =
  `<script type="application/json" id="emcsim-programs">${JSON.stringify(programs)}</script>\n` +
  `<script>\n${page}</script>`;
const out = path.join(folder, "emcsim.html");
const temporary = path.join(folder, ".emcsim.html.tmp");
fs.writeFileSync(temporary, html.replace(tag, () => embedded));
fs.renameSync(temporary, out);
