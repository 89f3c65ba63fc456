#include "batch/electron_log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "batch/number_texts.h"

namespace emc::batch {
namespace {

// Non-finite numbers (possible only at the ends of the double range) as an empty CSV cell or a JSON null.
std::string Number(double v, bool json) {
  if (!std::isfinite(v)) return json ? "null" : "";
  return SeventeenDigits(v);
}

}  // namespace

ExitDirection UnitExitDirection(const ElectronRecord& r) {
  const double norm = std::sqrt(r.exitCx * r.exitCx + r.exitCy * r.exitCy + r.exitCz * r.exitCz);
  if (!(norm > 0.0) || !std::isfinite(norm)) return {NAN, NAN, NAN, NAN};
  const double uz = std::clamp(r.exitCz / norm, -1.0, 1.0);
  return {r.exitCx / norm, r.exitCy / norm, uz, std::acos(uz) * (180 / std::numbers::pi)};
}

ElectronLog::ElectronLog(const std::string& path, models::Program program)
    : good_(file_.Open(path)),
      jsonLines_(path.size() >= 6 && path.compare(path.size() - 6, 6, ".jsonl") == 0),
      countName_(program == models::Program::Bulk ? "steps" : "events") {
  if (!jsonLines_) {
    Put("index,outcome,exitEnergy,exitX,exitY,exitZ,exitCx,exitCy,exitCz,deepestX,deepestY,deepestZ," +
        std::string(countName_) + ",exitUx,exitUy,exitUz,exitPolarAngle\n");
  }
}

void ElectronLog::Put(const std::string& text) {
  if (!good_ || text.empty()) return;
  good_ = std::fwrite(text.data(), 1, text.size(), file_.Stream()) == text.size();
}

void ElectronLog::Write(const std::vector<ElectronRecord>& records) {
  std::string text;
  for (const ElectronRecord& r : records) {
    const ExitDirection unit = UnitExitDirection(r);
    const double directions[] = {unit.ux, unit.uy, unit.uz, unit.polarAngleDeg};
    const double numbers[] = {r.exitEnergy, r.exitX,  r.exitY,    r.exitZ,    r.exitCx,
                              r.exitCy,     r.exitCz, r.deepestX, r.deepestY, r.deepestZ};
    if (jsonLines_) {
      static constexpr const char* kNames[] = {"exitEnergy", "exitX",  "exitY",    "exitZ",    "exitCx",
                                               "exitCy",     "exitCz", "deepestX", "deepestY", "deepestZ"};
      text += "{\"index\":" + std::to_string(r.index) + ",\"outcome\":\"" + r.outcome + "\"";
      for (std::size_t i = 0; i < std::size(numbers); ++i)
        text += ",\"" + std::string(kNames[i]) + "\":" + Number(numbers[i], true);
      text += ",\"" + std::string(countName_) + "\":" + std::to_string(r.steps);
      static constexpr const char* kDirectionNames[] = {"exitUx", "exitUy", "exitUz", "exitPolarAngle"};
      for (std::size_t i = 0; i < std::size(directions); ++i)
        text += ",\"" + std::string(kDirectionNames[i]) + "\":" + Number(directions[i], true);
      text += "}\n";
    } else {
      text += std::to_string(r.index) + "," + r.outcome;
      for (double v : numbers) text += "," + Number(v, false);
      text += "," + std::to_string(r.steps);
      for (double v : directions) text += "," + Number(v, false);
      text += "\n";
    }
  }
  Put(text);
}

bool ElectronLog::Good() const {
  return good_;
}

bool ElectronLog::Close() {
  if (!good_) {
    file_.Abandon();
    return false;
  }
  good_ = false;
  return file_.Commit();
}

}  // namespace emc::batch
