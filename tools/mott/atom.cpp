/*
 * Computes the potential energy of an electron in the field of a neutral atom, in hartree and
 * bohr. The Atom constructor either reads three-exponential screening parameters or integrates a
 * tabulated electron density into splines, and the chosen model then selects the branch in each
 * query. RVStatic adds the nucleus, a uniformly charged sphere, to the electron cloud, and
 * AtomField can add an exchange term that depends on energy and density. Potentials are passed on
 * multiplied by r, which keeps them finite at the origin.
 */
#include "tools/mott/atom.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace emc::tools::mott {

// For example, 30 keV is 30000 eV, or about 1102 hartree.
double HartreeFromKev(double energyKev) {
  return energyKev * 1000.0 / kHartreeEv;
}

// The x values must increase strictly, because their differences are divisors, and y must be as
// long as x. With fewer than three points the second derivatives stay zero and the interpolation
// is linear.
Spline::Spline(std::vector<double> x, std::vector<double> y) : x_(std::move(x)), y_(std::move(y)) {
  const std::size_t n = x_.size();
  second_.assign(n, 0.0);
  if (n < 3) return;
  // Natural spline: tridiagonal system for the second derivatives (zero at both ends).
  std::vector<double> c(n, 0.0), d(n, 0.0);
  // Forward elimination; the zeros in c[0] and d[0] carry the end condition into the first row.
  // For x = 0, 1, 2 and y = 0, 1, 0 the right side is -12 and the diagonal 4, so the middle second
  // derivative is -3.
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double h0 = x_[i] - x_[i - 1];
    const double h1 = x_[i + 1] - x_[i];
    const double rhs = 6.0 * ((y_[i + 1] - y_[i]) / h1 - (y_[i] - y_[i - 1]) / h0);
    const double diag = 2.0 * (h0 + h1) - h0 * c[i - 1];
    c[i] = h1 / diag;
    d[i] = (rhs - h0 * d[i - 1]) / diag;
  }
  for (std::size_t i = n - 2; i >= 1; --i) {
    second_[i] = d[i] - c[i] * second_[i + 1];
  }
}

// Outside the table the end value is held, not extrapolated. Inside, upper_bound finds the first
// knot above x, so hi is at least 1 and lo is a valid index.
double Spline::operator()(double x) const {
  if (x <= x_.front()) return y_.front();
  if (x >= x_.back()) return y_.back();
  const std::size_t hi = static_cast<std::size_t>(std::upper_bound(x_.begin(), x_.end(), x) - x_.begin());
  const std::size_t lo = hi - 1;
  const double h = x_[hi] - x_[lo];
  const double a = (x_[hi] - x) / h;
  const double b = (x - x_[lo]) / h;
  return a * y_[lo] + b * y_[hi] +
         ((a * a * a - a) * second_[lo] + (b * b * b - b) * second_[hi]) * h * h / 6.0;
}

namespace {

constexpr double kFermiBohr = 1.0e-15 / 0.529177210903e-10;

// Uniform sphere of radius R = 1.2 A^(1/3) fm.
double NuclearRadius(int z) {
  // For gold, a weight of 196.97 gives about 6.98 fm, or 1.32e-4 bohr.
  return 1.2 * std::cbrt(AtomicWeight(z)) * kFermiBohr;
}

// r times the potential energy of an electron in the field of a uniformly charged sphere.
double RVNucleus(int z, double radius, double r) {
  if (r >= radius) return -static_cast<double>(z);
  const double x = r / radius;
  // At the surface x is 1 and this gives -Z, joining the outside value without a step; at the
  // centre it goes to 0.
  return -static_cast<double>(z) * x * (3.0 - x * x) / 2.0;
}

}  // namespace

