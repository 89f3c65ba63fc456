/*
 * Turns a key script's text into a queue of items that the caller takes from the front: keys, poll
 * waits, clock delays and snapshot requests. Load reads a whole file and hands its bytes to Parse,
 * which walks them once from left to right and appends one item per character, line break or
 * braced command. Nothing is typed or timed here; an item only records what is to happen. A bad
 * command throws, so a caller gets a complete script or none.
 */
#include "platform/key_script.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "platform/keyboard.h"

namespace emc::platform {
namespace {

// Decodes one UTF-8 sequence at `pos`, advancing it; malformed bytes are taken one by one.
char32_t NextCodePoint(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos++]);
  int extra = 0;
  char32_t cp = lead;
  if (lead >= 0xF0 && lead < 0xF8) {
    extra = 3;
    cp = lead & 0x07u;
  } else if (lead >= 0xE0) {
    extra = 2;
    cp = lead & 0x0Fu;
  } else if (lead >= 0xC0) {
    extra = 1;
    cp = lead & 0x1Fu;
  }
  // A continuation byte (0x80 to 0xBF) with no lead byte before it stands for itself.
  if (lead >= 0x80 && extra == 0) return lead;
  for (int i = 0; i < extra && pos < text.size(); ++i) {
    const auto next = static_cast<unsigned char>(text[pos]);
    // `pos` stays on a byte that does not continue the sequence, so the next call reads that byte
    // as a character of its own.
    if ((next & 0xC0u) != 0x80u) break;
    // Each continuation byte adds six bits: for C3 A9 the lead leaves 0x03, and (0x03 << 6) | 0x29
    // gives 0xE9.
    cp = (cp << 6) | (next & 0x3Fu);
    ++pos;
  }
  return cp;
}

// Accepts 1 to 64 characters. With no slash allowed and no dot in front, a name cannot lead into
// another folder, and "." and ".." are refused.
bool IsSafeSnapshotName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  for (const char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
  }
  return true;
}

}  // namespace

