// Two builds of the page against each other: the same live run at speed max (as bench/web_speed.mjs
// runs it) in each, in alternating rounds in one headless chromium; prints best and median electrons
// a second of each and B / A. For trying a build option: configure a second web build with the
// option and its own output folder (-DEMC_WEB_OUT=<folder>) and compare the two folders.
//
// usage: node bench/web_ab.mjs FOLDER_A FOLDER_B [bulksim|filmsim|both] [ROUNDS] [POLLS]
// Both runs must count the same electrons (the same script and clock): the script stops otherwise.
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const { launchBrowser, serve } = await import(path.join(root, "tests/web/support.mjs"));

const [folderA, folderB] = process.argv.slice(2, 4).map((folder) => folder && path.resolve(folder));
const which = process.argv[4] || "both";
const rounds = Number(process.argv[5] || 7);
const polls = Number(process.argv[6] || 4000000);
if (!folderA || !folderB || !["bulksim", "filmsim", "both"].includes(which)) {
  console.error("usage: node bench/web_ab.mjs FOLDER_A FOLDER_B [bulksim|filmsim|both] [ROUNDS] [POLLS]");
  process.exit(2);
}
const RUNS = {
  bulksim: { keys: `cu\n20\n0\n\n{WAIT ${polls}}{SNAP count}{ESC}b`, results: "TOTAL NUMBER OF ELECTRONS" },
  filmsim: { keys: `au\n100\n500\n\n{WAIT ${polls}}{SNAP count}{ESC}b`, results: "ANGSTROM BARS" },
};
const programs = which === "both" ? ["bulksim", "filmsim"] : [which];

async function pageRound(browser, server, program) {
  const page = await browser.newPage();
  await page.goto(`${server.url}index.html?program=${program}&speed=max&clock=36000#keys=${encodeURIComponent(RUNS[program].keys)}`);
  // From the program's start: its intro passes too quickly to be seen when the script answers it.
  const started = await page.waitForFunction(() => window.emcsim.startedMs, { polling: 2, timeout: 30000 });
  const introMs = await started.jsonValue();
  const done = await page.waitForFunction((t) => window.emcsim.text().includes(t) && performance.now(), { polling: 10, timeout: 600000 },
                                          RUNS[program].results);
  const doneMs = await done.jsonValue();
  const screen = await page.evaluate(() => window.emcsim.snapshot("count"));
  await page.close();
  const match = /Total electrons : *(\d+)/.exec(screen ?? "");
  if (!match) throw new Error(`no electron count on ${program}'s run screen in ${server.folder}`);
  return { electrons: Number(match[1]), seconds: (doneMs - introMs) / 1000 };
}

const best = (values) => Math.max(...values);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const servers = [await serve(folderA), await serve(folderB)];
servers[0].folder = folderA;
servers[1].folder = folderB;
const browser = await launchBrowser();
const rates = Object.fromEntries(programs.map((p) => [p, [[], []]]));
const loads = [os.loadavg()[0]];
try {
  for (let round = 0; round < rounds; ++round) {
    for (const program of programs) {
      // A first in even rounds, B first in odd ones.
      const order = round % 2 === 0 ? [0, 1] : [1, 0];
      const counts = [];
      for (const side of order) {
        const r = await pageRound(browser, servers[side], program);
        rates[program][side].push(r.electrons / r.seconds);
        counts.push(r.electrons);
      }
      if (counts[0] !== counts[1]) throw new Error(`${program}: the two builds ran ${counts[0]} and ${counts[1]} electrons`);
    }
    loads.push(os.loadavg()[0]);
    console.log(`round ${round + 1}: ` + programs.map((p) => `${p} A ${rates[p][0].at(-1).toFixed(0)} B ${rates[p][1].at(-1).toFixed(0)} e/s`).join("; "));
  }
} finally {
  await browser.close();
  for (const server of servers) await server.close();
}
console.log(`load average (1 min): ${Math.min(...loads).toFixed(1)} to ${Math.max(...loads).toFixed(1)} on ${os.cpus().length} processors`);
for (const program of programs) {
  const [a, b] = rates[program];
  console.log(`${program}: A ${best(a).toFixed(0)} best, ${median(a).toFixed(0)} median; B ${best(b).toFixed(0)} best, ` +
              `${median(b).toFixed(0)} median; B / A ${(best(b) / best(a)).toFixed(3)} best, ${(median(b) / median(a)).toFixed(3)} median`);
}
