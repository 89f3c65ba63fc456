/*
 * Solves the radial Dirac equations of an electron in a central potential and turns the resulting
 * phase shifts into cross sections. ComputePhaseShifts tabulates the potential on one mesh per
 * energy, integrates both spin states of each l outward, matches them to free waves at the outer
 * radius, and may continue with eikonal phases for high l. The cross-section functions then sum
 * these phases as partial-wave series. Closed Coulomb phases and the Rutherford and
 * McKinley-Feshbach formulas provide reference values. Solved phases are known modulo pi, which is
 * enough because the sums depend on them through exp(2i delta).
 */
#include "tools/mott/partial_waves.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>

#include "tools/mott/atom.h"

namespace emc::tools::mott {

namespace {

constexpr double kC = kSpeedOfLight;
constexpr double kC2 = kSpeedOfLight * kSpeedOfLight;

// Into (-pi/2, pi/2]: phase shifts matter modulo pi.
double Wrap(double delta) {
  double d = std::remainder(delta, kPi);
  // std::remainder can return -pi/2 itself, which is the same phase as pi/2; moving it up leaves
  // one representative.
  if (d <= -kPi / 2) d += kPi;
  return d;
}

// The integration mesh of one energy: coarse nodes and, between them, quarter points; at each
// quarter point the coefficients of the radial equations.
struct Mesh {
  // Coarse node i is quarter point 4 * i. The coefficients do not depend on kappa, so one table
  // serves the integration of each partial wave.
  std::vector<double> r, a, b, inv;  // quarter points: r, (E - V + 2c^2)/c, (E - V)/c, 1/r
  std::vector<double> nodeR;         // the coarse nodes
  // A running maximum never decreases, which the binary search in StartNode needs even where r
  // p(r) itself falls.
  std::vector<double> reach;         // max over nodes <= i of (r p(r))^2: the turning points
  std::vector<double> p2;            // p(r)^2 at the nodes
  std::size_t Nodes() const { return nodeR.size(); }
};

// The step is the smallest of a fraction of r, which resolves the region near the nucleus, a fixed
// 0.05 bohr, and a fraction of the local wave, which resolves the oscillation.
Mesh BuildMesh(const RadialField& rV, double energy, double outerRadius, const PhaseShiftOptions& o) {
  Mesh m;
  double r = o.innerRadius;
  const double hMax = 0.05;
  auto momentum = [&](double x) {
    const double v = rV(x) / x;
    // Relativistic (p c)^2 = (E - V)(E - V + 2c^2); where it is not positive the motion is
    // forbidden and the momentum counts as 0.
    const double t = (energy - v) * (energy - v + 2 * kC2);
    return t > 0 ? std::sqrt(t) / kC : 0.0;
  };
  while (true) {
    m.nodeR.push_back(r);
    if (r >= outerRadius) break;
    const double p = momentum(r);
    double h = std::min(o.logStep * r, hMax);
    if (p > 0) h = std::min(h, o.stepPerRadian / p);
    // The last step is cut to land on outerRadius exactly, which ends the loop. The margin of
    // 1e-12 prevents an extra sliver of a step caused by rounding.
    r = (r + h > outerRadius * (1 - 1e-12)) ? outerRadius : r + h;
  }
  const std::size_t n = m.nodeR.size();
  // Three nodes give 9 points, with the nodes at 0, 4 and 8. The loop fills four points per
  // interval, so the last node has to be set after it.
  m.r.resize(4 * (n - 1) + 1);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double h = m.nodeR[i + 1] - m.nodeR[i];
    for (int j = 0; j < 4; ++j) m.r[4 * i + j] = m.nodeR[i] + j * h / 4;
  }
  m.r.back() = m.nodeR.back();
  m.a.resize(m.r.size());
  m.b.resize(m.r.size());
  m.inv.resize(m.r.size());
  for (std::size_t q = 0; q < m.r.size(); ++q) {
    const double v = rV(m.r[q]) / m.r[q];
    m.a[q] = (energy - v + 2 * kC2) / kC;
    m.b[q] = (energy - v) / kC;
    m.inv[q] = 1 / m.r[q];
  }
  m.reach.resize(n);
  m.p2.resize(n);
  double best = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double pr = momentum(m.nodeR[i]);
    m.p2[i] = pr * pr;
    const double q = m.nodeR[i] * pr;
    best = std::max(best, q * q);
    m.reach[i] = best;
  }
  return m;
}

