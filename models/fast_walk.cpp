// The fast walks (see fast_walk.h). This file alone is compiled with -mavx2, still with
// -ffp-contract=off: no multiply and add is fused, so every formula rounds as written.
#include "models/fast_walk.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <numbers>

#ifdef EMC_HAVE_FAST_WALK
#include <immintrin.h>
#endif

namespace emc::models {
namespace {

#ifdef EMC_HAVE_FAST_WALK

// glibc's AVX2 vector functions (libmvec), four doubles at a time.
// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming): glibc's names
extern "C" __m256d _ZGVdN4v_sin(__m256d x);
extern "C" __m256d _ZGVdN4v_cos(__m256d x);
extern "C" __m256d _ZGVdN4v_log(__m256d x);
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)

// std::mt19937_64's parameters.
constexpr int kStateSize = 312;
constexpr int kShift = 156;
constexpr std::uint64_t kMatrix = 0xb5026f5aa96619e9ULL;
constexpr std::uint64_t kUpper = ~std::uint64_t{0} << 31;
constexpr std::uint64_t kLower = (std::uint64_t{1} << 31) - 1;

// One lane's std::mt19937_64: the 312 words of state and the tempered outputs of the last twist. The
// twist and the tempering run four words at a time; the outputs are handed out one by one, so a lane
// draws exactly the numbers its exact twin draws, however many a step of its own needs.
class alignas(32) LaneEngine {
 public:
  void Seed(std::uint64_t seed) {
    state_[0] = seed;
    for (int i = 1; i < kStateSize; ++i) {
      const std::uint64_t previous = state_[i - 1];
      state_[i] = 6364136223846793005ULL * (previous ^ (previous >> 62)) + static_cast<std::uint64_t>(i);
    }
    next_ = kStateSize;
    zero_ = false;
  }

  std::uint64_t NextRaw() {
    if (next_ == kStateSize) Refill();
    return output_[next_++];
  }

  // The uniform (raw >> 11) 2^-53; a 0 (which the exact walk draws again) is remembered instead.
  double Next() {
    const std::uint64_t high = NextRaw() >> 11;
    zero_ = zero_ || high == 0;
    return static_cast<double>(high) * 0x1p-53;
  }

  bool DrewZero() const { return zero_; }

 private:
  static __m256i Mix(__m256i word, __m256i nextWord, __m256i far) {
    const __m256i y =
        _mm256_or_si256(_mm256_and_si256(word, _mm256_set1_epi64x(static_cast<long long>(kUpper))),
                        _mm256_and_si256(nextWord, _mm256_set1_epi64x(kLower)));
    const __m256i odd = _mm256_sub_epi64(_mm256_setzero_si256(), _mm256_and_si256(y, _mm256_set1_epi64x(1)));
    const __m256i matrix = _mm256_and_si256(odd, _mm256_set1_epi64x(static_cast<long long>(kMatrix)));
    return _mm256_xor_si256(_mm256_xor_si256(far, _mm256_srli_epi64(y, 1)), matrix);
  }
  static std::uint64_t MixOne(std::uint64_t word, std::uint64_t nextWord, std::uint64_t far) {
    const std::uint64_t y = (word & kUpper) | (nextWord & kLower);
    return far ^ (y >> 1) ^ ((y & 1) != 0 ? kMatrix : 0);
  }
  __m256i Load(int i) const { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&state_[i])); }

  // The twist in place, in the order of the scalar one: word i takes words i + 1 (not yet new) and
  // i + 156 (new once i is past 155), so blocks of four can go together.
  void Refill() {
    int i = 0;
    for (; i + 4 <= kStateSize - kShift; i += 4) {
      const __m256i mixed = Mix(Load(i), Load(i + 1), Load(i + kShift));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(&state_[i]), mixed);
    }
    for (; i + 4 < kStateSize; i += 4) {
      const __m256i mixed = Mix(Load(i), Load(i + 1), Load(i + kShift - kStateSize));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(&state_[i]), mixed);
    }
    for (; i < kStateSize - 1; ++i)
      state_[i] = MixOne(state_[i], state_[i + 1], state_[i + kShift - kStateSize]);
    state_[kStateSize - 1] = MixOne(state_[kStateSize - 1], state_[0], state_[kShift - 1]);

    for (int j = 0; j < kStateSize; j += 4) {
      __m256i z = Load(j);
      z = _mm256_xor_si256(
          z, _mm256_and_si256(_mm256_srli_epi64(z, 29), _mm256_set1_epi64x(0x5555555555555555LL)));
      z = _mm256_xor_si256(
          z, _mm256_and_si256(_mm256_slli_epi64(z, 17), _mm256_set1_epi64x(0x71d67fffeda60000LL)));
      z = _mm256_xor_si256(
          z, _mm256_and_si256(_mm256_slli_epi64(z, 37),
                              _mm256_set1_epi64x(static_cast<long long>(0xfff7eee000000000ULL))));
      z = _mm256_xor_si256(z, _mm256_srli_epi64(z, 43));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(&output_[j]), z);
    }
    next_ = 0;
  }

  std::uint64_t state_[kStateSize + 4] = {};  // 4 words of room for the block loads past the end
  std::uint64_t output_[kStateSize] = {};
  int next_ = kStateSize;
  bool zero_ = false;
};

