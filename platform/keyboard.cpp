#include "platform/keyboard.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/controls.h"
#include "platform/display.h"
#include "platform/errors.h"
#include "platform/pace.h"
#include "platform/snapshot.h"

namespace emc::platform {

int UpperKey(int key) {
  return (key >= 'a' && key <= 'z') ? key - 'a' + 'A' : key;
}

Keyboard::Keyboard(Display& display, Backend& backend, KeyScript script, std::string snapshotDir,
                   bool interactive)
    : display_(display),
      backend_(backend),
      script_(std::move(script)),
      snapshotDir_(std::move(snapshotDir)),
      interactive_(interactive) {}

void Keyboard::Attach(Clock& clock, MachineControls& controls) {
  clock_ = &clock;
  controls_ = &controls;
  paused_ = controls.Paused();
  attentionAt_ = 0;
}

void Keyboard::ArmF10Trap() {
  f10Armed_ = true;
}

void Keyboard::ProgramFinished() {
  if (!interactive_) WriteSnapshot("exit");
}

void Keyboard::Push(int key) {
  Settle();
  if (key == keys::kF10 && f10Armed_) {
    f10Pressed_ = true;
  } else if (controls_ != nullptr && IsMachineKey(key)) {
    HandleMachineKey(key);
  } else if (paused_ && key == ' ') {
    stepRequested_ = true;
  } else {
    typed_.push_back(key);
  }
}

bool Keyboard::TakeMachineItem() {
  if (script_.Empty()) return false;
  const ScriptItem& item = script_.Front();
  if (item.kind == ScriptItem::Kind::Snap) {
    WriteSnapshot(item.snapName);
  } else if (item.kind == ScriptItem::Kind::Key && controls_ != nullptr && IsMachineKey(item.key)) {
    const int key = item.key;
    script_.PopFront();
    HandleMachineKey(key);
    return true;
  } else {
    return false;
  }
  script_.PopFront();
  return true;
}

void Keyboard::Service() {
  Settle();
  backend_.Pump(display_, *this, false);
  if (poll_) poll_();
  if (f10Pressed_) EndProgram();
  if (controls_ != nullptr) controls_->Tick();
  // A pause is an event check too: snapshots and machine keys due here are taken and a scripted F10
  // ends the program, but a pause neither counts down a {WAIT n} nor ends a used-up script.
  while (TakeMachineItem()) {
  }
  if (!script_.Empty() && script_.Front().kind == ScriptItem::Kind::Key &&
      script_.Front().key == keys::kF10 && f10Armed_) {
    script_.PopFront();
    EndProgram();
  }
}

void Keyboard::Pace() {
  Pacer& pacer = controls_->GetPacer();
  for (;;) {
    const double ahead = pacer.Ahead(display_.Work(), *clock_);
    if (ahead <= 0.0) return;
    // The wait is cut short by anything the user does: input is never delayed by the pace.
    backend_.Pump(display_, *this, false);
    if (f10Pressed_) EndProgram();
    if (!typed_.empty() || paused_) return;
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(ahead, 0.004)));
  }
}

bool Keyboard::HoldWhilePaused() {
  for (;;) {
    while (TakeMachineItem()) {
    }
    if (!paused_) break;
    if (stepRequested_) {
      stepRequested_ = false;
      return true;
    }
    if (!script_.Empty() && script_.Front().kind == ScriptItem::Kind::Key) {
      const int key = script_.Front().key;
      if (key == ' ') {
        script_.PopFront();
        return true;
      }
      if (key == keys::kF10 && f10Armed_) {
        script_.PopFront();
        EndProgram();
      }
    }
    // A headless machine has nobody to resume it once its script cannot: it ends as a used-up script
    // ends (the script's front is held while paused, or the script is over).
    if (!interactive_) {
      WriteSnapshot("exit");
      EndProgram();
    }
    backend_.Pump(display_, *this, true);
    if (f10Pressed_) EndProgram();
    controls_->Tick();
    if (poll_) poll_();
  }
  controls_->GetPacer().Rebase(display_.Work());
  return false;
}

bool Keyboard::DelayHolds(ScriptItem& item, bool polling) {
  if (clock_ == nullptr) return false;
  const double now = clock_->ElapsedSeconds();
  if (item.delayFrom < 0.0) item.delayFrom = now;
  const double left = item.delayFrom + item.delaySeconds - now;
  if (left <= 0.0) return false;
  if (clock_->IsVirtual()) {
    // A program waiting for a key lets the time pass at once; a running one only moves a virtual
    // clock by its paced work, so without a pace the delay could never end: the script ends here.
    if (!polling) {
      clock_->Advance(left);
      return false;
    }
    if (controls_->GetSpeed().max) {
      if (!interactive_) {
        WriteSnapshot("exit");
        EndProgram();
      }
      // Someone is at the keyboard (the page with a clock): the script ends and the keys are theirs.
      script_ = KeyScript{};
    }
  } else if (!polling && !interactive_) {
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(left, 0.01)));
  }
  return true;
}

bool Keyboard::MachineTurn(bool polling) {
  bool stepped = false;
  if (controls_ != nullptr) {
    Pacer& pacer = controls_->GetPacer();
    if (display_.Work() >= pacer.CheckAt()) Pace();
    if (!polling) pacer.Rebase(display_.Work());
    controls_->Tick();
    stepped = paused_ && HoldWhilePaused();
    attentionAt_ = paused_ || controls_->Recording() ? 0 : pacer.CheckAt();
  }
  return stepped;
}

void Keyboard::HandleMachineKey(int key) {
  controls_->Handle(key);
  paused_ = controls_->Paused();
  attentionAt_ = 0;
}

