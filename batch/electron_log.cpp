#include "batch/electron_log.h"

#include <cmath>
#include <cstdio>

#include "batch/number_texts.h"

namespace emc::batch {
namespace {

// Non-finite numbers (possible only at the ends of the double range) as an empty CSV cell or a JSON null.
std::string Number(double v, bool json) {
  if (!std::isfinite(v)) return json ? "null" : "";
  return SeventeenDigits(v);
}

}  // namespace

ElectronLog::ElectronLog(const std::string& path, models::Program program)
    : out_(path, std::ios::binary | std::ios::trunc),
      jsonLines_(path.size() >= 6 && path.compare(path.size() - 6, 6, ".jsonl") == 0),
      countName_(program == models::Program::Bulk ? "steps" : "events") {
  if (!jsonLines_) {
    out_ << "index,outcome,exitEnergy,exitX,exitY,exitZ,exitCx,exitCy,exitCz,deepestX,deepestY,deepestZ,"
         << countName_ << "\n";
  }
}

void ElectronLog::Write(const std::vector<ElectronRecord>& records) {
  std::string text;
  for (const ElectronRecord& r : records) {
    const double numbers[] = {r.exitEnergy, r.exitX,  r.exitY,    r.exitZ,    r.exitCx,
                              r.exitCy,     r.exitCz, r.deepestX, r.deepestY, r.deepestZ};
    if (jsonLines_) {
      static constexpr const char* kNames[] = {"exitEnergy", "exitX",  "exitY",    "exitZ",    "exitCx",
                                               "exitCy",     "exitCz", "deepestX", "deepestY", "deepestZ"};
      text += "{\"index\":" + std::to_string(r.index) + ",\"outcome\":\"" + r.outcome + "\"";
      for (std::size_t i = 0; i < std::size(numbers); ++i)
        text += ",\"" + std::string(kNames[i]) + "\":" + Number(numbers[i], true);
      text += ",\"" + std::string(countName_) + "\":" + std::to_string(r.steps) + "}\n";
    } else {
      text += std::to_string(r.index) + "," + r.outcome;
      for (double v : numbers) text += "," + Number(v, false);
      text += "," + std::to_string(r.steps) + "\n";
    }
  }
  out_ << text;
}

bool ElectronLog::Good() const {
  return out_.is_open() && !out_.fail();
}

bool ElectronLog::Close() {
  if (out_.is_open()) out_.close();
  return !out_.fail();
}

}  // namespace emc::batch