// Riccati-Bessel functions jhat_l(x), yhat_l(x) for l = 0..lMax: yhat upward, jhat upward while
// l < x and from Miller's downward recurrence above.
void RiccatiBessel(double x, int lMax, std::vector<double>& j, std::vector<double>& y) {
  // One entry beyond lMax is kept, because Match also needs the order l + 1.
  j.assign(lMax + 2, 0.0);
  y.assign(lMax + 2, 0.0);
  y[0] = -std::cos(x);
  y[1] = -std::cos(x) / x - std::sin(x);
  for (int l = 1; l <= lMax; ++l) y[l + 1] = (2 * l + 1) / x * y[l] - y[l - 1];
  // Above x the upward recurrence would amplify rounding errors in jhat, which decays there, while
  // yhat grows and stays accurate.
  const int up = std::min(lMax + 1, static_cast<int>(x));
  j[0] = std::sin(x);
  if (lMax + 1 >= 1) j[1] = std::sin(x) / x - std::cos(x);
  for (int l = 1; l < up; ++l) j[l + 1] = (2 * l + 1) / x * j[l] - j[l - 1];
  if (up >= lMax + 1) return;
  // Downward from well above: the recessive solution, normalised to the upward value at `up`.
  const int start = lMax + 30 + static_cast<int>(std::sqrt(40.0 * (lMax + 1)));
  double next = 0, cur = 1e-300;
  std::vector<double> down(lMax + 2, 0.0);
  for (int l = start; l > up; --l) {
    const double prev = (2 * l + 1) / x * cur - next;
    next = cur;
    cur = prev;
    if (l - 1 <= lMax + 1) down[l - 1] = cur;
    if (std::abs(cur) > 1e250) {
      // The stored values and the two running ones shrink by the same factor, so their ratios
      // survive and the final scaling still holds.
      for (int i = l - 1; i <= lMax + 1; ++i) down[i] *= 1e-250;
      cur *= 1e-250;
      next *= 1e-250;
    }
  }
  const double scale = j[up] / down[up];
  for (int l = up + 1; l <= lMax + 1; ++l) j[l] = down[l] * scale;
}

// Holds the mesh and options by reference, so both must outlive it. zeta is the ratio of the small
// to the large component of a free wave. jb and yb are the free waves at the last mesh point and
// must be filled before Phase is called.
struct Solver {
  const Mesh& mesh;
  double energy, k, zeta;
  const PhaseShiftOptions& options;
  double pointCharge;  // Z of a point nucleus (start of the solution), 0 for a finite one
  std::vector<double> jb, yb;