bool Keyboard::TakeControlItem(ScriptItem& item, bool polling) {
  if (item.kind == ScriptItem::Kind::Delay) {
    if (DelayHolds(item, polling)) return false;
    script_.PopFront();
    return true;
  }
  const int key = item.key;
  script_.PopFront();
  HandleMachineKey(key);
  return !MachineTurn(polling);
}

void Keyboard::Settle() {
  if (quickPlanned_ == 0) return;
  const int taken = quickPlanned_ - quickLeft_;
  pollCountdown_ -= taken;
  script_.Front().wait -= taken;
  quickPlanned_ = 0;
  quickLeft_ = 0;
}

void Keyboard::PlanQuickTests() {
  // A quick test needs a backend with nothing to do while the program runs, a {WAIT n} that is not
  // used up at its start, and no poll action due in it; the F10 trap and the machine's turn are
  // checked as every test checks them (a key pushed meanwhile settles and stops the quick ones).
  if (!backend_.QuietWhileRunning() || f10Pressed_ || paused_) return;
  const std::int64_t plan = std::min<std::int64_t>(script_.Front().wait, pollCountdown_ - 1);
  if (plan <= 0) return;
  quickPlanned_ = static_cast<int>(plan);
  quickLeft_ = quickPlanned_;
}

void Keyboard::Test(bool polling) {
  Settle();
  display_.AddWork(kKeyTestCost);
  // A program blocked on the keyboard idles in the backend only while the script has nothing to
  // count down and no key is there to take: a scripted {WAIT n} at a prompt goes at the program's
  // speed, and a scripted key at a prompt is taken at once, not after a frame's sleep.
  const bool scriptCounts = !script_.Empty() && script_.Front().kind == ScriptItem::Kind::Wait;
  backend_.Pump(display_, *this, !polling && !scriptCounts && !Peek());
  if (--pollCountdown_ <= 0) {
    pollCountdown_ = kPollEvery;
    if (poll_) poll_();
  }
  if (f10Pressed_) EndProgram();
  // One compare on the way of a run at full speed: the pace is due, the machine is paused, or a
  // machine key has changed its state.
  if ((display_.Work() >= attentionAt_ || !polling) && MachineTurn(polling)) return;
  while (!script_.Empty()) {
    ScriptItem& item = script_.Front();
    if (item.kind == ScriptItem::Kind::Snap) {
      WriteSnapshot(item.snapName);
      script_.PopFront();
    } else if (item.kind == ScriptItem::Kind::Wait) {
      if (item.wait <= 0) {
        script_.PopFront();
        continue;
      }
      // A wait that runs out here lets the next key through at the following test.
      if (polling) {
        --item.wait;
        PlanQuickTests();
      }
      return;
    } else if (item.kind == ScriptItem::Kind::Delay || (controls_ != nullptr && IsMachineKey(item.key))) {
      if (!TakeControlItem(item, polling)) return;
    } else {
      if (item.key == keys::kF10 && f10Armed_) {
        script_.PopFront();
        EndProgram();
      }
      return;
    }
  }
  if (!interactive_ && typed_.empty()) {
    WriteSnapshot("exit");
    EndProgram();
  }
}

std::optional<int> Keyboard::Peek() const {
  // A paused machine's program sees no keys: a step runs it to its next keyboard test only.
  if (paused_) return std::nullopt;
  if (!script_.Empty()) {
    const ScriptItem& item = script_.Front();
    if (item.kind == ScriptItem::Kind::Key) return item.key;
    return std::nullopt;  // a {WAIT n} holds everything behind it
  }
  if (!typed_.empty()) return typed_.front();
  return std::nullopt;
}

void Keyboard::Pop() {
  if (!script_.Empty()) {
    script_.PopFront();
  } else if (!typed_.empty()) {
    typed_.pop_front();
  }
}

std::optional<int> Keyboard::TestAndRead() {
  Test(true);
  const std::optional<int> key = Peek();
  if (key) Pop();
  return key;
}

void Keyboard::WaitUntilKeyWaiting() {
  if (idle_) idle_();
  for (;;) {
    Test(false);
    if (Peek()) return;
    // A blocked program still lets a {WAIT n} run out, one count per turn.
    if (!script_.Empty() && script_.Front().kind == ScriptItem::Kind::Wait) --script_.Front().wait;
  }
}

int Keyboard::WaitKey() {
  WaitUntilKeyWaiting();
  const int key = *Peek();
  Pop();
  return key;
}

std::string Keyboard::ReadLine() {
  constexpr std::size_t kMaxLine = 255;
  std::string line;
  display_.SetCursorVisible(true);
  struct HideCursor {
    Display& display;
    ~HideCursor() { display.SetCursorVisible(false); }
  } hide{display_};
  for (;;) {
    const int key = WaitKey();
    if (key == keys::kEnter) break;
    if (key == keys::kBackspace) {
      if (line.empty()) continue;
      line.pop_back();
      int row = display_.CursorRow();
      int column = display_.CursorColumn() - 1;
      if (column < 1) {
        if (row == 1) continue;
        --row;
        column = display_.Geometry().textColumns;
      }
      display_.Locate(row, column);
      display_.Print(" ");
      display_.Locate(row, column);
    } else if (key >= 32 && key <= 126 && line.size() < kMaxLine) {
      line.push_back(static_cast<char>(key));
      display_.Print(std::string_view(&line.back(), 1));
    }
  }
  display_.Print("\n");
  return line;
}

void Keyboard::WriteSnapshot(const std::string& name) const {
  platform::WriteSnapshot(display_, snapshotDir_, name);
}

void Keyboard::EndProgram() const {
  throw ProgramEnd{0};
}

}  // namespace emc::platform