static_assert(kStateSize % 4 == 0);

#endif  // EMC_HAVE_FAST_WALK

}  // namespace

#ifdef EMC_HAVE_FAST_WALK
void FastEngineOutputs(const std::array<std::uint64_t, kFastLanes>& seeds,
                       const std::array<std::span<std::uint64_t>, kFastLanes>& outputs) {
  for (int lane = 0; lane < kFastLanes; ++lane) {
    LaneEngine engine;
    engine.Seed(seeds[lane]);
    for (std::uint64_t& out : outputs[lane]) out = engine.NextRaw();
  }
}
#else
void FastEngineOutputs(const std::array<std::uint64_t, kFastLanes>&,
                       const std::array<std::span<std::uint64_t>, kFastLanes>&) {
  std::abort();  // FastWalkAvailable() is false: never called
}
#endif

}  // namespace emc::models

#ifdef EMC_HAVE_FAST_WALK
namespace emc::models {
namespace {

using V = __m256d;

V Set(double v) {
  return _mm256_set1_pd(v);
}
V Load(const double* p) {
  return _mm256_load_pd(p);
}
void Store(double* p, V v) {
  _mm256_store_pd(p, v);
}
V Add(V a, V b) {
  return _mm256_add_pd(a, b);
}
V Sub(V a, V b) {
  return _mm256_sub_pd(a, b);
}
V Mul(V a, V b) {
  return _mm256_mul_pd(a, b);
}
V Div(V a, V b) {
  return _mm256_div_pd(a, b);
}
V Neg(V a) {
  return _mm256_xor_pd(a, Set(-0.0));
}
// Lanes where `mask` is set take `yes`, the others `no`.
V Select(V mask, V yes, V no) {
  return _mm256_blendv_pd(no, yes, mask);
}
V Equal(V a, V b) {
  return _mm256_cmp_pd(a, b, _CMP_EQ_OQ);
}
V Less(V a, V b) {
  return _mm256_cmp_pd(a, b, _CMP_LT_OQ);
}
// Lanes whose value is neither infinite nor NaN.
V Finite(V a) {
  return _mm256_cmp_pd(_mm256_andnot_pd(Set(-0.0), a), Set(std::numeric_limits<double>::infinity()),
                       _CMP_LT_OQ);
}

// cos(arctan(q)) = 1 / (1 + q^2)^0.5, exact in real numbers; 0 where q^2 overflows (arctan is then
// +-pi/2 to double precision).
V CosArctan(V q) {
  return Div(Set(1.0), _mm256_sqrt_pd(Add(Set(1.0), Mul(q, q))));
}

// The cosines of the auxiliary angles (AuxiliaryAnglesOf): cos a from the incoming cx, cos b from
// the guarded one, which `cx` becomes. Where cz is exactly 0, a is +-pi/2 (cos a the cosine of the
// double nearest pi/2) or 0 along cx = 0.
void AuxiliaryCosines(V& cx, V cz, double zeroCosineGuard, V& cosA, V& cosB) {
  const V zero = _mm256_setzero_pd();
  const V cxZero = Equal(cx, zero);
  const V czZero = Equal(cz, zero);
  const double cosHalfPi = std::cos(std::numbers::pi / 2);
  cosA = Select(czZero, Select(cxZero, Set(1.0), Set(cosHalfPi)), CosArctan(Div(Neg(cx), cz)));
  cx = Select(cxZero, Set(zeroCosineGuard), cx);
  cosB = CosArctan(Div(Neg(cz), cx));
}

// The lanes' engines and where each lane stands in its chunk.
struct Lanes {
  std::array<LaneEngine, kFastLanes> engines;
  std::array<std::uint32_t, kFastLanes> electron{};  // index of the electron being walked
  std::array<std::uint32_t, kFastLanes> electrons{};
  std::array<bool, kFastLanes> busy{};

