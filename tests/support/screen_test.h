// Screen tests: run a real program headless with a key script and compare its snapshots with goldens.
//
// Goldens live in tests/golden/<name>.txt. On a mismatch the actual text is written beside the golden
// as <name>-actual.txt; with EMC_UPDATE_GOLDENS=1 in the environment the golden is rewritten instead.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace emc::testing {

struct ScreenRun {
  int exitCode = -1;
  std::string errorOutput;       // what the program wrote to stderr
  std::filesystem::path folder;  // snapshots, printer file and print-screen files
  // The text of snapshot `name` (empty when it was not written).
  std::string Snapshot(const std::string& name) const;
  bool HasSnapshot(const std::string& name) const;
};

// Runs `binary` headless with `script` as its key script. The environment gets EMCSIM_VIDEO=headless,
// EMCSIM_KEYS, EMCSIM_SNAPSHOTS, EMCSIM_PRINTER, EMCSIM_PRINTSCREEN_DIR and EMCSIM_CAPTURE_DIR
// (its folder captures/) inside a fresh folder, and
// EMCSIM_CLOCK=36000 unless `env` sets it; `env` entries override or add (an empty value removes).
ScreenRun RunScreen(const std::string& binary, const std::string& script,
                    const std::map<std::string, std::string>& env = {},
                    const std::vector<std::string>& args = {});

// Compares `actual` with the golden tests/golden/<name>.txt (see above). Returns whether they match;
// use as EXPECT_TRUE(MatchesGolden(...)).
bool MatchesGolden(const std::string& name, const std::string& actual);

// A parameterised test's name made of `text`: its runs of letters and digits joined by "_"
// ("bulk --element CU --energy 10,,20" gives "bulk_element_CU_energy_10_20").
std::string ParamName(std::string_view text);

}  // namespace emc::testing
