// The page around a program: reads the address, loads bulksim or filmsim (with a progress line),
// starts it on the canvas with a Web Worker computing its model ahead, feeds it the keyboard (real
// keys, the system keyboard of a phone or tablet, the page's key buttons) and the machine's buttons,
// turns its files into downloads and exposes the screen as window.emcsim.
//
//   index.html                                  the choice of program
//   index.html?program=bulksim                  bulksim on the canvas (or filmsim)
//   &keys=<url-encoded key script>              typed into the keyboard first (as EMCSIM_KEYS); "+"
//                                               is a plus, as every other character stands for itself
//   #keys=<url-encoded key script>              the same in the fragment, which never reaches a server
//                                               (no length limit of theirs)
//   &clock=36000                                the clock starts at this time of day, in seconds after
//                                               midnight, and is virtual as in a headless run (pauses
//                                               and the pace take no time): the same script gives the
//                                               same electrons
//   &speed=max                                  the machine's pace at the start (as EMCSIM_SPEED;
//                                               default 1, or max with a clock, as headless)
//   &worker=off                                 the model computed inline, not ahead in a worker (as
//                                               EMCSIM_MODEL_THREAD=off); the screens are the same
//
// The page runs from a static server (index.html beside page.js and <program>.js/.wasm) or as one
// file (emcsim.html, the programs embedded in it as base64), which also works opened from disk.
//
// window.emcsim: program, state ("loading", "choosing", "starting", "running", "ended", "stopping",
// "failed"), error (the line shown when the page cannot run the program), startedMs (when the
// program last started, on the clock of performance.now()), title ("bulksim — speed 1"), worker
// ({state: "off" | "loading" | "ready" | "failed", runs: runs computed ahead in it, batches: batches
// of events the screen took from it, waits: how often the screen found none there and waited,
// waitMs: for how long in all}),
// text() (the text grid as a snapshot's .txt has it), pixels() ({width, height, pixels: palette
// indices row by row, palette: [[r, g, b] x 16]}), snapshot(name) (the text of a {SNAP name} of the
// script, or null), downloads ([{name, bytes}]).
"use strict";