  // Outward solution from coarse node `start` with step stride (4: coarse, 2: fine quarter points).
  void Integrate(int kappa, std::size_t start, int stride, double& pOut, double& qOut) const {
    const double r0 = mesh.nodeR[start];
    const std::size_t q0 = 4 * start;
    // kappa = -l - 1 is j = l + 1/2 and kappa = l is j = l - 1/2: -2 and 1 both give l = 1.
    const int l = kappa < 0 ? -kappa - 1 : kappa;
    // The equations are linear and Match uses the ratio of p and q, so the starting size is free.
    double p = 1, q;
    const double emv = mesh.b[q0] * kC;  // E - V at r0
    if (start == 0 && pointCharge > 0) {
      // Near a point charge p and q both go as r^rho, and inserting that into the equations fixes
      // q/p. The root is real as long as Z/c is below |kappa|.
      const double rho = std::sqrt(static_cast<double>(kappa) * kappa - pointCharge * pointCharge / kC2);
      q = (rho + kappa) * kC / pointCharge;
    } else if (kappa < 0) {
      // Leading ratio for p ~ r^(l+1) in a potential that is flat near r0; the branch below is the
      // same for positive kappa.
      q = -emv * r0 / (kC * (2 * l + 3));
    } else {
      q = (2 * kappa + 1) * kC / ((emv + 2 * kC2) * r0);
    }
    const double kap = kappa;
    const std::size_t last = mesh.r.size() - 1;
    // Stride 4 finds its midpoint two entries on and stride 2 one entry on, so the Runge-Kutta
    // steps of both passes use tabulated points without interpolation.
    const std::size_t half = stride / 2;
    for (std::size_t i = q0; i < last; i += stride) {
      const std::size_t im = i + half, ie = i + stride;
      const double h = mesh.r[ie] - mesh.r[i];
      const double k1p = -kap * p * mesh.inv[i] + mesh.a[i] * q;
      const double k1q = -mesh.b[i] * p + kap * q * mesh.inv[i];
      const double p2 = p + 0.5 * h * k1p, q2 = q + 0.5 * h * k1q;
      const double k2p = -kap * p2 * mesh.inv[im] + mesh.a[im] * q2;
      const double k2q = -mesh.b[im] * p2 + kap * q2 * mesh.inv[im];
      const double p3 = p + 0.5 * h * k2p, q3 = q + 0.5 * h * k2q;
      const double k3p = -kap * p3 * mesh.inv[im] + mesh.a[im] * q3;
      const double k3q = -mesh.b[im] * p3 + kap * q3 * mesh.inv[im];
      const double p4 = p + h * k3p, q4 = q + h * k3q;
      const double k4p = -kap * p4 * mesh.inv[ie] + mesh.a[ie] * q4;
      const double k4q = -mesh.b[ie] * p4 + kap * q4 * mesh.inv[ie];
      p += h / 6 * (k1p + 2 * k2p + 2 * k3p + k4p);
      q += h / 6 * (k1q + 2 * k2q + 2 * k3q + k4q);
      const double size = std::abs(p) + std::abs(q);
      // The solution grows steeply through the forbidden region; scaling both components together
      // prevents overflow and leaves their ratio unchanged.
      if (size > 1e100) {
        p *= 1e-100;
        q *= 1e-100;
      }
    }
    pOut = p;
    qOut = q;
  }

  // Beyond the mesh P = A (cos delta jhat - sin delta yhat), and Q has the same form with order
  // lbar. Solving the two equations at the last point gives A cos delta and A sin delta. An
  // unknown sign of A shifts the angle by pi, which Wrap removes.
  double Match(int kappa, double p, double q) const {
    const int l = kappa < 0 ? -kappa - 1 : kappa;
    const int lbar = kappa < 0 ? l + 1 : l - 1;
    const double s = kappa < 0 ? -1.0 : 1.0;
    const double qs = q / (s * zeta);
    // [jl -yl; jb -yb] [A cos; A sin] = [P; Q / (s zeta)], determinant -s.
    const double det = -(jb[l] * yb[lbar] - yb[l] * jb[lbar]);
    const double c = (-yb[lbar] * p + yb[l] * qs) / det;
    const double sn = (jb[l] * qs - jb[lbar] * p) / det;
    return Wrap(std::atan2(sn, c));
  }

  std::size_t StartNode(int l) const {
    // The wave of order l turns where r p(r) = l + 1/2; for l = 2 the search looks for 6.25.
    const double need = (l + 0.5) * (l + 0.5);
    const auto it = std::lower_bound(mesh.reach.begin(), mesh.reach.end(), need);
    if (it == mesh.reach.end()) return mesh.Nodes();  // never classically allowed inside the mesh
    // Inward from the turning point until the WKB decay integral of the forbidden region,
    // int sqrt((l + 1/2)^2 / r^2 - p^2) dr, reaches 35: the irregular solution, started with the
    // regular one's leading ratio, is then left behind by e^-70 at the turning point.
    std::size_t i = static_cast<std::size_t>(it - mesh.reach.begin());
    double decay = 0;
    while (i > 0 && decay < 35) {
      const double r = mesh.nodeR[i - 1];
      // Squared decay rate, unrelated to the quantum number kappa. With p neglected, l = 100
      // collects 35 over a factor exp(35/100.5) = 1.42 in r, so high waves skip most of the inner
      // mesh while low ones start at node 0.
      const double kappa2 = need / (r * r) - mesh.p2[i - 1];
      decay += (kappa2 > 0 ? std::sqrt(kappa2) : 0.0) * (mesh.nodeR[i] - r);
      --i;
    }
    return i;
  }

