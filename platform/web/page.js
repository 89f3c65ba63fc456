// The page around a program: reads the address, starts bulksim or filmsim on the canvas, feeds it
// the keyboard and the machine's buttons, turns its files into downloads and exposes the screen as
// window.emcsim.
//
//   index.html                                  the choice of program
//   index.html?program=bulksim                  bulksim on the canvas (or filmsim)
//   &keys=<url-encoded key script>              typed into the keyboard first (as EMCSIM_KEYS)
//   &clock=36000                                the clock starts at this time of day, in seconds after
//                                               midnight, and is virtual as in a headless run (pauses
//                                               and the pace take no time): the same script gives the
//                                               same electrons
//   &speed=max                                  the machine's pace at the start (as EMCSIM_SPEED;
//                                               default 1, or max with a clock, as headless)
//
// window.emcsim: program, state ("loading", "starting", "running", "ended", "stopping", "failed"),
// error (the line shown when the page cannot run the program), title ("bulksim — speed 1"), text()
// (the text grid as a snapshot's .txt has it), pixels() ({width, height, pixels: palette indices row
// by row, palette: [[r, g, b] x 16]}), snapshot(name) (the text of a {SNAP name} of the script, or
// null), downloads ([{name, bytes}]).
"use strict";

(function () {
  const PROGRAMS = {
    bulksim: "backscattered electrons from a thick, tiltable specimen",
    filmsim: "electrons through a free-standing film",
  };
  const PARAMETERS = ["program", "keys", "clock", "speed"];
  // The emulated PC's files in the program's memory file system.
  const KEYS_FILE = "/keys.txt";
  const SNAPSHOT_DIR = "/snapshots";
  const OUTBOX_DIR = "/downloads";
  const PRINTER_FILE = "/printer/lpt1.prn";
  // Key codes of keyboard.h: ASCII as itself, keys without ASCII 0x100 + their PC scan code, the
  // machine's own keys from 0x200.
  const NAMED_KEYS = { F10: 0x144, Escape: 27, Enter: 13, Backspace: 8, Tab: 9 };
  const MACHINE = { pause: 0x200, slower: 0x201, faster: 0x202, turbo: 0x203, fullScreen: 0x204, capture: 0x205 };
  const ENDED_TEXT = "program ended \u2014 press a key to start again";
  const NO_RECORDING_TEXT = "recordings (Ctrl+F7) are made by the desktop program; Ctrl+F5 captures the screen here";

  const emcsim = {
    program: null,
    state: "loading",
    error: null,
    title: null,
    downloads: [],
    text: () => "",
    pixels: () => null,
    snapshot: () => null,
  };
  window.emcsim = emcsim;

  const message = document.getElementById("message");
  const monitor = document.getElementById("monitor");
  const canvas = document.getElementById("screen");
  const controls = document.getElementById("controls");
  const speedShown = document.getElementById("speed");
  let noticeTimer = null;

  function showLine(text, kind) {
    clearTimeout(noticeTimer);
    message.textContent = text;
    message.className = kind;
    message.hidden = false;
  }

  // A line that goes away by itself: something the program could not do, while it goes on.
  function notice(text) {
    showLine(text, "notice");
    noticeTimer = setTimeout(() => {
      message.hidden = true;
    }, 6000);
  }

  function fail(text) {
    emcsim.state = "failed";
    emcsim.error = text;
    monitor.hidden = true;
    controls.hidden = true;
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
    const clock = query.get("clock");
    if (clock !== null) {
      const seconds = /^\d+(\.\d*)?$/.test(clock) ? Number(clock) : NaN;
      if (!(seconds >= 0 && seconds < 86400)) {
        return { error: `clock must be seconds after midnight, 0 to below 86400 (got "${clock}")` };
      }
    }
    // The program checks the speed itself (its message names the setting; see printErr).
    return { program: program, keys: query.get("keys"), clock: clock, speed: query.get("speed") };
  }

  function showChoice() {
    emcsim.state = "choosing";
    monitor.hidden = true;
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

  function press(code) {
    keys.push(code);
    if (keyWaiter) keyWaiter();
  }

  // The machine's keys, as the window has them.
  function machineKey(event) {
    if (event.metaKey) return null;
    const ctrl = event.ctrlKey;
    const alt = event.altKey;
    switch (event.key) {
      case "Pause":
        return MACHINE.pause;
      case "F12":
        return ctrl ? MACHINE.faster : alt ? MACHINE.turbo : null;
      case "F11":
        return ctrl ? MACHINE.slower : null;
      case "Enter":
        return alt ? MACHINE.fullScreen : null;
      case "F5":
        return ctrl ? MACHINE.capture : null;
      default:
        return null;
    }
  }

  // The program's keys: printable ASCII and the named keys.
  function programKey(event) {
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
    const binary = atob(encoder.toDataURL("image/png").split(",")[1]);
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

  function toggleFullScreen() {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else monitor.requestFullscreen().catch(() => notice("the browser did not allow full screen"));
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
      toggleFullScreen: toggleFullScreen,
      takeKey: () => (keys.length > 0 ? keys.shift() : -1),
      setTitle: (title) => {
        emcsim.title = title;
        document.title = title;
        speedShown.textContent = title.slice(title.indexOf(" \u2014 ") + 3);
      },
      machineOn: () => {
        emcsim.state = "running";
        controls.hidden = false;
      },
      // A program that failed says why on stderr right after (printErr).
      machineOff: (ended) => {
        if (ended) {
          emcsim.state = "ended";
          showLine(ENDED_TEXT, "ended");
        } else {
          emcsim.state = "stopping";
        }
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
      // With a clock the page runs as headless does, unpaced unless a speed is asked for: the pace
      // moves a virtual clock, and so the seed of the next simulation.
      if (settings.speed !== null) ENV.EMCSIM_SPEED = settings.speed;
      else if (settings.clock !== null) ENV.EMCSIM_SPEED = "max";
      if (settings.keys !== null) {
        FS.writeFile(KEYS_FILE, settings.keys);
        ENV.EMCSIM_KEYS = KEYS_FILE;
      }
    }

    function run() {
      loaded = true;
      // The script is typed once; a program started again is the user's.
      if (restarts > 0 && settings.keys !== null) Module.FS.writeFile(KEYS_FILE, "");
      emcsim.state = "starting";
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
      if (event.key === "F7" && event.ctrlKey) {
        event.preventDefault();
        notice(NO_RECORDING_TEXT);
        return;
      }
      const code = machineKey(event) ?? programKey(event);
      if (code === null) return;
      event.preventDefault();
      press(code);
    });

    for (const button of controls.querySelectorAll("button")) {
      // A button never takes the keyboard's focus, so Space and Enter stay the program's.
      button.addEventListener("mousedown", (event) => event.preventDefault());
      button.addEventListener("click", () => {
        if (emcsim.state !== "running") return;
        const action = button.dataset.action;
        // A step is a blank typed while the machine is paused; otherwise the program would get it.
        if (action === "step") {
          if (emcsim.title?.endsWith("paused")) press(32);
        } else {
          press(MACHINE[action]);
        }
      });
    }

    const Module = {
      page: page,
      noInitialRun: true,
      thisProgram: settings.program,
      print: (line) => console.log(line),
      // Before the machine is on, or as it goes off without the program having ended, a line on
      // stderr says why the program cannot run; while it runs, something it could not do.
      printErr: (line) => {
        console.error(line);
        const reason = line.replace(/EMCSIM_KEYS/g, "keys").replace(/EMCSIM_CLOCK/g, "clock").replace(/EMCSIM_SPEED/g, "speed");
        if (emcsim.state === "running") notice(reason);
        else if (emcsim.state !== "ended" && emcsim.state !== "failed") fail(reason);
      },
      onAbort: (what) => fail(`${settings.program} stopped: ${what}`),
      preRun: [setUp],
      onRuntimeInitialized: run,
    };
    window.Module = Module;

    // The screen is there once the program's runtime is (before that: no text, no picture).
    let loaded = false;
    emcsim.text = () => (loaded ? Module.UTF8ToString(Module._emcsim_text()) : "");
    emcsim.pixels = () => {
      if (!loaded) return null;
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
      if (!loaded) return null;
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