  explicit Lanes(const std::array<LaneChunk, kFastLanes>& chunks) {
    for (int lane = 0; lane < kFastLanes; ++lane) {
      engines[lane].Seed(chunks[lane].seed);
      electrons[lane] = chunks[lane].electrons;
      busy[lane] = chunks[lane].electrons > 0;
    }
  }
  bool AnyBusy() const { return busy[0] || busy[1] || busy[2] || busy[3]; }
  // Moves the lane to its next electron; false when its chunk is done.
  bool Advance(int lane) {
    if (++electron[lane] >= electrons[lane]) busy[lane] = false;
    return busy[lane];
  }
  // The next uniform of each busy lane, 0.5 for the others.
  V Draw() {
    alignas(32) double u[kFastLanes];
    for (int lane = 0; lane < kFastLanes; ++lane) u[lane] = busy[lane] ? engines[lane].Next() : 0.5;
    return Load(u);
  }
  std::array<bool, kFastLanes> Zeros() const {
    std::array<bool, kFastLanes> zeros{};
    for (int lane = 0; lane < kFastLanes; ++lane) zeros[lane] = engines[lane].DrewZero();
    return zeros;
  }
};

}  // namespace

std::array<bool, kFastLanes> FastWalkChunks(
    const BulkModel& model, double tilt, const std::array<LaneChunk, kFastLanes>& chunks,
    const std::array<std::span<FastElectron>, kFastLanes>& electrons) {
  constexpr int kLanes = kFastLanes;
  auto lanes = std::make_unique<Lanes>(chunks);
  const ElectronState start = StartElectron(tilt);
  alignas(32) double x[kLanes], y[kLanes], z[kLanes], cx[kLanes], cy[kLanes], cz[kLanes], energy[kLanes];
  alignas(32) double nx[kLanes], ny[kLanes], nz[kLanes];
  std::array<int, kLanes> step{};
  std::array<double, kLanes> deepest{};
  auto restart = [&](int lane) {
    x[lane] = start.x;
    y[lane] = start.y;
    z[lane] = start.z;
    cx[lane] = start.cx;
    cy[lane] = start.cy;
    cz[lane] = start.cz;
    step[lane] = 1;
    deepest[lane] = 0.0;
  };
  for (int lane = 0; lane < kLanes; ++lane) restart(lane);

  const V deflectionConstant = Set(model.deflectionConstant);
  const V stepMicrons = Set(model.stepMicrons);
  const V plotScale = Set(model.plotScale);
  const bool depthDecides = model.plotScale == 0.0;
  const V zero = _mm256_setzero_pd();
  const V one = Set(1.0);
  const V two = Set(2.0);
  const V infinity = Set(std::numeric_limits<double>::infinity());

  while (lanes->AnyBusy()) {
    for (int lane = 0; lane < kLanes; ++lane)
      energy[lane] = model.stepEnergy[static_cast<std::size_t>(step[lane])];
    const V u1 = lanes->Draw();
    const V u2 = lanes->Draw();
    const V e = Load(energy);

    V vcx = Load(cx);
    const V vcy = Load(cy);
    const V vcz = Load(cz);
    V cosA;
    V cosB;
    AuxiliaryCosines(vcx, vcz, kBulkZeroCosineGuard, cosA, cosB);

    // t = K (1 / u1^0.5 - 1) / E, its limit where E is 0; theta = pi where 1 + t^2 overflows.
    const V spread = Mul(deflectionConstant, Sub(Div(one, _mm256_sqrt_pd(u1)), one));
    const V t = Select(Equal(e, zero), Select(Equal(spread, zero), zero, infinity), Div(spread, e));
    const V denominator = Add(one, Mul(t, t));
    const V thetaIsPi = Equal(denominator, infinity);
    const V sinTheta = Select(thetaIsPi, zero, Div(Mul(two, t), denominator));
    const V cosTheta = Select(thetaIsPi, Set(-1.0), Div(Sub(one, Mul(t, t)), denominator));
    const V phi = Mul(Set(6.28), u2);
    const V sinPhi = _ZGVdN4v_sin(phi);
    const V cosPhi = _ZGVdN4v_cos(phi);

    const V dcx = Add(Add(Mul(Mul(sinTheta, cosA), cosPhi), Mul(cosTheta, vcx)),
                      Mul(Mul(Mul(cosB, vcy), sinTheta), sinPhi));
    const V dcy = Add(Mul(Mul(sinPhi, sinTheta), Sub(Mul(cosA, vcz), Mul(cosB, vcx))), Mul(cosTheta, vcy));
    const V dcz = Sub(Add(Mul(Mul(cosB, sinTheta), cosPhi), Mul(cosTheta, vcz)),
                      Mul(Mul(Mul(vcy, sinTheta), cosA), sinPhi));
    const V newX = Add(Load(x), Mul(dcx, stepMicrons));
    const V newY = Add(Load(y), Mul(dcy, stepMicrons));
    const V newZ = Add(Load(z), Mul(dcz, stepMicrons));
    const V left = depthDecides
                       ? Less(newZ, zero)
                       : Less(Add(Set(BulkModel::kEntryY), Mul(plotScale, newZ)), Set(BulkModel::kEntryY));
    Store(nx, newX);
    Store(ny, newY);
    Store(nz, newZ);
    Store(cx, dcx);
    Store(cy, dcy);
    Store(cz, dcz);

    const int leftMask = _mm256_movemask_pd(left);
    for (int lane = 0; lane < kLanes; ++lane) {
      if (!lanes->busy[lane]) continue;
      FastElectron& end = electrons[lane][lanes->electron[lane]];
      if ((leftMask >> lane & 1) != 0) {
        end = FastElectron{static_cast<std::uint8_t>(step[lane]),
                           deepest[lane],
                           x[lane],
                           y[lane],
                           z[lane],
                           nx[lane],
                           ny[lane],
                           nz[lane]};
      } else {
        x[lane] = nx[lane];
        y[lane] = ny[lane];
        z[lane] = nz[lane];
        deepest[lane] = std::max(deepest[lane], nz[lane]);
        if (step[lane] < kStepCount) {
          ++step[lane];
          continue;
        }
        end = FastElectron{0, deepest[lane], 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
      }
      if (lanes->Advance(lane)) restart(lane);
    }
  }
  return lanes->Zeros();
}

std::array<bool, kFastLanes> FastWalkChunks(
    const FilmModel& model, const RunConditions& conditions, const std::array<LaneChunk, kFastLanes>& chunks,
    const std::array<std::span<ElectronResult>, kFastLanes>& electrons) {
  constexpr int kLanes = kFastLanes;
  auto lanes = std::make_unique<Lanes>(chunks);
  const double t = conditions.thickness;
  const double e0 = conditions.beamEnergy;
  alignas(32) double x[kLanes], y[kLanes], z[kLanes], cx[kLanes], cy[kLanes], cz[kLanes];
  alignas(32) double energy[kLanes], energyAfter[kLanes], lambda[kLanes];
  alignas(32) double xEnd[kLanes], yEnd[kLanes], zEnd[kLanes], flight[kLanes];
  std::uint64_t events[kLanes] = {};  // scattering events of the lane's electron, as in FollowElectron

  auto record = [&](int lane, const ElectronResult& end) {
    electrons[lane][lanes->electron[lane]] = end;
    return lanes->Advance(lane);
  };
  // The entry flight of the lane's next electrons (scalar, as in FollowElectron): those that cross the
  // film in it are counted at once; the lane is left at the first one that scatters inside.
  auto enter = [&](int lane) {
    while (lanes->busy[lane]) {
      const double s1 = -model.meanFreePath0 * std::log(lanes->engines[lane].Next());
      if (t < s1) {
        record(lane, ElectronResult{FilmOutcome::Transmitted, Point3{}, Point3{0.0, 0.0, t}, t, e0});
        continue;
      }
      x[lane] = 0.0;
      y[lane] = 0.0;
      z[lane] = s1;
      cx[lane] = 0.0;
      cy[lane] = 0.0;
      cz[lane] = 1.0;
      energy[lane] = e0;
      lambda[lane] = model.meanFreePath0;
      events[lane] = 1;
      return;
    }
  };
  for (int lane = 0; lane < kLanes; ++lane) enter(lane);

  const V alpha = Set(model.alpha);
  const V viewScale = Set(model.viewScale);
  const V bottomY = Set(model.bottomY);
  const V entryY = Set(FilmModel::kEntryY);
  const V zero = _mm256_setzero_pd();
  const V one = Set(1.0);
  const V two = Set(2.0);

  while (lanes->AnyBusy()) {
    const V u1 = lanes->Draw();
    const V u2 = lanes->Draw();
    const V u3 = lanes->Draw();
    const V vx = Load(x);
    const V vy = Load(y);
    const V vz = Load(z);
    V vcx = Load(cx);
    const V vcy = Load(cy);
    const V vcz = Load(cz);
    const V e = Load(energy);

    const V lam = Load(lambda);
    const V s = Mul(Neg(lam), _ZGVdN4v_log(u1));
    // ScreenedRutherford: cos theta = 1 - 2 alpha u / ((alpha + 1) - u), its limit 1 - 2u where the
    // quotient overflows; sin theta = (1 - cos^2)^0.5, 0 where rounding takes cos^2 above 1.
    const V q = Div(Mul(Mul(two, alpha), u2), Sub(Add(alpha, one), u2));
    const V cosTheta = Select(Finite(q), Sub(one, q), Sub(one, Mul(two, u2)));
    const V sin2 = Sub(one, Mul(cosTheta, cosTheta));
    const V sinTheta = Select(Less(zero, sin2), _mm256_sqrt_pd(sin2), zero);
    const V phi = Mul(Set(6.28), u3);
    V cosA;
    V cosB;
    AuxiliaryCosines(vcx, vcz, kFilmZeroCosineGuard, cosA, cosB);
    const V sinPhi = _ZGVdN4v_sin(phi);
    const V cosPhi = _ZGVdN4v_cos(phi);

    // The flight, multiplied out term by term as in FollowElectron.
    const V ex = Add(Add(Add(vx, Mul(Mul(vcx, s), cosTheta)), Mul(Mul(Mul(cosA, s), sinTheta), cosPhi)),
                     Mul(Mul(Mul(Mul(vcy, s), cosB), sinTheta), sinPhi));
    const V ey = Add(Add(vy, Mul(Mul(vcy, s), cosTheta)),
                     Mul(Mul(Mul(sinTheta, s), sinPhi), Sub(Mul(cosA, vcz), Mul(cosB, vcx))));
    const V sSin = Mul(s, sinTheta);
    const V ez = Sub(Add(Add(vz, Mul(Mul(vcz, s), cosTheta)), Mul(Mul(sSin, cosB), cosPhi)),
                     Mul(Mul(Mul(sSin, vcy), cosA), sinPhi));
    const V finite = _mm256_and_pd(_mm256_and_pd(Finite(ex), Finite(ey)), Finite(ez));
    const V row =
        _mm256_round_pd(Add(Div(ez, viewScale), entryY), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const V back = Less(row, entryY);
    const V through = Less(bottomY, row);

    // The new direction: from the flight, or the deflected one after a flight too short for a double.
    const V rotatedX = Add(Add(Mul(Mul(sinTheta, cosA), cosPhi), Mul(cosTheta, vcx)),
                           Mul(Mul(Mul(cosB, vcy), sinTheta), sinPhi));
    const V rotatedY =
        Add(Mul(Mul(sinPhi, sinTheta), Sub(Mul(cosA, vcz), Mul(cosB, vcx))), Mul(cosTheta, vcy));
    const V rotatedZ = Sub(Add(Mul(Mul(cosB, sinTheta), cosPhi), Mul(cosTheta, vcz)),
                           Mul(Mul(Mul(vcy, sinTheta), cosA), sinPhi));
    const V still = Equal(s, zero);
    Store(cx, Select(still, rotatedX, Div(Sub(ex, vx), s)));
    Store(cy, Select(still, rotatedY, Div(Sub(ey, vy), s)));
    Store(cz, Select(still, rotatedZ, Div(Sub(ez, vz), s)));

    // EnergyAfterFlight, then the mean free path at the new energy.
    const V dEds = Div(Mul(Set(model.stoppingConstant),
                           _ZGVdN4v_log(Div(Mul(Set(1.166), e), Set(model.meanIonisationPotential)))),
                       e);
    const V after = Sub(e, Mul(Mul(Set(1e-8), s), dEds));
    // Discarded: at or below the discard energy, beyond the double range, or at rest (a flight of at
    // least the mean free path that did not lower the energy).
    const V atRest = _mm256_andnot_pd(_mm256_cmp_pd(after, e, _CMP_LT_OQ), _mm256_cmp_pd(s, lam, _CMP_GE_OQ));
    const V lost =
        _mm256_or_pd(_mm256_or_pd(_mm256_cmp_pd(Set(model.discardEnergy), after, _CMP_GE_OQ),
                                  _mm256_xor_pd(Finite(after), _mm256_castsi256_pd(_mm256_set1_epi64x(-1)))),
                     atRest);
    Store(energyAfter, after);
    Store(lambda, Div(Mul(after, Set(model.meanFreePath0)), Set(e0)));
    Store(xEnd, ex);
    Store(yEnd, ey);
    Store(zEnd, ez);
    Store(flight, s);

    const int finiteMask = _mm256_movemask_pd(finite);
    const int backMask = _mm256_movemask_pd(back);
    const int throughMask = _mm256_movemask_pd(through);
    const int lostMask = _mm256_movemask_pd(lost);
    for (int lane = 0; lane < kLanes; ++lane) {
      if (!lanes->busy[lane]) continue;
      const int bit = 1 << lane;
      // A flight that left the double range ends the electron as discarded, before any surface test.
      const bool flew = (finiteMask & bit) != 0;
      const bool leftBack = flew && (backMask & bit) != 0;
      const bool leftThrough = flew && !leftBack && (throughMask & bit) != 0;
      if (flew && !leftBack && !leftThrough && (lostMask & bit) == 0 && events[lane] < kMaxScatteringEvents) {
        ++events[lane];
        x[lane] = xEnd[lane];
        y[lane] = yEnd[lane];
        z[lane] = zEnd[lane];
        energy[lane] = energyAfter[lane];
        continue;
      }
      ElectronResult end;
      end.outcome = FilmOutcome::Discarded;
      end.energy = flew && !leftBack && !leftThrough ? energyAfter[lane] : energy[lane];
      if (leftBack || leftThrough) {
        end.outcome = leftBack ? FilmOutcome::Backscattered : FilmOutcome::Transmitted;
        end.lastInside = Point3{x[lane], y[lane], z[lane]};
        end.flightEnd = Point3{xEnd[lane], yEnd[lane], zEnd[lane]};
        end.flightLength = flight[lane];
      }
      if (record(lane, end)) enter(lane);
    }
  }
  return lanes->Zeros();
}

}  // namespace emc::models
#endif  // EMC_HAVE_FAST_WALK

#ifndef EMC_HAVE_FAST_WALK
// Built without the fast walks: FastWalkAvailable() is false, so these are never called.
namespace emc::models {
std::array<bool, kFastLanes> FastWalkChunks(const BulkModel&, double,
                                            const std::array<LaneChunk, kFastLanes>&,
                                            const std::array<std::span<FastElectron>, kFastLanes>&) {
  std::abort();
}
std::array<bool, kFastLanes> FastWalkChunks(const FilmModel&, const RunConditions&,
                                            const std::array<LaneChunk, kFastLanes>&,
                                            const std::array<std::span<ElectronResult>, kFastLanes>&) {
  std::abort();
}
}  // namespace emc::models
#endif