  // Phase shift of kappa and the size of the extrapolation step.
  double Phase(int kappa, double& meshError) const {
    const int l = kappa < 0 ? -kappa - 1 : kappa;
    const std::size_t start = StartNode(l);
    // No interval is left to integrate: the wave stays outside the potential and its phase is
    // taken as 0.
    if (start + 1 >= mesh.Nodes()) {
      meshError = 0;
      return 0;
    }
    double p = 0, q = 0;
    Integrate(kappa, start, 4, p, q);
    const double coarse = Match(kappa, p, q);
    Integrate(kappa, start, 2, p, q);
    const double fine = Match(kappa, p, q);
    // The error of the fourth-order method falls 16 times when the step is halved. With errors 16e
    // and e the difference is -15e, and adding a fifteenth of it cancels e. Wrapping comes first
    // because 1.57 and -1.57 are neighbours modulo pi.
    const double step = Wrap(fine - coarse) / 15;
    meshError = std::abs(step);
    return Wrap(fine + step);
  }
};

}  // namespace

// Relativistic k = sqrt(E (E + 2c^2))/c: 10 keV, or 367.5 Hartree, gives 27.24 per bohr, against
// 27.11 from sqrt(2E).
double WaveNumber(double energy) {
  return std::sqrt(energy * (energy + 2 * kC2)) / kC;
}
double LorentzGamma(double energy) {
  return (energy + kC2) / kC2;
}

// Returns the last radius at which the bound on the phase still to come was within the tolerance.
// If the first step already exceeds it, the result is `limit`; whatever lies beyond `limit` is not
// counted.
double OuterRadius(const RadialField& rV, double energy, double limit, double tolerance) {
  // Phase left beyond R, at most (2 gamma / k) int_R^inf |V| dr, summed inward on a log grid.
  const double factor = 2 * LorentzGamma(energy) / WaveNumber(energy);
  const double step = 0.01;
  double sum = 0;
  double r = limit;
  double prev = std::abs(rV(r)) / r * r;  // |V| dr = |rV| d ln r
  while (r > 1e-3) {
    const double r2 = r * std::exp(-step);
    const double cur = std::abs(rV(r2));
    sum += 0.5 * (prev + cur) * step;
    prev = cur;
    if (factor * sum > tolerance) return r;
    r = r2;
  }
  return r;
}

// First-order phase along a straight path at impact parameter b: l = 272 with k = 27.25 passes at
// 10 bohr. Substituting r = b cosh t turns V dz into rV dt and removes the singularity at r = b.
// An attractive potential gives a positive phase.
double EikonalPhase(const RadialField& rV, double energy, double outerRadius, int l) {
  const double k = WaveNumber(energy);
  const double b = (l + 0.5) / k;
  if (b >= outerRadius) return 0;
  const double tMax = std::acosh(outerRadius / b);
  const int n = 256;
  const double h = tMax / n;
  double sum = 0;
  for (int i = 0; i <= n; ++i) {
    // Simpson weights 1, 4, 2, ..., 4, 1, which need an even n.
    const double w = (i == 0 || i == n) ? 1 : (i % 2 == 1 ? 4 : 2);
    sum += w * rV(b * std::cosh(i * h));
  }
  return -LorentzGamma(energy) / k * sum * h / 3;
}

