// `emcsim validate`: a fixed suite of runs of both models against empirical references, written as a
// Markdown report (VALIDATION.md) with its plots (PNG) into one folder.
//
// The suite: the bulk backscatter coefficient at normal incidence for C to Au at 10, 20 and 30 keV
// (Reuter, Hunger-Kuechler), against tilt for C, Cu and Au at 20 keV (the tilt fit at the tilt the
// model applies), the mean energy of the backscattered electrons, the range (Kanaya-Okayama), film
// transmission against thickness and the 90% exit radius of thin films against the single-scattering
// beam broadening. Every run uses the exact walks with the same base seed, as an emcsim run does.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "batch/request.h"

namespace emc::batch {

// The files the report consists of, in the folder: the report first, then its plots.
inline constexpr const char* kValidationFiles[] = {"VALIDATION.md",
                                                   "validation-eta-z.png",
                                                   "validation-eta-tilt.png",
                                                   "validation-mean-energy.png",
                                                   "validation-range.png",
                                                   "validation-film-transmission.png",
                                                   "validation-film-broadening.png"};

// The 90th percentile of `values` (sorted in place; the nearest-rank value) and its standard error from
// the ranks 0.9 n +- (0.09 n)^0.5, half the distance between the values there. Both 0 for no values.
struct Percentile {
  double value = 0.0;
  double standardError = 0.0;
};
Percentile Percentile90(std::vector<double>& values);

// Runs the suite and writes the report and its plots into request.outDir (made when missing), with one
// progress line per part on `log`. Returns the one line to report for a file that could not be
// written, or nothing when all were written.
std::optional<std::string> RunValidation(const ValidationRequest& request, std::ostream& log);

}  // namespace emc::batch
