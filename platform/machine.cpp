#include "platform/machine.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "platform/backend.h"
#include "platform/controls.h"
#include "platform/dot_matrix.h"
#include "platform/errors.h"
#include "platform/key_script.h"
#include "platform/snapshot.h"

namespace emc::platform {
namespace {

// A bad setting: the message is printed as one line and the program exits with code 2.
struct SettingError {
  std::string message;
};

std::string Setting(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return (value != nullptr && *value != '\0') ? std::string(value) : fallback;
}

std::optional<double> ClockSetting() {
  const std::string text = Setting("EMCSIM_CLOCK", "");
  if (text.empty()) return std::nullopt;
  std::size_t used = 0;
  double seconds = -1.0;
  try {
    seconds = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || !(seconds >= 0.0 && seconds < 86400.0)) {
    throw SettingError{"EMCSIM_CLOCK must be seconds after midnight, 0 to below 86400 (got \"" + text +
                       "\")"};
  }
  return seconds;
}

// EMCSIM_SPEED: the window starts at speed 1, a headless run unpaced.
Speed SpeedSetting(bool headless) {
  const std::string text = Setting("EMCSIM_SPEED", "");
  if (text.empty()) return headless ? Speed::Max() : Speed::Level(0);
  const std::optional<Speed> speed = ParseSpeed(text);
  if (!speed) throw SettingError{"EMCSIM_SPEED must be " + SpeedNames() + " (got \"" + text + "\")"};
  return *speed;
}

std::string CommandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

}  // namespace

int RunProgram(int argc, char** argv, const Guest& guest, WindowBackendFactory window) {
  const std::string name =
      argc > 0 ? std::filesystem::path(argv[0]).filename().string() : std::string("emcsim");
  try {
    const std::string video = Setting("EMCSIM_VIDEO", "window");
    if (video != "window" && video != "headless") {
      throw SettingError{"EMCSIM_VIDEO must be window or headless (got \"" + video + "\")"};
    }
    const std::string adapterName = Setting("EMCSIM_ADAPTER", "vga");
    const std::optional<AdapterKind> adapter = ParseAdapterKind(adapterName);
    if (!adapter) {
      throw SettingError{"EMCSIM_ADAPTER must be one of " + AdapterKindNames() + " (got \"" + adapterName +
                         "\")"};
    }
    KeyScript script;
    if (const std::string keys = Setting("EMCSIM_KEYS", ""); !keys.empty()) {
      try {
        script = KeyScript::Load(keys);
      } catch (const std::exception& e) {
        throw SettingError{std::string("EMCSIM_KEYS: ") + e.what()};
      }
    }
    // Snapshots are written headless (at least "exit") and for a script's {SNAP}: check their folder
    // now rather than at the first snapshot.
    const std::string snapshotFolder = Setting("EMCSIM_SNAPSHOTS", ".");
    if (video == "headless" || script.HasSnapshots()) {
      if (const std::optional<std::string> problem = SnapshotFolderProblem(snapshotFolder)) {
        throw SettingError{"EMCSIM_SNAPSHOTS: " + *problem};
      }
    }
    const std::optional<double> clockStart = ClockSetting();
    const std::string modelThread = Setting("EMCSIM_MODEL_THREAD", "on");
    if (modelThread != "on" && modelThread != "off") {
      throw SettingError{"EMCSIM_MODEL_THREAD must be on or off (got \"" + modelThread + "\")"};
    }
    const bool headless = video == "headless";
    const Speed speed = SpeedSetting(headless);
    const std::string controlsSetting = Setting("EMCSIM_CONTROLS", "on");
    if (controlsSetting != "on" && controlsSetting != "off") {
      throw SettingError{"EMCSIM_CONTROLS must be on or off (got \"" + controlsSetting + "\")"};
    }
    // Folders a script will write into are checked now, as the snapshot folder is: a capture or a
    // page that cannot be written must not first show up as a message in the middle of a run.
    const std::string captureDir = Setting("EMCSIM_CAPTURE_DIR", "capture");
    if (std::getenv("EMCSIM_CAPTURE_DIR") != nullptr || script.HasKey(keys::kCtrlF5) ||
        script.HasKey(keys::kCtrlF7)) {
      if (const std::optional<std::string> problem = FolderProblem(captureDir, "captures", true)) {
        throw SettingError{"EMCSIM_CAPTURE_DIR: " + *problem};
      }
    }
    const std::string printerPath = Setting("EMCSIM_PRINTER", "lpt1.prn");
    if (IsPagePrinterPath(printerPath)) {
      const std::filesystem::path target(printerPath);
      std::optional<std::string> problem;
      if (std::filesystem::is_directory(target)) {
        problem = "cannot write the printed pages to " + printerPath + " (a folder)";
      } else {
        const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
        problem = FolderProblem(folder, "printed pages", false);
      }
      if (problem) throw SettingError{"EMCSIM_PRINTER: " + *problem};
    }

    std::unique_ptr<Backend> backend;
    if (headless) {
      backend = std::make_unique<HeadlessBackend>();
    } else {
      std::string error = "this build has no window backend";
      if (window != nullptr) backend = window(name, error);
      if (!backend) {
        std::cerr << OneLine(name + ": cannot open a window (" + error +
                             "); set EMCSIM_VIDEO=headless to run without one")
                  << '\n';
        return 1;
      }
    }

    Display display(*adapter);
    display.OpenMode(0);
    Keyboard keyboard(display, *backend, std::move(script), snapshotFolder, !headless);
    Clock clock(clockStart, backend->VirtualClockWithStart(), [&keyboard] { keyboard.Service(); });
    backend->SetControlsShown(controlsSetting == "on");
    MachineControls controls(name, speed, *backend, display, clock, captureDir);
    keyboard.Attach(clock, controls);
    Backend& notes = *backend;
    const auto notify = [&notes](const std::string& note) { notes.Notify(note); };
    std::unique_ptr<PrinterPort> printer;
    if (IsPagePrinterPath(printerPath)) {
      printer = std::make_unique<PagePrinterPort>(printerPath, name, notify);
    } else {
      printer = std::make_unique<FilePrinterPort>(printerPath);
    }
    PrintScreenService printScreen(Setting("EMCSIM_PRINTSCREEN_DIR", "."), notify, name);
    keyboard.SetIdleAction([&printer] { printer->Idle(); });
    keyboard.SetPollAction([&printer] { printer->Poll(); });
    Machine machine{
        display, keyboard, clock, *printer, printScreen, CommandTail(argc, argv), modelThread == "on"};
    int exitCode = 0;
    try {
      guest(machine);
      keyboard.ProgramFinished();
    } catch (const ProgramEnd& end) {
      exitCode = end.exitCode;
    }
    backend->ProgramEnded(display);
    // What is still open goes on paper or into its file now. A capture, recording, print screen or
    // printed page that could not be written was told in one line when it failed; the exit code
    // says so too, so that a script or a test never takes the run for a success.
    controls.FinishRecording();
    const bool printed = printer->Close();
    if (exitCode == 0 && (controls.OutputLost() || printScreen.Failed() || !printed)) exitCode = 1;
    return exitCode;
  } catch (const SettingError& e) {
    std::cerr << OneLine(name + ": " + e.message) << '\n';
    return 2;
  } catch (const ProgramEnd& end) {
    return end.exitCode;
  } catch (const std::exception& e) {
    std::cerr << OneLine(name + ": " + e.what()) << '\n';
    return 1;
  }
}

}  // namespace emc::platform
