/*
 * Turns a material text and an optional density into element mass fractions with a density, or
 * into a one-line error. A text that is a bare symbol skips the formula reader; anything else is
 * read by recursive descent into atom counts. Those counts are then taken either as mass fractions
 * or as atoms to be weighted by atomic weight, and the density is settled last. The two functions
 * on a finished compound rely on fractions that add up to 1.
 */
#include "models/compound.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>

#include "models/element_data.h"

namespace emc::models {
namespace {

constexpr double kAvogadro = 6.02214076e23;  // 1/mol, exact since the 2019 SI

// Atom counts of a formula, by atomic number, and whether every count had a decimal point.
struct Counts {
  // Ordered by key, which is what puts the constituents in rising atomic number later; repeated
  // elements add into one entry.
  std::map<int, double> atoms;
  bool allDecimal = true;
  // Empty means no error so far; the reading loop stops as soon as it is set, so the first problem
  // is the one reported.
  std::string error;
};

// One reader serves one text: the position is shared by all levels of recursion and only moves
// forward. The text is held as a view and must outlive the reader.
class FormulaReader {
 public:
  explicit FormulaReader(std::string_view text) : text_(text) {}

  Counts Read() {
    Counts counts;
    Sequence(counts, 1.0, 0);
    // The top-level sequence also stops at a ')', so a stray one, as in SiO2), is caught here as
    // text left over.
    if (counts.error.empty() && pos_ != text_.size()) {
      counts.error = std::string("unexpected '") + text_[pos_] + "' in the formula";
    }
    if (counts.error.empty() && counts.atoms.empty()) counts.error = "the formula names no element";
    return counts;
  }

 private:
  static constexpr int kMaxNesting = 8;

  // Elements and groups up to the end or a ')'; every count multiplied by `factor`.
  void Sequence(Counts& counts, double factor, int depth) {
    while (counts.error.empty() && pos_ < text_.size() && text_[pos_] != ')') {
      const char c = text_[pos_];
      if (c == '(') {
        if (depth >= kMaxNesting) {
          counts.error = "too many nested parentheses in the formula";
          return;
        }
        ++pos_;
        // The group is counted on its own because its multiplier comes after the ')'. In Ca(OH)2
        // the inner counts O 1 and H 1 are each doubled when merged.
        Counts inner;
        Sequence(inner, 1.0, depth + 1);
        if (!inner.error.empty()) {
          counts.error = inner.error;
          return;
        }
        if (pos_ >= text_.size() || text_[pos_] != ')') {
          counts.error = "a '(' in the formula is not closed";
          return;
        }
        ++pos_;
        if (inner.atoms.empty()) {
          counts.error = "an empty group in the formula";
          return;
        }
        const double n = Count(counts);
        if (!counts.error.empty()) return;
        for (const auto& [z, a] : inner.atoms) counts.atoms[z] += a * n * factor;
        // A group rules out the mass-fraction reading, whatever the counts inside it look like.
        counts.allDecimal = false;
      } else if (std::isupper(static_cast<unsigned char>(c)) != 0) {
        std::size_t end = pos_ + 1;
        while (end < text_.size() && std::islower(static_cast<unsigned char>(text_[end])) != 0) ++end;
        const std::string_view symbol = text_.substr(pos_, end - pos_);
        const std::optional<ElementData> element = FindSymbol(symbol);
        if (!element) {
          counts.error = "unknown element symbol '" + std::string(symbol) +
                         "' (symbols are case-sensitive in a formula: Si, not SI)";
          return;
        }
        pos_ = end;
        const double n = Count(counts);
        if (!counts.error.empty()) return;
        counts.atoms[element->atomicNumber] += n * factor;
      } else {
        counts.error = std::string("unexpected '") + c + "' in the formula";
        return;
      }
    }
  }

