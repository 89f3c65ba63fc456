/*
 * Turns a stack of layers and beam conditions into a ResearchModel, and sizes the empty dose
 * record that goes with it. BuildResearchModel walks the layers from the top down, adding up
 * depths and joining neighbours of equal material into one stretch with its losses and element
 * tables. EmptyDose reads the layers, tops and conditions stored there, so it needs a built model.
 */
#include "models/research_model.h"

#include <stdexcept>

#include "models/analytic_elastic.h"
#include "models/mott_tables.h"

namespace emc::models {
namespace {

// Compares exactly and in order: the same constituents listed in another order count as different,
// which only costs an extra stretch.
bool SameMaterial(const Compound& a, const Compound& b) {
  if (a.densityGcm3 != b.densityGcm3 || a.constituents.size() != b.constituents.size()) return false;
  for (std::size_t i = 0; i < a.constituents.size(); ++i) {
    if (a.constituents[i].atomicNumber != b.constituents[i].atomicNumber ||
        a.constituents[i].massFraction != b.constituents[i].massFraction) {
      return false;
    }
  }
  return true;
}

}  // namespace

const char* ElasticModelName(ElasticModel model) {
  switch (model) {
    case ElasticModel::Mott:
      return "mott";
    case ElasticModel::Browning:
      return "browning";
    case ElasticModel::ScreenedRutherford:
      return "screened-rutherford";
  }
  return "";
}

const ElasticTable& ElasticTableOf(ElasticModel model, int atomicNumber) {
  if (model == ElasticModel::ScreenedRutherford) return CachedScreenedRutherfordTable(atomicNumber);
  if (model == ElasticModel::Browning) return CachedBrowningTable(atomicNumber);
  return MottTable(atomicNumber);
}

DepthDose ResearchModel::EmptyDose() const {
  DepthDose dose;
  dose.layerTopNm = layerTopNm;
  for (const Layer& layer : layers) {
    // A substrate has no thickness to divide, so its bins span 1.2 times the electron range in its
    // material at the beam energy.
    const double depth = layer.thicknessNm == kSubstrate
                             ? 1.2 * KanayaOkayamaRangeNm(conditions.energyKev, layer.material)
                             : layer.thicknessNm;
    dose.binWidthNm.push_back(depth / kDoseBins);
  }
  dose.units.assign(layers.size() * kDoseBins, 0);
  return dose;
}

ResearchModel BuildResearchModel(std::vector<Layer> layers, const ResearchConditions& conditions,
                                 ElasticModel elastic, TableSource tables) {
  if (layers.empty()) throw std::invalid_argument("a stack needs at least one layer");
  ResearchModel model;
  model.layers = std::move(layers);
  model.conditions = conditions;
  model.elastic = elastic;
  // Converts full width at half maximum to a Gaussian sigma: 10 nm becomes 10 / 2.355, about 4.25
  // nm.
  model.beamSigmaNm = conditions.beamFwhmNm / (2 * std::sqrt(2 * std::numbers::ln2));
  const double tilt = conditions.tiltDeg * (std::numbers::pi / 180);
  model.sinTilt = std::sin(tilt);
  model.cosTilt = std::cos(tilt);
  double top = 0.0;
  for (std::size_t i = 0; i < model.layers.size(); ++i) {
    const Layer& layer = model.layers[i];
    if (layer.thicknessNm == kSubstrate && i + 1 != model.layers.size()) {
      throw std::invalid_argument("only the last layer may be a substrate");
    }
    model.layerTopNm.push_back(top);
    const double bottom = top + layer.thicknessNm;
    const auto index = static_cast<int>(i);
    // A non-empty stretch list means i is at least 1, so layers[i - 1] exists. Layers of 10 and 20
    // nm of one material above 5 nm of another give stretches 0-30 (layers 0 to 1) and 30-35
    // (layer 2), while layerTopNm keeps 0, 10 and 30.
    if (!model.stretches.empty() && SameMaterial(model.layers[i - 1].material, layer.material)) {
      model.stretches.back().bottomNm = bottom;
      model.stretches.back().lastLayer = index;
    } else {
      Stretch stretch;
      stretch.topNm = top;
      stretch.bottomNm = bottom;
      stretch.firstLayer = index;
      stretch.lastLayer = index;
      stretch.densityGcm3 = layer.material.densityGcm3;
      stretch.losses = LossesOf(layer.material);
      for (std::size_t c = 0; c < layer.material.constituents.size(); ++c) {
        // Only the table's address is kept, so what the source returns must outlive the model.
        stretch.elements.push_back(
            {&tables(elastic, layer.material.constituents[c].atomicNumber), layer.material.AtomsPerNm3(c)});
      }
      model.stretches.push_back(std::move(stretch));
    }
    top = bottom;
  }
  model.bottomNm = top;
  return model;
}

}  // namespace emc::models