// `minus` holds kappa = -l - 1 and `plus` holds kappa = l, both indexed by l and equally long.
// plus[0] is a filler 0, since kappa = 0 does not exist.
PhaseShifts ComputePhaseShifts(const RadialField& rV, double energy, double outerRadius,
                               const PhaseShiftOptions& options) {
  PhaseShifts out;
  out.energy = energy;
  out.k = WaveNumber(energy);
  out.outerRadius = outerRadius;
  const Mesh mesh = BuildMesh(rV, energy, outerRadius, options);
  Solver solver{mesh, energy, out.k, kC * out.k / (energy + 2 * kC2), options, 0.0, {}, {}};
  // At the innermost radius r V is close to -Z for a point nucleus, so its negative serves as the
  // charge.
  if (options.pointNucleus) solver.pointCharge = -rV(options.innerRadius);
  const double x = out.k * mesh.nodeR.back();
  // Waves with l well above k R pass outside the mesh: k = 27.24 and R = 10 give x = 272.4 and at
  // most 372 waves to solve.
  const int cap = std::min(options.maxPartialWaves, static_cast<int>(x) + 100);
  RiccatiBessel(x, cap + 1, solver.jb, solver.yb);

  int agreeing = 0;
  bool tail = false;
  for (int l = 0; l < cap; ++l) {
    double e1 = 0, e2 = 0;
    const double dm = solver.Phase(-l - 1, e1);
    const double dp = l > 0 ? solver.Phase(l, e2) : 0.0;
    out.minus.push_back(dm);
    out.plus.push_back(dp);
    out.meshError = std::max({out.meshError, e1, e2});
    const double size = std::max(std::abs(dm), std::abs(dp));
    out.lastPhase = size;
    // A low wave can have a phase near 0 modulo pi while higher ones still matter, so the first
    // three cannot end the loop.
    if (l < 3) continue;
    if (size < options.negligiblePhase) break;
    // The eikonal phase is not wrapped, so comparing the two makes sense once the phases are
    // small.
    if (size < options.switchPhase) {
      const double eik = EikonalPhase(rV, energy, outerRadius, l);
      const double mismatch = std::abs(0.5 * (dm + dp) - eik) / size;
      // The eikonal phase ignores spin and is compared with the mean of both states. A tested wave
      // that disagrees restarts the count, so one chance crossing does not trigger the switch.
      agreeing = mismatch < options.switchAgreement ? agreeing + 1 : 0;
      if (agreeing >= 3) {
        out.eikonalMismatch = mismatch;
        tail = true;
        break;
      }
    }
  }
  out.exactWaves = static_cast<int>(out.minus.size());
  if (!tail && out.exactWaves >= cap && out.lastPhase >= options.negligiblePhase) {
    // The radial solution ran to the end of the mesh without the phases dying out.
    const double eik = EikonalPhase(rV, energy, outerRadius, out.exactWaves - 1);
    out.eikonalMismatch = std::abs(out.minus.back() - eik) / std::max(out.lastPhase, 1e-300);
    tail = true;
  }
  if (tail) {
    for (int l = out.exactWaves; l < options.maxPartialWaves; ++l) {
      const double eik = EikonalPhase(rV, energy, outerRadius, l);
      if (std::abs(eik) < options.tailPhase) break;
      out.minus.push_back(eik);
      // Both spin states get the same phase, so these waves add nothing to the spin-flip amplitude
      // g.
      out.plus.push_back(eik);
      out.lastPhase = std::abs(eik);
    }
  }
  return out;
}