KeyScript KeyScript::Parse(std::string_view text) {
  KeyScript script;
  auto key = [&script](int code) { script.items_.push_back({ScriptItem::Kind::Key, code, 0, {}}); };
  // clang-format off
  static constexpr struct { std::string_view name; int code; } kNamedKeys[] = {
    {"ESC", keys::kEscape}, {"ENTER", keys::kEnter}, {"BKSP", keys::kBackspace}, {"TAB", keys::kTab},
    {"F10", keys::kF10}, {"SPACE", ' '}, {"PAUSE", keys::kPause}, {"CTRL+F11", keys::kCtrlF11},
    {"CTRL+F12", keys::kCtrlF12}, {"ALT+F12", keys::kAltF12}, {"ALT+ENTER", keys::kAltEnter},
    {"CTRL+F5", keys::kCtrlF5}, {"CTRL+F7", keys::kCtrlF7},
  };
  // clang-format on
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '\r') {
      ++pos;
      // CR LF is one Enter, not two.
      if (pos < text.size() && text[pos] == '\n') ++pos;
      key(keys::kEnter);
    } else if (c == '\n') {
      ++pos;
      key(keys::kEnter);
    } else if (c == '{') {
      // Tested before the search for "}", so "{{ESC}" types the five characters {ESC}.
      if (pos + 1 < text.size() && text[pos + 1] == '{') {
        pos += 2;
        key('{');
        continue;
      }
      const std::size_t close = text.find('}', pos);
      if (close == std::string_view::npos) {
        throw std::invalid_argument("key script: unclosed \"{\" at offset " + std::to_string(pos));
      }
      const std::string_view name = text.substr(pos + 1, close - pos - 1);
      pos = close + 1;
      // The match is exact and case-sensitive: {esc} is unknown.
      const auto* named = std::find_if(std::begin(kNamedKeys), std::end(kNamedKeys),
                                       [name](const auto& entry) { return entry.name == name; });
      if (named != std::end(kNamedKeys)) {
        key(named->code);
      } else if (name.starts_with("DELAY ")) {
        const std::string number(name.substr(6));
        std::size_t used = 0;
        double seconds = -1.0;
        try {
          seconds = std::stod(number, &used);
        } catch (const std::exception&) {
          used = 0;
        }
        // `used` short of the length means trailing text, as in "1.5s". For "{DELAY }" both are 0,
        // and the initial -1.0 is what refuses it. The negated range test also turns away NaN, for
        // which every comparison is false.
        if (used != number.size() || !(seconds >= 0.0 && seconds <= 86400.0)) {
          throw std::invalid_argument("key script: {" + std::string(name) +
                                      "} needs seconds from 0 to 86400");
        }
        ScriptItem delay{ScriptItem::Kind::Delay, 0, 0, {}};
        delay.delaySeconds = seconds;
        script.items_.push_back(delay);
      } else if (name.starts_with("WAIT ")) {
        const std::string number(name.substr(5));
        std::size_t used = 0;
        // long long, not long: long has 32 bits in WebAssembly, and a script must mean the same
        // in the page as natively.
        long long n = -1;
        try {
          n = std::stoll(number, &used);
        } catch (const std::exception&) {
          used = 0;
        }
        // An empty number is caught by the initial -1, and one too large for long long by `used`
        // being 0.
        if (used != number.size() || n < 0) {
          throw std::invalid_argument("key script: {" + std::string(name) +
                                      "} needs a whole number from 0 to 9223372036854775807");
        }
        script.items_.push_back({ScriptItem::Kind::Wait, 0, static_cast<std::int64_t>(n), {}});
      } else if (name.starts_with("SNAP ")) {
        const std::string_view snap = name.substr(5);
        if (!IsSafeSnapshotName(snap)) {
          throw std::invalid_argument("key script: snapshot name \"" + std::string(snap) +
                                      "\" must be letters, digits, '_', '-' or '.'");
        }
        script.items_.push_back({ScriptItem::Kind::Snap, 0, 0, std::string(snap)});
      } else {
        throw std::invalid_argument("key script: unknown {" + std::string(name) +
                                    "} (known: ESC ENTER BKSP TAB F10 SPACE PAUSE CTRL+F11 CTRL+F12 "
                                    "ALT+F12 ALT+ENTER CTRL+F5 CTRL+F7, WAIT n, DELAY s, SNAP name, {{)");
      }
    } else {
      const char32_t cp = NextCodePoint(text, pos);
      // Codes from 0x80 up are shifted by 0x10000, which keeps them apart from the ASCII codes:
      // 0xE9 becomes 0x100E9.
      key(cp < 0x80 ? static_cast<int>(cp) : static_cast<int>(0x10000 + cp));
    }
  }
  return script;
}

KeyScript KeyScript::Load(const std::string& path) {
  // Read through stdio so that every read error counts: a folder opens like a file and only its reads
  // fail. A pipe (a shell's <(...)) is read to its end like a file.
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr)
    throw std::runtime_error("cannot read the key script " + path + " (" + std::strerror(errno) + ")");
  std::string text;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
  // errno is taken before fclose, which may overwrite it.
  const int error = std::ferror(in) != 0 ? errno : 0;
  std::fclose(in);
  if (error != 0)
    throw std::runtime_error("cannot read the key script " + path + " (" + std::strerror(error) + ")");
  return Parse(text);
}

// Looks only at items still queued; those removed by PopFront no longer count.
bool KeyScript::HasSnapshots() const {
  return std::any_of(items_.begin(), items_.end(),
                     [](const ScriptItem& item) { return item.kind == ScriptItem::Kind::Snap; });
}

}  // namespace emc::platform

namespace emc::platform {

// `key` must be in the form Parse stores. Enter is found whether it came from a line break or
// {ENTER}.
bool KeyScript::HasKey(int key) const {
  return std::any_of(items_.begin(), items_.end(), [key](const ScriptItem& item) {
    return item.kind == ScriptItem::Kind::Key && item.key == key;
  });
}

}  // namespace emc::platform
