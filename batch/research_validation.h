// The research model's part of `emcsim validate`: the runs of `emcsim sample` against the same
// empirical references as the teaching models' part, plus the backscatter coefficient against E0 from
// 1 to 30 keV, the tilt law normalised at 0 degrees, films on substrates and the transmission of thin
// films, with the goals of the model judged on the measured numbers.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "batch/plot.h"
#include "batch/request.h"

namespace emc::batch {

struct ReportPlot {
  std::string name;  // file name (listed in kValidationFiles)
  std::string alt;
  Figure figure;
};

// The part's Markdown (a level-2 heading and its sections, each followed by its plot) and the plots.
struct ReportPart {
  std::string markdown;
  std::vector<ReportPlot> plots;
};

// Runs the research suite with request.researchElectrons (or request.electrons) electrons a point, base seed
// request.seed, on request.threads threads, with one progress line per section on `log`.
ReportPart ResearchValidation(const ValidationRequest& request, std::ostream& log);

}  // namespace emc::batch