(function () {
  const PROGRAMS = {
    bulksim: "backscattered electrons from a thick, tiltable specimen",
    filmsim: "electrons through a free-standing film",
  };
  const PARAMETERS = ["program", "keys", "clock", "speed", "worker"];
  const FRAGMENT_PARAMETERS = ["keys"];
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
  // What the hidden text input holds between two inputs, so that a system keyboard's Backspace always
  // has something to delete (an empty field sends no event on some phones).
  const TYPING_REST = "  ";

  const emcsim = {
    program: null,
    state: "loading",
    error: null,
    startedMs: null,
    title: null,
    worker: { state: "off", runs: 0, batches: 0, waits: 0, waitMs: 0 },
    downloads: [],
    text: () => "",
    pixels: () => null,
    snapshot: () => null,
  };
  window.emcsim = emcsim;

  const player = document.getElementById("player");
  const message = document.getElementById("message");
  const monitor = document.getElementById("monitor");
  const canvas = document.getElementById("screen");
  const controls = document.getElementById("controls");
  const speedShown = document.getElementById("speed");
  const typing = document.getElementById("typing");
  const fullScreenButton = controls.querySelector("[data-action=fullScreen]");
  let noticeTimer = null;

  // Every line the page says is one line: the first line of what it is given, control characters
  // shown as blanks.
  const oneLine = (text) => String(text).split(/\r?\n/)[0].replace(/[\u0000-\u001f\u007f]/g, " ").trim();

  function showLine(text, kind) {
    clearTimeout(noticeTimer);
    message.textContent = oneLine(text);
    message.className = kind;
    message.hidden = false;
    fit();
  }

  // A line that goes away by itself: something the program could not do, while it goes on.
  function notice(text) {
    showLine(text, "notice");
    noticeTimer = setTimeout(() => {
      message.hidden = true;
      fit();
    }, 6000);
  }

  function fail(text) {
    if (emcsim.state === "failed") return;
    emcsim.state = "failed";
    emcsim.error = oneLine(text);
    monitor.hidden = true;
    controls.hidden = true;
    showLine(text, "error");
  }

  // --- The address --------------------------------------------------------------------------------
  // name=value pairs of a query or fragment, each value decoded as a URI component, so a "+" stays a
  // plus; a name given twice is refused, as is a broken %-escape.
  function readPairs(text, known, where, seen) {
    const pairs = {};
    if (text === "") return pairs;
    for (const part of text.split("&")) {
      if (part === "") continue;
      const equals = part.indexOf("=");
      const rawName = equals < 0 ? part : part.slice(0, equals);
      let name;
      let value;
      try {
        name = decodeURIComponent(rawName);
        value = equals < 0 ? "" : decodeURIComponent(part.slice(equals + 1));
      } catch {
        return { error: `the address has a broken %-escape in "${oneLine(rawName)}"` };
      }
      if (!known.includes(name)) {
        return where === "fragment"
          ? { error: `unknown parameter "${oneLine(name)}" after # in the address (known there: ${known.join(", ")})` }
          : { error: `unknown parameter "${oneLine(name)}" in the address (known: ${known.join(", ")})` };
      }
      if (Object.hasOwn(seen, name)) return { error: `parameter "${name}" is given twice in the address` };
      seen[name] = true;
      pairs[name] = value;
    }
    return pairs;
  }

  // The address as settings, or a one-line reason why it cannot be run.
  function readAddress(location) {
    const seen = {};
    const query = readPairs(location.search.replace(/^\?/, ""), PARAMETERS, "query", seen);
    if (query.error) return query;
    const fragment = readPairs(location.hash.replace(/^#/, ""), FRAGMENT_PARAMETERS, "fragment", seen);
    if (fragment.error) return fragment;
    const get = (name) => (Object.hasOwn(query, name) ? query[name] : Object.hasOwn(fragment, name) ? fragment[name] : null);
    const program = get("program");
    if (program === null) {
      if (Object.keys(seen).length > 0) return { error: "the address gives settings but no program (program=bulksim or program=filmsim)" };
      return { choose: true };
    }
    if (!Object.hasOwn(PROGRAMS, program)) {
      return { error: `unknown program "${oneLine(program)}" (known: ${Object.keys(PROGRAMS).join(", ")})` };
    }
    const clock = get("clock");
    if (clock !== null) {
      const seconds = /^\d+(\.\d*)?$/.test(clock) ? Number(clock) : NaN;
      if (!(seconds >= 0 && seconds < 86400)) {
        return { error: `clock must be seconds after midnight, 0 to below 86400 (got "${oneLine(clock)}")` };
      }
    }
    const worker = get("worker");
    if (worker !== null && worker !== "on" && worker !== "off") {
      return { error: `worker must be on or off (got "${oneLine(worker)}")` };
    }
    // The program checks the speed and the script itself (its message names the setting; see printErr).
    return { program: program, keys: get("keys"), clock: clock, speed: get("speed"), worker: worker !== "off" };
  }

  function showChoice() {
    emcsim.state = "choosing";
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

  // --- The picture's size -------------------------------------------------------------------------
  // 4:3 and as large as fits in what the window shows (beside an open system keyboard, whose room the
  // visual viewport leaves out) with the controls and the line. A phone on its side puts the controls
  // beside the picture.
  function fit() {
    if (monitor.hidden) return;
    const view = window.visualViewport;
    const width = document.documentElement.clientWidth;
    const height = Math.floor(view ? view.height : window.innerHeight);
    const side = width > height && height < 560 && !controls.hidden;
    player.classList.toggle("side", side);
    const lineHeight = message.hidden ? 0 : message.offsetHeight + 10;
    let room;
    if (side) {
      // The controls, and the line under them, stand in a column of their own beside the picture.
      const column = parseFloat(getComputedStyle(player).gridTemplateColumns.split(" ")[1]) || controls.offsetWidth;
      room = { width: width - column - 8, height: height };
    } else {
      const controlsHeight = controls.hidden ? 0 : controls.offsetHeight + 8;
      room = { width: width, height: height - controlsHeight - lineHeight };
    }
    const shown = Math.max(160, Math.floor(Math.min(room.width, (room.height * 4) / 3)));
    canvas.style.width = `${shown}px`;
  }
  window.addEventListener("resize", fit);
  window.visualViewport?.addEventListener("resize", fit);
  document.addEventListener("fullscreenchange", () => {
    fullScreenButton.textContent = document.fullscreenElement ? "leave full screen" : "full screen";
    fit();
  });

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

  // The code of a typed character: printable ASCII as itself, anything else as keyboard.h has it.
  function characterCode(character) {
    const code = character.codePointAt(0);
    if (character === "\n" || character === "\r") return NAMED_KEYS.Enter;
    if (code >= 32 && code < 127) return code;
    return code >= 128 ? 0x10000 + code : null;
  }

  // The program's keys: printable characters and the named keys.
  function programKey(event) {
    if (event.ctrlKey || event.metaKey || event.altKey) return null;
    if (Object.hasOwn(NAMED_KEYS, event.key)) return NAMED_KEYS[event.key];
    if ([...event.key].length === 1) return characterCode(event.key);
    return null;
  }

  // A system keyboard (a phone's, a tablet's, an input method's) edits the hidden text field instead
  // of sending keys: what it inserted is typed, what it deleted is Backspace, and a composition that
  // is replaced (autocorrection) is deleted and typed anew. Between inputs the field holds TYPING_REST.
  let typingValue = TYPING_REST;
  let composing = false;
  function resetTyping() {
    typing.value = TYPING_REST;
    typingValue = TYPING_REST;
    typing.setSelectionRange(TYPING_REST.length, TYPING_REST.length);
  }
  function typedIntoField() {
    const now = typing.value;
    let common = 0;
    while (common < now.length && common < typingValue.length && now[common] === typingValue[common]) ++common;
    for (let i = common; i < typingValue.length; ++i) takeKey(NAMED_KEYS.Backspace);
    for (const character of now.slice(common)) {
      const code = characterCode(character);
      if (code !== null) takeKey(code);
    }
    typingValue = now;
    if (!composing) resetTyping();
  }
  typing.addEventListener("compositionstart", () => {
    composing = true;
  });
  typing.addEventListener("compositionend", () => {
    composing = false;
    typedIntoField();
  });
  typing.addEventListener("input", typedIntoField);
  typing.addEventListener("beforeinput", (event) => {
    // A line break is Enter; the field keeps its text.
    if (event.inputType === "insertLineBreak" || event.inputType === "insertParagraph") {
      event.preventDefault();
      takeKey(NAMED_KEYS.Enter);
    }
  });
  resetTyping();

  // Where typed keys go: set by the running program (start); before it, nowhere.
  let onTypedKey = null;
  function takeKey(code) {
    if (onTypedKey) onTypedKey(code);
  }

  function openSystemKeyboard() {
    typing.focus({ preventScroll: true });
    resetTyping();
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

  // The whole player goes full screen: picture, buttons and line. Where the browser has no full
  // screen for it (a phone's browser may not), the player fills the window instead; the same button
  // (or Alt+Enter) takes it back.
  function toggleFullScreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(() => {});
      return;
    }
    if (player.classList.contains("filled")) {
      player.classList.remove("filled");
      fullScreenButton.textContent = "full screen";
      fit();
      return;
    }
    const fillWindow = () => {
      player.classList.add("filled");
      fullScreenButton.textContent = "leave full screen";
      fit();
    };
    if (player.requestFullscreen) player.requestFullscreen().catch(fillWindow);
    else fillWindow();
  }

  // --- Loading a program --------------------------------------------------------------------------
  // The program's two files as { script: text, wasm: bytes }: from the page itself when it holds them
  // (emcsim.html), else from the server beside it, with the progress on the loading line.
  function decodeBase64(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  async function fetchWithProgress(name, progress) {
    let response;
    try {
      response = await fetch(name);
    } catch {
      throw new Error(
        window.location.protocol === "file:"
          ? `cannot load ${name}: a page opened from disk cannot read the files beside it (open emcsim.html, which holds the programs)`
          : `cannot load ${name}: the server did not answer`,
      );
    }
    if (!response.ok) throw new Error(`cannot load ${name}: the server answered ${response.status}`);
    const total = Number(response.headers.get("Content-Length")) || 0;
    progress(0, total);
    if (!response.body) {
      const bytes = new Uint8Array(await response.arrayBuffer());
      progress(bytes.length, total);
      return bytes;
    }
    const reader = response.body.getReader();
    const parts = [];
    let received = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      parts.push(value);
      received += value.length;
      progress(received, total);
    }
    const bytes = new Uint8Array(received);
    let at = 0;
    for (const part of parts) {
      bytes.set(part, at);
      at += part.length;
    }
    return bytes;
  }

  async function loadProgramFiles(program) {
    const embedded = document.getElementById("emcsim-programs");
    if (embedded) {
      const files = JSON.parse(embedded.textContent)[program];
      if (!files) throw new Error(`cannot load ${program}: this page does not hold it`);
      return { script: new TextDecoder().decode(decodeBase64(files.js)), wasm: decodeBase64(files.wasm) };
    }
    // [received, size] of each file once its answer has begun (size 0 where the server does not say).
    const received = { script: null, wasm: null };
    // The share once the server has said both sizes, else the kilobytes so far.
    const show = () => {
      if (emcsim.state === "failed") return;
      const parts = [received.script ?? [0, 0], received.wasm ?? [0, 0]];
      const got = parts.reduce((sum, part) => sum + part[0], 0);
      const total = parts.reduce((sum, part) => sum + part[1], 0);
      const kb = (n) => Math.round(n / 1024);
      showLine(
        parts.every((part) => part[1] > 0)
          ? `loading ${program}\u2026 ${Math.min(100, Math.floor((100 * got) / total))}% (${kb(got)} of ${kb(total)} kB)`
          : `loading ${program}\u2026 ${kb(got)} kB`,
        "loading",
      );
    };
    show();
    const progressOf = (part) => (got, total) => {
      received[part] = [got, total];
      show();
    };
    const [script, wasm] = await Promise.all([
      fetchWithProgress(`${program}.js`, progressOf("script")),
      fetchWithProgress(`${program}.wasm`, progressOf("wasm")),
    ]);
    return { script: new TextDecoder().decode(script), wasm: wasm };
  }

  // Runs the program's script text as a classic script (its top level defines Module's functions).
  function runScript(text) {
    return new Promise((resolve, reject) => {
      const script = document.createElement("script");
      const url = URL.createObjectURL(new Blob([text], { type: "text/javascript" }));
      script.src = url;
      script.onload = () => {
        URL.revokeObjectURL(url);
        resolve();
      };
      script.onerror = () => reject(new Error("the browser would not run the program's script"));
      document.body.append(script);
    });
  }

  // --- The model worker ---------------------------------------------------------------------------
  // A second instance of the same program in a Web Worker computes a live run's model ahead of the
  // screen (common/model_feed_worker.h): the program hands it the run's state, it sends back the
  // events in batches and computes at most WINDOW batches ahead of what the screen has taken. A
  // stopped run's batches are dropped. Messages only (no shared memory, so no special server headers).
  const WINDOW = 64;
  // The screen gives the worker room back every CREDIT_EVERY batches it takes, in one message, and at
  // once when it has to wait: a message to a worker costs the screen tens of microseconds, about as
  // long as it takes to draw a batch's worth of a run at full speed. The worker then stays at least
  // WINDOW - CREDIT_EVERY + 1 batches ahead.
  const CREDIT_EVERY = 4;
  // The batches' buffers go back to the worker with the room, to be filled again: a new buffer for
  // every batch (tens of kilobytes, zeroed) took a quarter of the worker's time in filmsim.
  const POOL = WINDOW + CREDIT_EVERY;
  // The worker's script: this, then the program's script inside emcsimLoadProgram (one blob, since a
  // page opened from disk may not hand a worker a second script), called once the program's bytes
  // have come. The program's script declares Module again in the same scope and keeps the settings.
  const WORKER_SOURCE = `var pending = [];
var pool = [];
var credits = 0;
var current = -1;
var sleeper = null;
var stopped = false;
function wake(value) { var s = sleeper; sleeper = null; if (s) s(value); }
self.onmessage = function (event) {
  var m = event.data;
  if (m.type === "load") {
    self.emcsimModule = {
      wasmBinary: m.wasm, noInitialRun: true, noExitRuntime: true,
      print: function () {}, printErr: function (line) { postMessage({ type: "error", text: String(line) }); },
      onAbort: function (what) { postMessage({ type: "error", text: String(what) }); },
      onRuntimeInitialized: function () { postMessage({ type: "ready" }); },
      ahead: {
        send: function (bytes, wakeUp) {
          var buffer = pool.pop();
          if (!buffer || buffer.byteLength !== bytes.length) buffer = new ArrayBuffer(bytes.length);
          new Uint8Array(buffer).set(bytes);
          postMessage({ type: "batch", run: current, bytes: buffer }, [buffer]);
          if (stopped) wakeUp(0); else if (--credits > 0) wakeUp(1); else sleeper = wakeUp;
        },
      },
    };
    try { emcsimLoadProgram(); } catch (e) { postMessage({ type: "error", text: String(e) }); }
  } else if (m.type === "start") {
    pending.push(m);
    if (current < 0) next();
  } else if (m.type === "credit") {
    for (var i = 0; i < m.buffers.length && pool.length < ${POOL}; ++i) pool.push(m.buffers[i]);
    if (m.run === current) { credits += m.count; if (sleeper) wake(1); }
  } else if (m.type === "stop") {
    if (m.run === current) { stopped = true; wake(0); }
    pending = pending.filter(function (p) { return p.run !== m.run; });
  }
};
function next() {
  var m = pending.shift();
  if (!m) return;
  current = m.run;
  credits = m.window;
  stopped = false;
  var program = self.emcsimModule;
  var state = program._malloc(m.state.length);
  program.HEAPU8.set(m.state, state);
  Promise.resolve(program.ccall("emcsim_ahead_run", null, ["number", "number"], [m.fn, state], { async: true }))
    .then(function () { program._free(state); current = -1; sleeper = null; next(); },
          function (e) { postMessage({ type: "error", text: String(e) }); });
}`;

  function modelWorker(files, wanted) {
    const ahead = {
      ready: false,
      run: 0,
      batches: [],
      waiter: null,
      worker: null,
      // Resolves once the worker is ready, or failed (then every run is computed inline).
      started: Promise.resolve(),
      wake: new MessageChannel(),
      waking: false,
      // Batches taken whose room has not been given back to the worker yet, and their buffers.
      owed: 0,
      spare: [],
    };
    ahead.wake.port1.onmessage = () => {
      ahead.waking = false;
      const waiter = ahead.waiter;
      ahead.waiter = null;
      if (waiter) waiter();
    };
    if (!wanted || typeof Worker !== "function") return ahead;
    emcsim.worker.state = "loading";
    const failed = (why) => {
      console.warn(`the model worker is off: ${oneLine(why)}`);
      const wasReady = ahead.ready;
      ahead.ready = false;
      emcsim.worker.state = "failed";
      ahead.worker?.terminate();
      // A run that waits for the worker cannot go on without it.
      if (wasReady && ahead.waiter) fail(`${emcsim.program} stopped: the model worker failed (${oneLine(why)})`);
    };
    ahead.started = new Promise((resolve) => {
      try {
        const whole = `${WORKER_SOURCE}\nfunction emcsimLoadProgram() {\nvar Module = self.emcsimModule;\n${files.script}\n}\n`;
        const source = URL.createObjectURL(new Blob([whole], { type: "text/javascript" }));
        ahead.worker = new Worker(source);
        URL.revokeObjectURL(source);
      } catch (error) {
        failed(error.message);
        resolve();
        return;
      }
      const timer = setTimeout(() => {
        failed("it did not start within 10 seconds");
        resolve();
      }, 10000);
      ahead.worker.onerror = (event) => {
        event.preventDefault?.();
        failed(event.message || "it could not run");
        clearTimeout(timer);
        resolve();
      };
      ahead.worker.onmessage = (event) => {
        const m = event.data;
        if (m.type === "ready") {
          ahead.ready = true;
          emcsim.worker.state = "ready";
          clearTimeout(timer);
          resolve();
        } else if (m.type === "batch") {
          if (m.run !== ahead.run) {
            ahead.spare.push(m.bytes);
            return;
          }
          ahead.batches.push(new Uint8Array(m.bytes));
          // The screen resumes after the batches already on their way have come in too (a message
          // task queued behind them), so that it takes several before it waits again.
          if (ahead.waiter && !ahead.waking) {
            ahead.waking = true;
            ahead.wake.port2.postMessage(0);
          }
        } else if (m.type === "error") {
          failed(m.text);
          clearTimeout(timer);
          resolve();
        }
      };
      ahead.worker.postMessage({ type: "load", wasm: files.wasm.slice() });
    });
    return ahead;
  }

  // --- Running the program ------------------------------------------------------------------------
  async function start(settings) {
    emcsim.program = settings.program;
    document.title = settings.program;
    let restarts = 0;
    let loaded = false;
    let files;
    try {
      files = await loadProgramFiles(settings.program);
    } catch (error) {
      fail(error.message);
      return;
    }
    const magic = [0x00, 0x61, 0x73, 0x6d];
    if (files.wasm.length < 8 || magic.some((byte, i) => files.wasm[i] !== byte)) {
      fail(`${settings.program} cannot start: ${settings.program}.wasm is not a WebAssembly program (damaged, or not the file the page needs)`);
      return;
    }
    showLine(`starting ${settings.program}\u2026`, "loading");
    const ahead = modelWorker(files, settings.worker);

    const giveRoom = (run) => {
      ahead.worker.postMessage({ type: "credit", run: run, count: ahead.owed, buffers: ahead.spare }, ahead.spare);
      ahead.owed = 0;
      ahead.spare = [];
    };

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
        emcsim.startedMs = performance.now();
        emcsim.state = "running";
        monitor.hidden = false;
        controls.hidden = false;
        fit();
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
      // The model worker, for common/model_feed_worker.h through emcsim_library.js.
      ahead: {
        ready: () => ahead.ready,
        // A run starts where the one before has stopped: the worker ends it, its batches are dropped.
        start: (fn, state) => {
          if (ahead.run > 0) ahead.worker.postMessage({ type: "stop", run: ahead.run });
          const run = ++ahead.run;
          ahead.spare.push(...ahead.batches.map((batch) => batch.buffer));
          ahead.batches = [];
          ahead.owed = 0;
          ahead.waiter = null;
          ahead.worker.postMessage({ type: "start", run: run, fn: fn, state: state, window: WINDOW });
          ++emcsim.worker.runs;
          return run;
        },
        // The next batch of `run`, copied to `capacity` bytes of the program's memory at `dest`; then
        // `resume(size)`, at once or when the batch comes.
        next: (run, dest, capacity, resume) => {
          if (run === ahead.run && ahead.batches.length > 0) {
            const batch = ahead.batches.shift();
            const size = Math.min(batch.length, capacity);
            Module.HEAPU8.set(batch.subarray(0, size), dest);
            ahead.spare.push(batch.buffer);
            if (++ahead.owed === CREDIT_EVERY) giveRoom(run);
            ++emcsim.worker.batches;
            resume(size);
            return;
          }
          if (ahead.owed > 0) giveRoom(run);
          const since = performance.now();
          ++emcsim.worker.waits;
          ahead.waiter = () => {
            emcsim.worker.waitMs += performance.now() - since;
            page.ahead.next(run, dest, capacity, resume);
          };
        },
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
      ENV.EMCSIM_MODEL_THREAD = settings.worker ? "on" : "off";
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
      // The script is typed once; a program started again is the user's.
      if (restarts > 0 && settings.keys !== null) Module.FS.writeFile(KEYS_FILE, "");
      emcsim.state = "starting";
      message.hidden = true;
      Module.callMain([]);
    }

    function restart() {
      ++restarts;
      run();
    }

    // Keys from the system keyboard and the key buttons; at the end they start the program again.
    onTypedKey = (code) => {
      if (emcsim.state === "ended") restart();
      else if (emcsim.state === "running") press(code);
    };

    document.addEventListener("keydown", (event) => {
      // The system keyboard's keys arrive as edits of the text field (see typedIntoField).
      if (event.isComposing || event.keyCode === 229 || event.key === "Unidentified" || event.key === "Process") return;
      if (emcsim.state === "ended") {
        event.preventDefault();
        restart();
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

    // Tapping (or clicking) the picture brings up the system keyboard; at the end, starts again.
    canvas.addEventListener("click", () => {
      openSystemKeyboard();
      if (emcsim.state === "ended") restart();
    });

    for (const button of controls.querySelectorAll("button")) {
      // A button never takes the keyboard's focus, so Space and Enter stay the program's and a
      // system keyboard stays open.
      button.addEventListener("mousedown", (event) => event.preventDefault());
      button.addEventListener("click", () => {
        const action = button.dataset.action;
        if (button.dataset.key) {
          takeKey(NAMED_KEYS[button.dataset.key]);
          return;
        }
        if (action === "keyboard") {
          if (document.activeElement === typing) typing.blur();
          else openSystemKeyboard();
          return;
        }
        if (emcsim.state !== "running") return;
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
      wasmBinary: files.wasm,
      print: (line) => console.log(line),
      // Before the machine is on, or as it goes off without the program having ended, a line on
      // stderr says why the program cannot run; while it runs, something it could not do.
      printErr: (line) => {
        console.error(line);
        const reason = line
          .replace(/EMCSIM_KEYS/g, "keys")
          .replace(/EMCSIM_CLOCK/g, "clock")
          .replace(/EMCSIM_SPEED/g, "speed")
          .replace(/EMCSIM_MODEL_THREAD/g, "worker");
        if (emcsim.state === "running") notice(reason);
        else if (emcsim.state !== "ended" && emcsim.state !== "failed") fail(reason);
      },
      onAbort: (what) =>
        fail(`${settings.program} ${emcsim.state === "loading" ? "cannot start" : "stopped"}: ${oneLine(what)}`),
      preRun: [setUp],
      onRuntimeInitialized: () => {
        loaded = true;
        // The program starts once the worker is ready (or has failed, the model then inline).
        ahead.started.then(run);
      },
    };
    window.Module = Module;

    // The screen is there once the program's runtime is (before that: no text, no picture).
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

    try {
      await runScript(files.script);
    } catch (error) {
      fail(`cannot start ${settings.program}: ${error.message}`);
    }
  }

  const settings = readAddress(window.location);
  if (settings.error) {
    fail(settings.error);
  } else if (settings.choose) {
    showChoice();
  } else {
    start(settings).catch((error) => fail(`cannot start ${settings.program}: ${error.message}`));
  }
})();
