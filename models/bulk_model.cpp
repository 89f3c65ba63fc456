#include "models/bulk_model.h"

#include <cmath>
#include <limits>

#include "models/physics.h"

namespace emc::models {
namespace {

void Report(const std::function<void()>& progress) {
  if (progress) progress();
}

// The reciprocal stopping power at a Simpson node: the Bethe form from 6.34 J upward, otherwise the
// reciprocal of the low-energy form written out, which is 0 at E = 0.
double ReciprocalStoppingPower(double energy, int atomicNumber, double a, double j) {
  const double z = atomicNumber;
  if (BetheFormApplies(energy, j)) return 1 / stoppingPower(energy, atomicNumber, a, j);
  return a * std::sqrt(j * energy) / (z * 62400);
}

// Integrated low-energy law over one step: the energy whose 1.5th power is X.
double ClosedFormStep(double previous, double massStep, int atomicNumber, double a, double j) {
  const double z = atomicNumber;
  const double x = std::pow(previous, 1.5) - 93500 * z * massStep / (a * std::sqrt(j));
  if (x > 0.000000001) return std::pow(x, 0.6667);
  return 0.0;  // also where X is not a number (a mass step beyond the double range)
}

}  // namespace

double IntegratedStepEnergy(double previous, double massStep, int atomicNumber, double atomicWeight,
                            double ionisationPotential) {
  const double p = previous;
  const double d = massStep;
  const int z = atomicNumber;
  const double a = atomicWeight;
  const double j = ionisationPotential;
  auto closed = [&] { return ClosedFormStep(p, d, z, a, j); };
  // The closed form also takes over where the Bethe form has no value: at an intermediate energy of
  // exactly 0 (ln 0 / 0), and where a product leaves the double range (a NaN increment).
  auto falls = [p](double k) { return !(k <= p) || p - k == 0.0; };
  if (6.34 * j > p) return closed();
  const double k1 = d * stoppingPower(p, z, a, j);
  if (falls(k1 / 2)) return closed();
  const double k2 = d * stoppingPower(p - k1 / 2, z, a, j);
  if (falls(k2 / 2)) return closed();
  const double k3 = d * stoppingPower(p - k2 / 2, z, a, j);
  if (falls(k3)) return closed();
  const double k4 = d * stoppingPower(p - k3, z, a, j);
  return p - (k1 + 2 * k2 + 2 * k3 + k4) / 6;
}

BulkModel BuildBulkModel(const Material& material, double beamEnergy, const std::function<void()>& progress) {
  const int atomicNumber = material.atomicNumber;
  const double z = atomicNumber;
  const double a = material.atomicWeight;
  const double e0 = beamEnergy;
  BulkModel model;
  const double j = meanIonisationPotential(atomicNumber);
  model.meanIonisationPotential = j;
  model.deflectionConstant = std::pow(e0 / 15, 0.95) * (0.072 * z) / (0.263 * std::pow(z, 0.4));

  // Range by Simpson's rule on 21 equally spaced energies, weights 1, 4, 2, 4, ..., 2, 4, 1.
  Report(progress);
  double sum = 0.0;
  for (int i = 1; i <= 21; ++i) {
    const double energy = e0 * (i - 1) / 20;
    double weight = 2.0;
    if (i % 2 == 0) weight = 4.0;
    if (i == 1 || i == 21) weight = 1.0;
    sum = sum + ReciprocalStoppingPower(energy, atomicNumber, a, j) * weight;
  }
  Report(progress);
  model.massRange = e0 * sum / 60;
  model.massStep = model.massRange / 50;

  // Energy at the start of every step, then each entry averaged with the not yet averaged next one.
  model.stepEnergy.fill(0.0);
  model.stepEnergy[1] = e0;
  for (int i = 2; i <= 51; ++i) {
    model.stepEnergy[i] = IntegratedStepEnergy(model.stepEnergy[i - 1], model.massStep, atomicNumber, a, j);
    if (i % 2 == 0) Report(progress);
  }
  model.stepEnergy[51] = 0.0;
  for (int i = 2; i <= 50; ++i) model.stepEnergy[i] = (model.stepEnergy[i] + model.stepEnergy[i + 1]) / 2;

  // A density so small that the range overflows a double holds the range at the largest double.
  model.rangeMicrons = 500000 * model.massStep / material.density;
  if (!(model.rangeMicrons <= std::numeric_limits<double>::max())) {
    model.rangeMicrons = std::numeric_limits<double>::max();
  }
  model.stepMicrons = model.rangeMicrons / 50;
  // A range below about 0.00366 um would need a scale beyond the 16-bit range: held at 32767.
  model.plotScale = core::NearestEven(120 / model.rangeMicrons);
  if (model.plotScale > 32767.0) model.plotScale = 32767.0;
  return model;
}

ElectronState StartElectron(double tilt) {
  ElectronState state;
  state.cy = std::sin(tilt / 57.4);
  state.cz = std::cos(tilt / 57.4);
  return state;
}

int ExitEnergyBin(double exitEnergy) {
  const double bin = core::NearestEven(exitEnergy);
  if (!(bin >= 0.0)) return 0;
  if (bin > 51.0) return 51;
  return core::RoundToInt32(bin);
}

std::int16_t TopBin(double beamEnergy) {
  return core::RoundToInt16(beamEnergy);
}

void ToBarHeights(EnergyHistogram& histogram, int topBin) {
  const std::int64_t peak = PeakCount(histogram, topBin);
  if (peak <= 0) return;
  for (int i = 1; i <= topBin && i < static_cast<int>(histogram.size()); ++i) {
    histogram[i] =
        core::RoundToInt32(BarHeight(static_cast<double>(histogram[i]), static_cast<double>(peak)));
  }
}

}  // namespace emc::models
