// The plot of a comma-list run (--plot): the run's main figure (bulk: the backscatter coefficient;
// film: the transmitted fraction) with its standard error against the swept variable, one curve per
// combination of the other values, with the empirical references drawn as lines.
//
// The swept variable (the x axis) is the one of tilt or thickness, beam energy and material (as Z)
// with the most distinct values, preferred in that order on a tie; materials count only where their
// atomic numbers differ. References: at normal incidence Reuter's and the Hunger-Kuechler fit, for a
// tilted specimen the tilt fit at the tilt the model applies; for a film against thickness the
// Kanaya-Okayama range, where transmission should have fallen to nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "batch/plot.h"
#include "batch/runs.h"

namespace emc::batch {

enum class SweepAxis : std::uint8_t { TiltOrThickness, Energy, Material };

// The swept variable of `runs`, or none when they do not vary (a single run, or materials of one Z).
std::optional<SweepAxis> ChooseSweepAxis(const std::vector<RunPlan>& runs);
std::optional<SweepAxis> ChooseSweepAxis(const Sweep& sweep);

// What the plot keeps of one run: its conditions and its main figure.
struct SweepPoint {
  RunPlan plan;
  Fraction figure;
  std::uint64_t electrons = 0;  // the run's electrons (a precision target can stop runs at different counts)
};
SweepPoint SweepPointOf(const RunResult& result);

// The figure of a sweep's runs (they must have a swept variable), from base seed `seed`.
Figure SweepFigure(const std::vector<SweepPoint>& points, std::uint64_t seed);

}  // namespace emc::batch
