// The bridge between the web backend (web_backend.cpp, web_png.cpp) and the page (page.js).
//
// The page hands the program a `Module.page` object before the program starts; these functions are
// the C side's only way to it. emcsim_yield suspends the program (Asyncify) and resumes it from a
// browser task: a message-channel task for a plain yield (no 4 ms timer clamp), a timer or the next
// key press for a wait.
mergeInto(LibraryManager.library, {
  emcsim_present: function (rgba, width, height) {
    Module.page.present(new Uint8ClampedArray(HEAPU8.buffer, rgba, width * height * 4), width, height);
  },

  emcsim_take_key: function () {
    return Module.page.takeKey();
  },

  emcsim_yield: function (timeoutMs, wakeOnKey) {
    return Asyncify.handleSleep(function (wakeUp) {
      Module.page.resumeLater(wakeUp, timeoutMs, wakeOnKey !== 0);
    });
  },

  emcsim_download: function (name, bytes, size) {
    Module.page.download(UTF8ToString(name), HEAPU8.slice(bytes, bytes + size));
  },

  emcsim_machine_on: function () {
    Module.page.machineOn();
  },

  emcsim_machine_off: function (ended) {
    Module.page.machineOff(ended !== 0);
  },

  emcsim_set_title: function (title) {
    Module.page.setTitle(UTF8ToString(title));
  },

  emcsim_toggle_full_screen: function () {
    Module.page.toggleFullScreen();
  },

  // The model worker (common/model_feed_worker.h; page.js runs it). On the page's side: whether it
  // is there, a run started in it from `size` bytes of state at `state` for the function `fn` (a
  // table index, the same in both instances of the program; it stops the run before it) and the next
  // batch of events of a run (copied to `dest`, at most `capacity` bytes; the program sleeps until it
  // comes).
  emcsim_ahead_ready: function () {
    return Module.page && Module.page.ahead.ready() ? 1 : 0;
  },

  emcsim_ahead_start: function (fn, state, size) {
    return Module.page.ahead.start(fn, HEAPU8.slice(state, state + size));
  },

  emcsim_ahead_take: function (run, dest, capacity) {
    return Asyncify.handleSleep(function (wakeUp) {
      Module.page.ahead.next(run, dest, capacity, wakeUp);
    });
  },

  // On the worker's side: sends a batch of `size` bytes (the worker copies them out of the program's
  // memory); 1 to go on (at once while the screen is fewer than the window's batches behind, else
  // once it has taken one), 0 once the run has stopped.
  emcsim_ahead_send: function (bytes, size) {
    return Asyncify.handleSleep(function (wakeUp) {
      Module.ahead.send(HEAPU8.subarray(bytes, bytes + size), wakeUp);
    });
  },

  emcsim_encode_png__deps: ["malloc"],
  emcsim_encode_png: function (rgb, width, height, size) {
    var bytes;
    try {
      bytes = Module.page.encodePng(HEAPU8.subarray(rgb, rgb + width * height * 3), width, height);
    } catch (e) {
      return 0;
    }
    var out = _malloc(bytes.length);
    if (out === 0) return 0;
    HEAPU8.set(bytes, out);
    HEAP32[size >> 2] = bytes.length;
    return out;
  },
});