namespace {

// Partial-wave coefficients of f and g (without the 1/(2ik)).
void Coefficients(const PhaseShifts& s, bool subtractFree, std::vector<std::complex<double>>& a,
                  std::vector<std::complex<double>>& b) {
  const std::size_t n = s.minus.size();
  a.assign(n, 0.0);
  b.assign(n, 0.0);
  for (std::size_t l = 0; l < n; ++l) {
    const double dm = s.minus[l], dp = s.plus[l];
    // exp(2i delta) - 1 = -2 sin^2 delta + i sin 2 delta: exact for small phases.
    const std::complex<double> tm(-2 * std::sin(dm) * std::sin(dm), std::sin(2 * dm));
    const std::complex<double> tp(-2 * std::sin(dp) * std::sin(dp), std::sin(2 * dp));
    const double ld = static_cast<double>(l);
    if (subtractFree) {
      a[l] = (ld + 1) * tm + ld * tp;
    } else {
      // Keeping the 1 adds (2l + 1) P_l to each term. The first reduction in
      // ReducedSeriesCrossSection cancels exactly that part: (2l + 1) - (l + 1) - l = 0.
      a[l] = (ld + 1) * (tm + 1.0) + ld * (tp + 1.0);
    }
    b[l] = tp - tm;
  }
}

// sum a_l P_l(x) and sum b_l P_l^1(x).
void Sum(const std::vector<std::complex<double>>& a, const std::vector<std::complex<double>>& b, double x,
         double sinTheta, std::complex<double>& f, std::complex<double>& g) {
  const std::size_t n = a.size();
  // Needs at least one coefficient. P_l^1 is taken with a positive sign, starting from P_1^1 = sin
  // theta; for l = 2 the recurrences give (3x^2 - 1)/2 and 3 x sin theta.
  double p0 = 1, p1 = x;         // P_{l-1}, P_l
  double q0 = 0, q1 = sinTheta;  // P^1_{l-1}, P^1_l
  f = a[0] * p0;
  g = 0;
  if (n > 1) {
    f += a[1] * p1;
    g += b[1] * q1;
  }
  for (std::size_t l = 2; l < n; ++l) {
    const double ld = static_cast<double>(l);
    const double p2 = ((2 * ld - 1) * x * p1 - (ld - 1) * p0) / ld;
    const double q2 = ((2 * ld - 1) * x * q1 - ld * q0) / (ld - 1);
    f += a[l] * p2;
    g += b[l] * q2;
    p0 = p1;
    p1 = p2;
    q0 = q1;
    q1 = q2;
  }
}

}  // namespace

// For an unpolarised beam the result is |f|^2 + |g|^2, in bohr^2 per steradian. The free wave is
// subtracted, so waves with zero phase contribute nothing and the series can end where the phases
// do.
std::vector<double> DifferentialCrossSection(const PhaseShifts& shifts, const std::vector<double>& mu) {
  std::vector<std::complex<double>> a, b;
  Coefficients(shifts, true, a, b);
  std::vector<double> out(mu.size());
  const std::complex<double> scale = 1.0 / std::complex<double>(0, 2 * shifts.k);
  for (std::size_t i = 0; i < mu.size(); ++i) {
    const double x = 1 - 2 * mu[i];
    // sin theta from mu: 0.5 gives 1. The max keeps the root real if rounding puts mu slightly
    // above 1.
    const double s = 2 * std::sqrt(std::max(0.0, mu[i] * (1 - mu[i])));
    std::complex<double> f, g;
    Sum(a, b, x, s, f, g);
    out[i] = std::norm(f * scale) + std::norm(g * scale);
  }
  return out;
}

// Integrating |f|^2 + |g|^2 over the sphere removes the cross terms between different l, which
// leaves this sum of sin^2 weighted by l + 1 and l.
double TotalCrossSection(const PhaseShifts& shifts) {
  double sum = 0;
  for (std::size_t l = 0; l < shifts.minus.size(); ++l) {
    const double sm = std::sin(shifts.minus[l]), sp = std::sin(shifts.plus[l]);
    sum += (static_cast<double>(l) + 1.0) * sm * sm + static_cast<double>(l) * sp * sp;
  }
  return 4 * kPi / (shifts.k * shifts.k) * sum;
}

namespace {

// ln Gamma(z) for Re z > 0: the recurrence up to Re z >= 16, then Stirling's series.
std::complex<double> LogGamma(std::complex<double> z) {
  std::complex<double> shift = 0;
  // Each pass uses ln Gamma(z) = ln Gamma(z + 1) - ln z and collects the logarithms in `shift`: Re
  // z = 1.5 takes 15 passes to 16.5.
  while (z.real() < 16) {
    shift += std::log(z);
    z += 1.0;
  }
  const std::complex<double> iz = 1.0 / z, iz2 = iz * iz;
  const std::complex<double> series =
      iz * (1.0 / 12 + iz2 * (-1.0 / 360 + iz2 * (1.0 / 1260 + iz2 * (-1.0 / 1680 + iz2 * (1.0 / 1188)))));
  return (z - 0.5) * std::log(z) - z + 0.5 * std::log(2 * kPi) + series - shift;
}

}  // namespace

