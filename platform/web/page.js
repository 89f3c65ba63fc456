// The page around a program: reads the address, starts bulksim or filmsim on the canvas, feeds it
// the keyboard, turns its files into downloads and exposes the screen as window.emcsim.
//
//   index.html                                  the choice of program
//   index.html?program=bulksim                  bulksim on the canvas (or filmsim)
//   &keys=<url-encoded key script>              typed into the keyboard first (as EMCSIM_KEYS)
//   &clock=36000                                the clock starts at this time of day, in seconds after
//                                               midnight, and pauses take no time (as EMCSIM_CLOCK
//                                               headless): the same script gives the same electrons
//
// window.emcsim: program, text() (the text grid as a snapshot's .txt has it), pixels() ({width,
// height, pixels: palette indices row by row, palette: [[r, g, b] x 16]}), snapshot(name) (the text of
// a {SNAP name} of the script, or null), downloads ([{name, bytes}]), state ("loading", "running",
// "ended", "failed"), error (the line shown when the page cannot run the program).
"use strict";

(function () {
  const PROGRAMS = {
    bulksim: "backscattered electrons from a thick, tiltable specimen",
    filmsim: "electrons through a free-standing film",
  };
  const PARAMETERS = ["program", "keys", "clock"];
  // The emulated PC's files in the program's memory file system.
  const KEYS_FILE = "/keys.txt";
  const SNAPSHOT_DIR = "/snapshots";
  const OUTBOX_DIR = "/downloads";
  const PRINTER_FILE = "/printer/lpt1.prn";
  // Key codes of keyboard.h: ASCII as itself, keys without ASCII 0x100 + their PC scan code.
  const NAMED_KEYS = { F10: 0x144, Escape: 27, Enter: 13, Backspace: 8, Tab: 9 };
  const ENDED_TEXT = "program ended \u2014 press a key to start again";

  const emcsim = {
    program: null,
    state: "loading",
    error: null,
    downloads: [],
    text: () => "",
    pixels: () => null,
    snapshot: () => null,
  };
  window.emcsim = emcsim;

  const message = document.getElementById("message");
  const canvas = document.getElementById("screen");

  function showLine(text, kind) {
    message.textContent = text;
    message.className = kind;
    message.hidden = false;
  }

  function fail(text) {
    emcsim.state = "failed";
    emcsim.error = text;
    canvas.hidden = true;
    showLine(text, "error");
  }

  // The address as settings, or a one-line reason why it cannot be run.
  function readAddress(search) {
    const query = new URLSearchParams(search);
    for (const name of query.keys()) {
      if (!PARAMETERS.includes(name)) {
        return { error: `unknown parameter "${name}" in the address (known: ${PARAMETERS.join(", ")})` };
      }
    }
    const program = query.get("program");
    if (program === null) return { choose: true };
    if (!Object.hasOwn(PROGRAMS, program)) {
      return { error: `unknown program "${program}" (known: ${Object.keys(PROGRAMS).join(", ")})` };
    }
    const settings = { program: program, keys: query.get("keys"), clock: null };
    const clock = query.get("clock");
    if (clock !== null) {
      const seconds = /^\d+(\.\d*)?$/.test(clock) ? Number(clock) : NaN;
      if (!(seconds >= 0 && seconds < 86400)) {
        return { error: `clock must be seconds after midnight, 0 to below 86400 (got "${clock}")` };
      }
      settings.clock = clock;
    }
    return settings;
  }

  function showChoice() {
    emcsim.state = "choosing";
    canvas.hidden = true;
    const list = document.getElementById("choice");
    for (const [name, what] of Object.entries(PROGRAMS)) {
      const item = document.createElement("li");
      const link = document.createElement("a");
      link.href = `?program=${name}`;
      link.textContent = name;
      item.append(link, ` \u2014 ${what}`);
      list.append(item);
    }
    list.hidden = false;
  }

  // --- Keyboard ----------------------------------------------------------------------------------
  const keys = [];
  let keyWaiter = null;

  function keyCode(event) {
    if (event.ctrlKey || event.metaKey || event.altKey) return null;
    if (Object.hasOwn(NAMED_KEYS, event.key)) return NAMED_KEYS[event.key];
    if (event.key.length === 1) {
      const code = event.key.charCodeAt(0);
      if (code >= 32 && code < 127) return code;
    }
    return null;
  }

  // --- Resuming the suspended program -------------------------------------------------------------
  const channel = new MessageChannel();
  let onMessage = null;
  channel.port1.onmessage = () => {
    const resume = onMessage;
    onMessage = null;
    if (resume) resume();
  };

  function resumeLater(wakeUp, timeoutMs, wakeOnKey) {
    if (timeoutMs <= 0 || (wakeOnKey && keys.length > 0)) {
      onMessage = wakeUp;
      channel.port2.postMessage(0);
      return;
    }
    let done = false;
    const resume = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      keyWaiter = null;
      wakeUp();
    };
    const timer = setTimeout(resume, timeoutMs);
    if (wakeOnKey) keyWaiter = resume;
  }

  // --- Pictures and files -------------------------------------------------------------------------
  const context = canvas.getContext("2d", { alpha: false });
  const encoder = document.createElement("canvas");

  function present(rgba, width, height) {
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    context.putImageData(new ImageData(rgba, width, height), 0, 0);
  }

  function encodePng(rgb, width, height) {
    encoder.width = width;
    encoder.height = height;
    const image = new ImageData(width, height);
    for (let i = 0, j = 0; i < rgb.length; i += 3, j += 4) {
      image.data[j] = rgb[i];
      image.data[j + 1] = rgb[i + 1];
      image.data[j + 2] = rgb[i + 2];
      image.data[j + 3] = 255;
    }
    encoder.getContext("2d").putImageData(image, 0, 0);
    const base64 = encoder.toDataURL("image/png").split(",")[1];
    const binary = atob(base64);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  function download(name, bytes) {
    emcsim.downloads.push({ name: name, bytes: bytes });
    const link = document.createElement("a");
    link.href = URL.createObjectURL(new Blob([bytes]));
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }

  // --- Running the program ------------------------------------------------------------------------
  function start(settings) {
    emcsim.program = settings.program;
    document.title = settings.program;
    let restarts = 0;

    const page = {
      present: present,
      encodePng: encodePng,
      download: download,
      resumeLater: resumeLater,
      takeKey: () => (keys.length > 0 ? keys.shift() : -1),
      programEnded: () => {
        emcsim.state = "ended";
        showLine(ENDED_TEXT, "ended");
      },
    };

    // The C library reads the environment once, as the program is loaded: the settings go in first.
    function setUp() {
      const FS = Module.FS;
      const ENV = Module.ENV;
      for (const dir of [SNAPSHOT_DIR, OUTBOX_DIR, "/printer"]) FS.mkdir(dir);
      ENV.EMCSIM_VIDEO = "window";
      ENV.EMCSIM_SNAPSHOTS = SNAPSHOT_DIR;
      ENV.EMCSIM_PRINTSCREEN_DIR = OUTBOX_DIR;
      ENV.EMCSIM_CAPTURE_DIR = OUTBOX_DIR;
      ENV.EMCSIM_PRINTER = PRINTER_FILE;
      if (settings.clock !== null) ENV.EMCSIM_CLOCK = settings.clock;
      if (settings.keys !== null) {
        FS.writeFile(KEYS_FILE, settings.keys);
        ENV.EMCSIM_KEYS = KEYS_FILE;
      }
    }

    function run() {
      // The script is typed once; a program started again is the user's.
      if (restarts > 0 && settings.keys !== null) Module.FS.writeFile(KEYS_FILE, "");
      emcsim.state = "running";
      message.hidden = true;
      Module.callMain([]);
    }

    document.addEventListener("keydown", (event) => {
      if (emcsim.state === "ended") {
        event.preventDefault();
        ++restarts;
        run();
        return;
      }
      if (emcsim.state !== "running") return;
      const code = keyCode(event);
      if (code === null) return;
      event.preventDefault();
      keys.push(code);
      if (keyWaiter) keyWaiter();
    });

    const Module = {
      page: page,
      noInitialRun: true,
      thisProgram: settings.program,
      print: (line) => console.log(line),
      // The programs write to stderr only when they cannot go on: a bad setting, an unexpected failure.
      printErr: (line) => {
        console.error(line);
        if (emcsim.state === "running" || emcsim.state === "loading") {
          fail(line.replace(/EMCSIM_KEYS/g, "keys").replace(/EMCSIM_CLOCK/g, "clock"));
        }
      },
      onAbort: (what) => fail(`${settings.program} stopped: ${what}`),
      preRun: [setUp],
      onRuntimeInitialized: run,
    };
    window.Module = Module;

    emcsim.text = () => Module.UTF8ToString(Module._emcsim_text());
    emcsim.pixels = () => {
      const width = Module._emcsim_pixels_width();
      const height = Module._emcsim_pixels_height();
      if (width === 0) return null;
      const start = Module._emcsim_pixels();
      const paletteBytes = Module._emcsim_palette();
      const palette = [];
      for (let i = 0; i < 16; ++i) {
        const at = paletteBytes + 3 * i;
        palette.push([Module.HEAPU8[at], Module.HEAPU8[at + 1], Module.HEAPU8[at + 2]]);
      }
      return { width: width, height: height, pixels: Module.HEAPU8.slice(start, start + width * height), palette: palette };
    };
    emcsim.snapshot = (name) => {
      const path = `${SNAPSHOT_DIR}/${name}.txt`;
      return Module.FS.analyzePath(path).exists ? Module.FS.readFile(path, { encoding: "utf8" }) : null;
    };

    const script = document.createElement("script");
    script.src = `${settings.program}.js`;
    script.onerror = () => fail(`cannot load ${settings.program}.js from the server`);
    document.body.append(script);
  }

  const settings = readAddress(window.location.search);
  if (settings.error) {
    fail(settings.error);
  } else if (settings.choose) {
    showChoice();
  } else {
    start(settings);
  }
})();