  // The count after a symbol or group: none is 1; whole or decimal, above 0.
  double Count(Counts& counts) {
    std::size_t end = pos_;
    bool point = false;
    // A second point ends the count, so 1.2.3 yields 1.2 and the caller then rejects the '.' that
    // follows.
    while (end < text_.size() &&
           (std::isdigit(static_cast<unsigned char>(text_[end])) != 0 || (text_[end] == '.' && !point))) {
      if (text_[end] == '.') point = true;
      ++end;
    }
    if (end == pos_) {
      counts.allDecimal = false;
      return 1.0;
    }
    const std::string digits(text_.substr(pos_, end - pos_));
    pos_ = end;
    if (digits == ".") {
      counts.error = "a count in the formula is a lone '.'";
      return 0.0;
    }
    if (!point) counts.allDecimal = false;
    const double n = std::strtod(digits.c_str(), nullptr);
    // Rejects zero as well as a number too large for a double, which strtod returns as infinity.
    if (!(n > 0.0) || !std::isfinite(n)) {
      counts.error = "a count in the formula is " + digits + " (counts are above 0)";
      return 0.0;
    }
    return n;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

double Compound::AtomsPerNm3(std::size_t i) const {
  const Constituent& c = constituents[i];
  // 1e-21 converts from per cm^3 to per nm^3. Silicon at 2.33 g/cm^3 and 28.09 g/mol gives about
  // 50 atoms per nm^3. The index must be below the number of constituents.
  return densityGcm3 * c.massFraction * kAvogadro / c.atomicWeight * 1e-21;
}

MaterialParse ParseMaterial(std::string_view text, std::optional<double> densityGcm3) {
  MaterialParse result;
  if (text.empty()) {
    result.error = "the material is empty";
    return result;
  }
  // Written as a negated test so that NaN is refused too.
  if (densityGcm3 && !(*densityGcm3 > 0.0 && std::isfinite(*densityGcm3))) {
    result.error = "the density must be above 0 g/cm^3";
    return result;
  }
  Compound compound;
  compound.formula = std::string(text);
  if (const std::optional<ElementData> element = FindSymbolAnyCase(text)) {
    compound.constituents.push_back({element->atomicNumber, 1.0, element->atomicWeight});
  } else {
    Counts counts = FormulaReader(text).Read();
    if (!counts.error.empty()) {
      result.error = counts.error;
      return result;
    }
    double sum = 0.0;
    for (const auto& [z, n] : counts.atoms) sum += n;
    // Both conditions are needed: Si4Ge1 fails the first and is weighted by atoms, giving silicon
    // about 0.61 by mass, while Fe0.7Cr0.2Ni0.1 passes both and keeps its numbers.
    const bool massFractions = counts.allDecimal && std::fabs(sum - 1.0) <= 1e-6;
    double total = 0.0;
    for (const auto& [z, n] : counts.atoms) total += massFractions ? n : n * ElementOf(z).atomicWeight;
    // Fractions that add up to 1 but for the rounding of their decimals stay as typed.
    if (massFractions && std::fabs(total - 1.0) <= 1e-12) total = 1.0;
    for (const auto& [z, n] : counts.atoms) {
      const double w = massFractions ? n : n * ElementOf(z).atomicWeight;
      compound.constituents.push_back({z, w / total, ElementOf(z).atomicWeight});
    }
  }
  if (densityGcm3) {
    compound.densityGcm3 = *densityGcm3;
  } else if (compound.constituents.size() == 1) {
    compound.densityGcm3 = ElementOf(compound.constituents[0].atomicNumber).densityGcm3;
    // A table density of 0 marks an element with no known solid density.
    if (compound.densityGcm3 == 0.0) {
      result.error = "no density is known for " + std::string(text) + " as a solid: give one";
      return result;
    }
  } else {
    result.error = "a compound needs a density (g/cm^3)";
    return result;
  }
  result.compound = std::move(compound);
  return result;
}

double MeanAtomicNumber(const Compound& compound) {
  double z = 0.0;
  for (const Constituent& c : compound.constituents) z += c.massFraction * c.atomicNumber;
  return z;
}

}  // namespace emc::models