Atom::Atom(int atomicNumber, AtomModel model, const std::string& dataDir) : z_(atomicNumber), model_(model) {
  // This check must come before NuclearRadius, which uses the number as a table index.
  if (atomicNumber < 1 || atomicNumber > 92) throw std::runtime_error("atomic number must be 1 to 92");
  nuclearRadius_ = NuclearRadius(atomicNumber);
  if (model == AtomModel::Dhfs) {
    const std::string path = dataDir + "/dhfs_screening.csv";
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
      std::replace(line.begin(), line.end(), ',', ' ');
      std::istringstream row(line);
      int z = 0;
      // Lines that do not begin with an integer, such as a heading, are skipped along with the
      // other elements.
      if (!(row >> z) || z != atomicNumber) continue;
      row >> a_[0] >> a_[1] >> a_[2] >> alpha_[0] >> alpha_[1] >> alpha_[2];
      if (!row) throw std::runtime_error("bad row for Z = " + std::to_string(z) + " in " + path);
      found = true;
      break;
    }
    if (!found) throw std::runtime_error("no row for Z = " + std::to_string(atomicNumber) + " in " + path);
    densityElectrons_ = atomicNumber;
    outerRadius_ = 0;
    // The slowest exponential sets the range: at 80 / a it has fallen to e^-80. The cap then
    // limits it, so a rate of 2 gives 40 bohr but a rate of 1 gives 60, not 80.
    for (double a : alpha_) outerRadius_ = std::max(outerRadius_, 80.0 / a);
    outerRadius_ = std::min(outerRadius_, 60.0);
    return;
  }

  char name[16];
  std::snprintf(name, sizeof name, "/z_%03d.den", atomicNumber);
  const std::string path = dataDir + "/densities" + name;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<double> r, rho;
  std::string line;
  while (std::getline(in, line)) {
    if (line.find('#') != std::string::npos) continue;
    std::istringstream row(line);
    double x = 0, y = 0;
    if (!(row >> x >> y)) continue;
    // The negated comparisons also reject NaN. Radii must be positive and strictly increasing
    // because their logarithms become spline knots.
    if (!(x > 0) || !(y >= 0) || (!r.empty() && x <= r.back()))
      throw std::runtime_error("bad density row '" + line + "' in " + path);
    r.push_back(x);
    // A zero density would have a logarithm of minus infinity and spoil the spline, hence the tiny
    // floor.
    rho.push_back(std::max(y, 1e-300));
  }
  if (r.size() < 50) throw std::runtime_error("too few density rows in " + path);

  // ln rho against ln r, refined four times, then the two integrals of Poisson's equation by the
  // trapezoid rule in ln r: N(r) = int_0^r 4 pi r'^2 rho dr',  O(r) = int_r^inf 4 pi r' rho dr'.
  std::vector<double> lr(r.size()), lrho(r.size());
  for (std::size_t i = 0; i < r.size(); ++i) {
    lr[i] = std::log(r[i]);
    lrho[i] = std::log(rho[i]);
  }
  const Spline coarse(lr, lrho);
  constexpr int kRefine = 4;
  const std::size_t n = (r.size() - 1) * kRefine + 1;
  std::vector<double> u(n), dens(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = i / kRefine;
    const double t = static_cast<double>(i % kRefine) / kRefine;
    // The last node has no interval to its right, so it takes the end point directly. Fifty rows,
    // for instance, become 49 * 4 + 1 = 197 nodes.
    u[i] = (k + 1 < r.size()) ? lr[k] + t * (lr[k + 1] - lr[k]) : lr.back();
    dens[i] = std::exp(coarse(u[i]));
  }
  std::vector<double> enclosed(n, 0.0), outer(n, 0.0);
  const double r0 = std::exp(u[0]);
  // The charge inside the first radius is taken as a sphere of constant density, matching what
  // Density returns there.
  enclosed[0] = 4.0 * kPi * r0 * r0 * r0 * dens[0] / 3.0;
  for (std::size_t i = 1; i < n; ++i) {
    const double ra = std::exp(u[i - 1]), rb = std::exp(u[i]);
    // One more power of r than in the integral over r, because dr = r d(ln r); the outer integral
    // below gains one likewise.
    const double fa = 4.0 * kPi * ra * ra * ra * dens[i - 1], fb = 4.0 * kPi * rb * rb * rb * dens[i];
    enclosed[i] = enclosed[i - 1] + 0.5 * (fa + fb) * (u[i] - u[i - 1]);
  }
  // Runs inwards from the last node, where outer stays 0: no charge is counted beyond the table.
  for (std::size_t i = n - 1; i-- > 0;) {
    const double ra = std::exp(u[i]), rb = std::exp(u[i + 1]);
    const double fa = 4.0 * kPi * ra * ra * dens[i], fb = 4.0 * kPi * rb * rb * dens[i + 1];
    outer[i] = outer[i + 1] + 0.5 * (fa + fb) * (u[i + 1] - u[i]);
  }
  densityElectrons_ = enclosed.back();
  // The atom is neutral: the density is scaled to exactly Z electrons, so that no Coulomb tail is left.
  const double scale = atomicNumber / densityElectrons_;
  std::vector<double> cloud(n), logDens(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double ri = std::exp(u[i]);
    // Charge inside r acts as if at the centre, while each shell outside adds a constant. At the
    // last node this is Z / r, which is what ElectronPotential continues with beyond the table.
    cloud[i] = scale * (enclosed[i] / ri + outer[i]);
    logDens[i] = std::log(scale * dens[i]);
  }
  innerRadius_ = r0;
  innerCloudPotential_ = cloud.front();
  innerDensity_ = scale * dens.front();
  outerRadius_ = std::exp(u.back());
  // Both splines have ln r as their argument, so lookups must pass the logarithm of the radius.
  cloudPotential_ = Spline(u, cloud);
  logDensity_ = Spline(u, logDens);
}

