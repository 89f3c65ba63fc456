#include "platform/keyboard.h"

#include <utility>

#include "platform/backend.h"
#include "platform/display.h"
#include "platform/errors.h"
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

void Keyboard::ArmF10Trap() {
  f10Armed_ = true;
}

void Keyboard::ProgramFinished() {
  if (!interactive_) WriteSnapshot("exit");
}

void Keyboard::Push(int key) {
  if (key == keys::kF10 && f10Armed_) {
    f10Pressed_ = true;
  } else {
    typed_.push_back(key);
  }
}

void Keyboard::Service() {
  backend_.Pump(display_, *this, false);
  if (f10Pressed_) EndProgram();
  // A pause is an event check too: snapshots due here are written and a scripted F10 ends the program,
  // but a pause neither counts down a {WAIT n} nor ends a used-up script.
  while (!script_.Empty() && script_.Front().kind == ScriptItem::Kind::Snap) {
    WriteSnapshot(script_.Front().snapName);
    script_.PopFront();
  }
  if (!script_.Empty() && script_.Front().kind == ScriptItem::Kind::Key &&
      script_.Front().key == keys::kF10 && f10Armed_) {
    script_.PopFront();
    EndProgram();
  }
}

void Keyboard::Test(bool polling) {
  backend_.Pump(display_, *this, !polling);
  if (f10Pressed_) EndProgram();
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
      if (polling) --item.wait;
      return;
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

bool Keyboard::KeyWaiting() {
  Test(true);
  return Peek().has_value();
}

std::optional<int> Keyboard::ReadKey() {
  Test(true);
  const std::optional<int> key = Peek();
  if (key) Pop();
  return key;
}

void Keyboard::WaitUntilKeyWaiting() {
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