// Closed-form phases of a point nucleus. They vary like ln l instead of dying out, so their plain
// series does not converge; ReducedSeriesCrossSection handles such series.
PhaseShifts CoulombPhaseShifts(int atomicNumber, double energy, int partialWaves) {
  PhaseShifts out;
  out.energy = energy;
  out.k = WaveNumber(energy);
  const double w = LorentzGamma(energy);
  const double z = atomicNumber;
  const double y = z * w / out.k;  // Z / v
  auto phase = [&](int kappa) {
    const int l = kappa < 0 ? -kappa - 1 : kappa;
    const double rho = std::sqrt(static_cast<double>(kappa) * kappa - z * z / kC2);
    const std::complex<double> ratio = -std::complex<double>(kappa, -y / w) / std::complex<double>(rho, y);
    const double xi = 0.5 * std::arg(ratio);
    return Wrap(xi - LogGamma({rho, y}).imag() - kPi * rho / 2 + (l + 1) * kPi / 2);
  };
  for (int l = 0; l < partialWaves; ++l) {
    out.minus.push_back(phase(-l - 1));
    out.plus.push_back(l > 0 ? phase(l) : 0.0);
  }
  out.exactWaves = partialWaves;
  return out;
}

// Each reduction multiplies the series by 1 - x through the recurrence for x P_l, which makes the
// coefficients fall faster with l; the factor is divided out at the end. mu must be above 0, and
// there must be more waves than reductions, since each pass drops one.
std::vector<double> ReducedSeriesCrossSection(const PhaseShifts& shifts, const std::vector<double>& mu,
                                              int reductions) {
  std::vector<std::complex<double>> a, b;
  Coefficients(shifts, false, a, b);
  for (int m = 0; m < reductions; ++m) {
    const std::size_t n = a.size() - 1;  // the last coefficient would need one beyond: dropped
    std::vector<std::complex<double>> a2(n), b2(n);
    for (std::size_t l = 0; l < n; ++l) {
      const double ld = static_cast<double>(l);
      a2[l] = a[l] - (ld + 1) / (2 * ld + 3) * a[l + 1];
      b2[l] = b[l] - (ld + 2) / (2 * ld + 3) * b[l + 1];
      if (l > 0) {
        a2[l] -= ld / (2 * ld - 1) * a[l - 1];
        b2[l] -= (ld - 1) / (2 * ld - 1) * b[l - 1];
      }
    }
    a.swap(a2);
    b.swap(b2);
  }
  std::vector<double> out(mu.size());
  const std::complex<double> scale = 1.0 / std::complex<double>(0, 2 * shifts.k);
  for (std::size_t i = 0; i < mu.size(); ++i) {
    const double x = 1 - 2 * mu[i];
    const double s = 2 * std::sqrt(std::max(0.0, mu[i] * (1 - mu[i])));
    std::complex<double> f, g;
    Sum(a, b, x, s, f, g);
    // 1 - x = 2 mu, so two reductions at mu = 0.01 divide by 0.0004.
    const double div = std::pow(1 - x, reductions);
    out[i] = std::norm(f * scale / div) + std::norm(g * scale / div);
  }
  return out;
}

// Relativistic kinematics without spin, for mu above 0: halving mu makes the result four times
// larger.
double RutherfordCrossSection(int atomicNumber, double energy, double mu) {
  const double k = WaveNumber(energy);
  const double a = atomicNumber * LorentzGamma(energy) / (2 * k * k);
  return a * a / (mu * mu);  // sin^2(theta/2) = mu
}

// Spin correction to multiply the Rutherford value by. It is 1 at mu = 0 and 1 - beta^2 at mu = 1,
// since the term in Z vanishes at both ends.
double McKinleyFeshbachRatio(int atomicNumber, double energy, double mu) {
  const double gamma = LorentzGamma(energy);
  const double beta = std::sqrt(1 - 1 / (gamma * gamma));
  const double s = std::sqrt(mu);
  return 1 - beta * beta * mu + kPi * (atomicNumber / kC) * beta * s * (1 - s);
}

}  // namespace emc::tools::mott