// This is the repulsion by the electron cloud alone, so it is positive. The Dhfs branch divides by
// r and needs r > 0.
double Atom::ElectronPotential(double r) const {
  if (model_ == AtomModel::Dhfs) {
    double phi = 0;
    for (int i = 0; i < 3; ++i) phi += a_[i] * std::exp(-alpha_[i] * r);
    return z_ * (1.0 - phi) / r;
  }
  if (r <= innerRadius_) return innerCloudPotential_;
  if (r >= outerRadius_) return z_ / r;
  return cloudPotential_(std::log(r));
}

double Atom::RVStatic(double r) const {
  if (model_ == AtomModel::Dhfs) {
    // 1 - phi(r) vanishes like r at the origin; written so for small r without cancellation.
    double screened = 0;
    // Equals 1 - phi(r) provided the three a_ sum to 1. expm1 keeps the digits that 1 - exp would
    // lose when alpha r is tiny.
    for (int i = 0; i < 3; ++i) screened += a_[i] * -std::expm1(-alpha_[i] * r);
    return RVNucleus(z_, nuclearRadius_, r) + z_ * screened;
  }
  return RVNucleus(z_, nuclearRadius_, r) + r * ElectronPotential(r);
}

double Atom::Density(double r) const {
  if (model_ == AtomModel::Dhfs) {
    double s = 0;
    // Poisson's equation applied to the screened potential gives rho = Z phi''(r) / (4 pi r), and
    // this sum is phi''. The clamp below keeps the density from going negative, which the square
    // root in AtomField relies on.
    for (int i = 0; i < 3; ++i) s += a_[i] * alpha_[i] * alpha_[i] * std::exp(-alpha_[i] * r);
    return std::max(0.0, z_ * s / (4.0 * kPi * r));
  }
  if (r <= innerRadius_) return innerDensity_;
  if (r >= outerRadius_) return 0.0;
  return std::exp(logDensity_(std::log(r)));
}

double AtomField::operator()(double r) const {
  const double rvs = atom_->RVStatic(r);
  if (!exchange_) return rvs;
  // Furness-McCarthy, in the form without cancellation: Vex = -2 pi rho / (D + sqrt(D^2 + 4 pi rho)),
  // D = E - Vst > 0.
  const double d = energy_ - rvs / r;
  const double rho = atom_->Density(r);
  // This is (D - sqrt(D^2 + 4 pi rho)) / 2 multiplied out by its conjugate. With D = 1000 and 4 pi
  // rho = 1 it gives about -0.5 / 2000 = -0.00025, and with no density it is exactly 0.
  const double vex = -2.0 * kPi * rho / (d + std::sqrt(d * d + 4.0 * kPi * rho));
  return rvs + r * vex;
}

namespace {

// Ordered by atomic number, not by weight: cobalt, 58.933, stands before nickel, 58.693. The 92
// entries set the upper limit that the Atom constructor enforces.
constexpr double kWeights[] = {
    1.008,  4.0026, 6.94,   9.0122, 10.81,  12.011, 14.007, 15.999, 18.998, 20.180, 22.990, 24.305,
    26.982, 28.085, 30.974, 32.06,  35.45,  39.948, 39.098, 40.078, 44.956, 47.867, 50.942, 51.996,
    54.938, 55.845, 58.933, 58.693, 63.546, 65.38,  69.723, 72.630, 74.922, 78.971, 79.904, 83.798,
    85.468, 87.62,  88.906, 91.224, 92.906, 95.95,  98.0,   101.07, 102.91, 106.42, 107.87, 112.41,
    114.82, 118.71, 121.76, 127.60, 126.90, 131.29, 132.91, 137.33, 138.91, 140.12, 140.91, 144.24,
    145.0,  150.36, 151.96, 157.25, 158.93, 162.50, 164.93, 167.26, 168.93, 173.05, 174.97, 178.49,
    180.95, 183.84, 186.21, 190.23, 192.22, 195.08, 196.97, 200.59, 204.38, 207.2,  208.98, 209.0,
    210.0,  222.0,  223.0,  226.0,  227.0,  232.04, 231.04, 238.03};

constexpr const char* kSymbols[] = {
    "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al", "Si", "P",  "S",
    "Cl", "Ar", "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn", "Ga", "Ge",
    "As", "Se", "Br", "Kr", "Rb", "Sr", "Y",  "Zr", "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd",
    "In", "Sn", "Sb", "Te", "I",  "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu", "Gd",
    "Tb", "Dy", "Ho", "Er", "Tm", "Yb", "Lu", "Hf", "Ta", "W",  "Re", "Os", "Ir", "Pt", "Au", "Hg",
    "Tl", "Pb", "Bi", "Po", "At", "Rn", "Fr", "Ra", "Ac", "Th", "Pa", "U"};

}  // namespace

// The number must be 1 to 92, as it is not checked here.
double AtomicWeight(int atomicNumber) {
  return kWeights[atomicNumber - 1];
}
const char* ElementSymbol(int atomicNumber) {
  // Element 29 reads index 28, "Cu"; the same range of 1 to 92 applies.
  return kSymbols[atomicNumber - 1];
}

}  // namespace emc::tools::mott
