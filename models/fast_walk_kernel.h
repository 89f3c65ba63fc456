// The lockstep kernels of the fast walks, written once for every vector width. Included only by the
// files that are built for an instruction set (fast_walk_avx2.cpp, fast_walk_avx512.cpp), each of which
// gives them a vector type `P`:
//
//   P::kLanes, P::V (kLanes doubles), P::Mask (a truth value per lane);
//   Set(double), Zero(), Make(f) (lane i takes f(i), built in registers), Store(double*, V) (aligned),
//   LoadUnaligned, StoreUnaligned, StoreCompressed(double*, Mask, V) (the mask's lanes in order, then
//   others: kLanes doubles written);
//   Add, Sub, Mul, Div, Sqrt, Neg, Max(a, b) (a > b ? a : b), RoundNearest (halves to even);
//   Equal, Less, LessEqual, Finite; And, Or, AndNot(a, b) (a and not b), Not; Select(mask, yes, no);
//   Bits(mask) (lane i as bit i), FromBits(bits); Uniforms(raw) (kLanes raw 64-bit outputs at an aligned
//   address as uniforms (raw >> 11) 2^-53), ZeroUniforms(raw) (the bits of the lanes whose uniform is 0);
//   Lookup(table, v) (table[v] of a 64-entry table, for whole numbers v); Sin, Cos, Log, Atan (libmvec's
//   four-lane functions).
//
// Everything here has internal linkage, so the two builds of it never meet at link time, and the small
// helpers are inlined into the walks (kInline), so that their vectors stay in registers.
//
// The state of the lanes stays in vector registers from step to step; a lane that ends is refilled by a
// blend. Nothing is written lane by lane and read back as a vector: such a load cannot take its data
// from the pending stores (store-to-load forwarding fails) and waits for them to reach the cache.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <span>

#include <immintrin.h>

#include "core/rounding.h"
#include "models/fast_walk.h"

#define EMC_FAST_INLINE [[gnu::always_inline]] inline

namespace emc::models {
namespace {  // NOLINT(google-build-namespaces,cert-dcl59-cpp): one copy per instruction set

// std::mt19937_64's parameters.
constexpr int kStateSize = 312;
constexpr int kShift = 156;
constexpr std::uint64_t kMatrix = 0xb5026f5aa96619e9ULL;
constexpr std::uint64_t kUpper = ~std::uint64_t{0} << 31;
constexpr std::uint64_t kLower = (std::uint64_t{1} << 31) - 1;

// One lane's std::mt19937_64: the 312 words of state and the tempered outputs of the last twist. The
// twist and the tempering run four words at a time (AVX2, which both widths have); the outputs are
// handed out one by one, so a lane draws exactly the numbers its exact twin draws, however many a step
// of its own needs.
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

  EMC_FAST_INLINE std::uint64_t NextRaw() {
    if (next_ == kStateSize) [[unlikely]]
      Refill();
    return output_[next_++];
  }

  // The uniform (raw >> 11) 2^-53; a 0 (which the exact walk draws again) is remembered instead.
  EMC_FAST_INLINE double Next() {
    const std::uint64_t high = NextRaw() >> 11;
    zero_ = zero_ || high == 0;
    return static_cast<double>(high) * 0x1p-53;
  }

  bool DrewZero() const { return zero_; }

  // For lanes that draw in lockstep: the twist alone, then the tempered outputs j to j + 3.
  void TwistOnly() { Twist(); }
  __m256i Tempered(int j) const {
    __m256i z = Load(j);
    z = _mm256_xor_si256(
        z, _mm256_and_si256(_mm256_srli_epi64(z, 29), _mm256_set1_epi64x(0x5555555555555555LL)));
    z = _mm256_xor_si256(
        z, _mm256_and_si256(_mm256_slli_epi64(z, 17), _mm256_set1_epi64x(0x71d67fffeda60000LL)));
    z = _mm256_xor_si256(z,
                         _mm256_and_si256(_mm256_slli_epi64(z, 37),
                                          _mm256_set1_epi64x(static_cast<long long>(0xfff7eee000000000ULL))));
    return _mm256_xor_si256(z, _mm256_srli_epi64(z, 43));
  }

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
  void Twist() {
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
  }

  [[gnu::noinline]] void Refill() {
    Twist();
    for (int j = 0; j < kStateSize; j += 4) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(&output_[j]), Tempered(j));
    }
    next_ = 0;
  }

  std::uint64_t state_[kStateSize + 4] = {};  // 4 words of room for the block loads past the end
  std::uint64_t output_[kStateSize] = {};
  int next_ = kStateSize;
  bool zero_ = false;
};

static_assert(kStateSize % 4 == 0);

// The lanes' engines and where each lane stands in its chunk.
template <int Width>
struct Lanes {
  std::array<LaneEngine, Width> engines;
  std::array<std::uint32_t, Width> electron{};  // index of the electron being walked
  std::array<std::uint32_t, Width> electrons{};
  unsigned busy = 0;  // bit i: lane i has electrons left

  explicit Lanes(const LaneChunks& chunks) {
    for (int lane = 0; lane < Width; ++lane) {
      engines[lane].Seed(chunks[lane].seed);
      electrons[lane] = chunks[lane].electrons;
      if (chunks[lane].electrons > 0) busy |= 1U << lane;
    }
  }
  bool Busy(int lane) const { return (busy >> lane & 1U) != 0; }
  // Moves the lane to its next electron; false when its chunk is done.
  bool Advance(int lane) {
    if (++electron[lane] >= electrons[lane]) busy &= ~(1U << lane);
    return Busy(lane);
  }
  // The next uniform of each busy lane, 0.5 for the others.
  template <class P>
  EMC_FAST_INLINE typename P::V Draw() {
    return P::Make([this](int lane) { return Busy(lane) ? engines[lane].Next() : 0.5; });
  }
  LaneZeros Zeros() const {
    LaneZeros zeros{};
    for (int lane = 0; lane < Width; ++lane) zeros[lane] = engines[lane].DrewZero();
    return zeros;
  }
};

// The lanes of the bulk walk, which draw in lockstep: every busy lane takes two uniforms at every step
// and an idle lane never draws again, so every busy lane's engine stands at the same place in its
// outputs, and one vector load takes the next number of every lane. The outputs of each twist are kept
// side by side, lane by lane.
template <int Width>
struct LockstepLanes {
  std::array<LaneEngine, Width> engines;
  alignas(64) std::array<std::uint64_t, static_cast<std::size_t>(kStateSize) * Width> outputs{};
  int next = kStateSize;                        // the outputs' row the next draw takes
  unsigned zeros = 0;                           // bit i: lane i drew a raw output whose uniform is 0
  std::array<std::uint32_t, Width> electron{};  // index of the electron being walked
  std::array<std::uint32_t, Width> electrons{};
  unsigned busy = 0;  // bit i: lane i has electrons left

  explicit LockstepLanes(const LaneChunks& chunks) {
    for (int lane = 0; lane < Width; ++lane) {
      engines[lane].Seed(chunks[lane].seed);
      electrons[lane] = chunks[lane].electrons;
      if (chunks[lane].electrons > 0) busy |= 1U << lane;
    }
  }
  bool Advance(int lane) {
    if (++electron[lane] >= electrons[lane]) busy &= ~(1U << lane);
    return (busy >> lane & 1U) != 0;
  }
  // Every engine's twist, then its outputs tempered four at a time and turned, four lanes by four
  // outputs, into rows of the lanes' numbers.
  [[gnu::noinline]] void Refill() {
    for (LaneEngine& engine : engines) engine.TwistOnly();
    static_assert(Width % 4 == 0);
    for (int j = 0; j < kStateSize; j += 4) {
      for (int group = 0; group < Width; group += 4) {
        const __m256i a = engines[group].Tempered(j);
        const __m256i b = engines[group + 1].Tempered(j);
        const __m256i c = engines[group + 2].Tempered(j);
        const __m256i d = engines[group + 3].Tempered(j);
        const __m256i ab02 = _mm256_unpacklo_epi64(a, b);  // a0 b0 a2 b2
        const __m256i ab13 = _mm256_unpackhi_epi64(a, b);  // a1 b1 a3 b3
        const __m256i cd02 = _mm256_unpacklo_epi64(c, d);
        const __m256i cd13 = _mm256_unpackhi_epi64(c, d);
        std::uint64_t* row = outputs.data() + static_cast<std::ptrdiff_t>(j) * Width + group;
        _mm256_store_si256(reinterpret_cast<__m256i*>(row), _mm256_permute2x128_si256(ab02, cd02, 0x20));
        _mm256_store_si256(reinterpret_cast<__m256i*>(row + Width),
                           _mm256_permute2x128_si256(ab13, cd13, 0x20));
        _mm256_store_si256(reinterpret_cast<__m256i*>(row + std::ptrdiff_t{2} * Width),
                           _mm256_permute2x128_si256(ab02, cd02, 0x31));
        _mm256_store_si256(reinterpret_cast<__m256i*>(row + std::ptrdiff_t{3} * Width),
                           _mm256_permute2x128_si256(ab13, cd13, 0x31));
      }
    }
    next = 0;
  }
  // The next uniform of each busy lane, 0.5 for the others.
  template <class P>
  EMC_FAST_INLINE typename P::V Draw() {
    if (next == kStateSize) [[unlikely]]
      Refill();
    const std::uint64_t* row = outputs.data() + static_cast<std::ptrdiff_t>(next) * Width;
    ++next;
    zeros |= P::ZeroUniforms(row) & busy;
    return P::Select(P::FromBits(busy), P::Uniforms(row), P::Set(0.5));
  }
  LaneZeros Zeros() const {
    LaneZeros out{};
    for (int lane = 0; lane < Width; ++lane) out[lane] = (zeros >> lane & 1U) != 0;
    return out;
  }
};

// cos(arctan(q)) = 1 / (1 + q^2)^0.5, exact in real numbers; 0 where q^2 overflows (arctan is then
// +-pi/2 to double precision).
template <class P>
EMC_FAST_INLINE typename P::V CosArctan(typename P::V q) {
  return P::Div(P::Set(1.0), P::Sqrt(P::Add(P::Set(1.0), P::Mul(q, q))));
}

// The cosines of the auxiliary angles (AuxiliaryAnglesOf): cos a from the incoming cx, cos b from
// the guarded one, which `cx` becomes. Where cz is exactly 0, a is +-pi/2 (cos a the cosine of the
// double nearest pi/2) or 0 along cx = 0.
template <class P>
EMC_FAST_INLINE void AuxiliaryCosines(typename P::V& cx, typename P::V cz, double zeroCosineGuard,
                                      typename P::V& cosA, typename P::V& cosB) {
  const auto cxZero = P::Equal(cx, P::Zero());
  const auto czZero = P::Equal(cz, P::Zero());
  const double cosHalfPi = std::cos(std::numbers::pi / 2);
  cosA = P::Select(czZero, P::Select(cxZero, P::Set(1.0), P::Set(cosHalfPi)),
                   CosArctan<P>(P::Div(P::Neg(cx), cz)));
  cx = P::Select(cxZero, P::Set(zeroCosineGuard), cx);
  cosB = CosArctan<P>(P::Div(P::Neg(cz), cx));
}

template <class P>
LaneZeros BulkLanes(const BulkModel& model, double tilt, const LaneChunks& chunks,
                    const LaneEnds<FastElectron>& electrons) {
  using V = typename P::V;
  constexpr int kLanes = P::kLanes;
  auto lanes = std::make_unique<LockstepLanes<kLanes>>(chunks);
  const ElectronState start = StartElectron(tilt);
  const V startX = P::Set(start.x);
  const V startY = P::Set(start.y);
  const V startZ = P::Set(start.z);
  const V startCx = P::Set(start.cx);
  const V startCy = P::Set(start.cy);
  const V startCz = P::Set(start.cz);
  V x = startX, y = startY, z = startZ, cx = startCx, cy = startCy, cz = startCz;
  // The step each lane takes (1..50), as a double, so that the energy table is read by one gather.
  V step = P::Set(1.0);
  const V lastStep = P::Set(static_cast<double>(kStepCount));
  V deepest = P::Zero();
  alignas(64) double energyTable[64] = {};
  std::copy(model.stepEnergy.begin(), model.stepEnergy.end(), energyTable);
  const V firstEnergy = P::Set(model.stepEnergy[1]);
  V energy = firstEnergy;

  const V deflectionConstant = P::Set(model.deflectionConstant);
  const V stepMicrons = P::Set(model.stepMicrons);
  const V plotScale = P::Set(model.plotScale);
  const bool depthDecides = model.plotScale == 0.0;
  const V zero = P::Zero();
  const V one = P::Set(1.0);
  const V two = P::Set(2.0);
  const V infinity = P::Set(std::numeric_limits<double>::infinity());

  while (lanes->busy != 0) {
    // The energy of this step came with the last one; the next step's is looked up now, off the chain
    // of this step's results (a lane that starts again takes E0 instead).
    const V e = energy;
    const V nextEnergy = P::Lookup(energyTable, P::Add(step, one));
    const V u1 = lanes->template Draw<P>();
    const V u2 = lanes->template Draw<P>();

    V vcx = cx;
    V cosA;
    V cosB;
    AuxiliaryCosines<P>(vcx, cz, kBulkZeroCosineGuard, cosA, cosB);

    // t = K (1 / u1^0.5 - 1) / E, its limit where E is 0; theta = pi where 1 + t^2 overflows.
    const V spread = P::Mul(deflectionConstant, P::Sub(P::Div(one, P::Sqrt(u1)), one));
    const V t =
        P::Select(P::Equal(e, zero), P::Select(P::Equal(spread, zero), zero, infinity), P::Div(spread, e));
    const V denominator = P::Add(one, P::Mul(t, t));
    const auto thetaIsPi = P::Equal(denominator, infinity);
    const V sinTheta = P::Select(thetaIsPi, zero, P::Div(P::Mul(two, t), denominator));
    const V cosTheta = P::Select(thetaIsPi, P::Set(-1.0), P::Div(P::Sub(one, P::Mul(t, t)), denominator));
    const V phi = P::Mul(P::Set(6.28), u2);
    const V sinPhi = P::Sin(phi);
    const V cosPhi = P::Cos(phi);

    const V dcx = P::Add(P::Add(P::Mul(P::Mul(sinTheta, cosA), cosPhi), P::Mul(cosTheta, vcx)),
                         P::Mul(P::Mul(P::Mul(cosB, cy), sinTheta), sinPhi));
    const V dcy = P::Add(P::Mul(P::Mul(sinPhi, sinTheta), P::Sub(P::Mul(cosA, cz), P::Mul(cosB, vcx))),
                         P::Mul(cosTheta, cy));
    const V dcz = P::Sub(P::Add(P::Mul(P::Mul(cosB, sinTheta), cosPhi), P::Mul(cosTheta, cz)),
                         P::Mul(P::Mul(P::Mul(cy, sinTheta), cosA), sinPhi));
    const V newX = P::Add(x, P::Mul(dcx, stepMicrons));
    const V newY = P::Add(y, P::Mul(dcy, stepMicrons));
    const V newZ = P::Add(z, P::Mul(dcz, stepMicrons));
    const auto left = depthDecides ? P::Less(newZ, zero)
                                   : P::Less(P::Add(P::Set(BulkModel::kEntryY), P::Mul(plotScale, newZ)),
                                             P::Set(BulkModel::kEntryY));
    // A step that stays inside deepens the lane's deepest point (its z, as FollowElectron takes it).
    const V deeper = P::Max(newZ, deepest);
    const unsigned busy = lanes->busy;
    const unsigned leftBits = P::Bits(left) & busy;

    // Most steps end no electron: every busy lane stepped inside and has steps left.
    const unsigned absorbed = P::Bits(P::Equal(step, lastStep)) & busy & ~leftBits;
    const unsigned due = leftBits | absorbed;
    unsigned restart = 0;
    if (due != 0) {
      alignas(64) double ox[kLanes], oy[kLanes], oz[kLanes], nx[kLanes], ny[kLanes], nz[kLanes], od[kLanes],
          nd[kLanes], steps[kLanes];
      P::Store(ox, x);
      P::Store(oy, y);
      P::Store(oz, z);
      P::Store(nx, newX);
      P::Store(ny, newY);
      P::Store(nz, newZ);
      P::Store(od, deepest);
      P::Store(nd, deeper);
      P::Store(steps, step);
      for (int lane = 0; lane < kLanes; ++lane) {
        if ((due >> lane & 1U) == 0) continue;
        FastElectron& end = electrons[lane][lanes->electron[lane]];
        if ((leftBits >> lane & 1U) != 0) {
          end = FastElectron{static_cast<std::uint8_t>(steps[lane]),
                             od[lane],
                             ox[lane],
                             oy[lane],
                             oz[lane],
                             nx[lane],
                             ny[lane],
                             nz[lane]};
        } else {
          end = FastElectron{0, nd[lane], 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        }
        if (lanes->Advance(lane)) restart |= 1U << lane;
      }
    }
    // The lanes that go on take the step; those that start an electron take the start.
    const auto fresh = P::FromBits(restart);
    x = P::Select(fresh, startX, newX);
    y = P::Select(fresh, startY, newY);
    z = P::Select(fresh, startZ, newZ);
    cx = P::Select(fresh, startCx, dcx);
    cy = P::Select(fresh, startCy, dcy);
    cz = P::Select(fresh, startCz, dcz);
    deepest = P::Select(fresh, zero, deeper);
    const auto moving = P::FromBits(busy & ~due);
    step = P::Select(fresh, one, P::Select(moving, P::Add(step, one), step));
    energy = P::Select(fresh, firstEnergy, P::Select(moving, nextEnergy, energy));
  }
  return lanes->Zeros();
}

// The walk's loss per length at energy e: stoppingConstant ln(1.166 e / J) / e.
template <class P>
EMC_FAST_INLINE typename P::V LossPerLength(const FilmModel& model, typename P::V e) {
  return P::Div(P::Mul(P::Set(model.stoppingConstant),
                       P::Log(P::Div(P::Mul(P::Set(1.166), e), P::Set(model.meanIonisationPotential)))),
                e);
}

template <class P>
LaneZeros FilmLanes(const FilmModel& model, const RunConditions& conditions, const LaneChunks& chunks,
                    const LaneEnds<FastFilmEnd>& electrons) {
  using V = typename P::V;
  constexpr int kLanes = P::kLanes;
  auto lanes = std::make_unique<Lanes<kLanes>>(chunks);
  const double t = conditions.thickness;
  const double e0 = conditions.beamEnergy;
  // The loss per length at the beam energy, for the electrons that cross the film in their entry flight.
  alignas(64) double entryLoss[kLanes];
  P::Store(entryLoss, LossPerLength<P>(model, P::Set(e0)));
  std::array<std::uint64_t, kLanes>
      events{};                             // scattering events of the lane's electron, as in FollowElectron
  std::array<double, kLanes> entryDepth{};  // where the lane's electron first scatters

  auto record = [&](int lane, const FastFilmEnd& end) {
    electrons[lane][lanes->electron[lane]] = end;
    return lanes->Advance(lane);
  };
  // The entry flight of the lane's next electrons (scalar, as in FollowElectron): those that cross the
  // film in it are counted at once; the lane is left at the first one that scatters inside. Returns
  // whether the lane has an electron in the film.
  auto enter = [&](int lane) {
    while (lanes->Busy(lane)) {
      const double s1 = -model.meanFreePath0 * std::log(lanes->engines[lane].Next());
      if (t < s1) {
        FastFilmEnd end;
        end.outcome = FilmOutcome::Transmitted;
        end.flightEnd = Point3{0.0, 0.0, t};
        end.flightLength = t;
        end.energy = e0;
        end.lossPerLength = entryLoss[0];
        record(lane, end);
        continue;
      }
      entryDepth[lane] = s1;
      events[lane] = 1;
      return true;
    }
    return false;
  };
  for (int lane = 0; lane < kLanes; ++lane) enter(lane);

  const V zero = P::Zero();
  const V one = P::Set(1.0);
  const V two = P::Set(2.0);
  const V startEnergy = P::Set(e0);
  const V startLambda = P::Set(model.meanFreePath0);
  V x = zero, y = zero, z = P::Make([&](int lane) { return entryDepth[lane]; });
  V cx = zero, cy = zero, cz = one;
  V energy = startEnergy;
  V lambda = startLambda;

  const V alpha = P::Set(model.alpha);
  const V viewScale = P::Set(model.viewScale);
  const V bottomY = P::Set(model.bottomY);
  const V entryY = P::Set(FilmModel::kEntryY);
  const V discardEnergy = P::Set(model.discardEnergy);

  while (lanes->busy != 0) {
    const V u1 = lanes->template Draw<P>();
    const V u2 = lanes->template Draw<P>();
    const V u3 = lanes->template Draw<P>();
    const V e = energy;
    const V lam = lambda;
    V vcx = cx;

    const V s = P::Mul(P::Neg(lam), P::Log(u1));
    // ScreenedRutherford: cos theta = 1 - 2 alpha u / ((alpha + 1) - u), its limit 1 - 2u where the
    // quotient overflows; sin theta = (1 - cos^2)^0.5, 0 where rounding takes cos^2 above 1.
    const V q = P::Div(P::Mul(P::Mul(two, alpha), u2), P::Sub(P::Add(alpha, one), u2));
    const V cosTheta = P::Select(P::Finite(q), P::Sub(one, q), P::Sub(one, P::Mul(two, u2)));
    const V sin2 = P::Sub(one, P::Mul(cosTheta, cosTheta));
    const V sinTheta = P::Select(P::Less(zero, sin2), P::Sqrt(sin2), zero);
    const V phi = P::Mul(P::Set(6.28), u3);
    V cosA;
    V cosB;
    AuxiliaryCosines<P>(vcx, cz, kFilmZeroCosineGuard, cosA, cosB);
    const V sinPhi = P::Sin(phi);
    const V cosPhi = P::Cos(phi);

    // The flight, multiplied out term by term as in FollowElectron.
    const V ex = P::Add(P::Add(P::Add(x, P::Mul(P::Mul(vcx, s), cosTheta)),
                               P::Mul(P::Mul(P::Mul(cosA, s), sinTheta), cosPhi)),
                        P::Mul(P::Mul(P::Mul(P::Mul(cy, s), cosB), sinTheta), sinPhi));
    const V ey =
        P::Add(P::Add(y, P::Mul(P::Mul(cy, s), cosTheta)),
               P::Mul(P::Mul(P::Mul(sinTheta, s), sinPhi), P::Sub(P::Mul(cosA, cz), P::Mul(cosB, vcx))));
    const V sSin = P::Mul(s, sinTheta);
    const V ez =
        P::Sub(P::Add(P::Add(z, P::Mul(P::Mul(cz, s), cosTheta)), P::Mul(P::Mul(sSin, cosB), cosPhi)),
               P::Mul(P::Mul(P::Mul(sSin, cy), cosA), sinPhi));
    const auto finite = P::And(P::And(P::Finite(ex), P::Finite(ey)), P::Finite(ez));
    const V row = P::RoundNearest(P::Add(P::Div(ez, viewScale), entryY));
    const auto back = P::Less(row, entryY);
    const auto through = P::Less(bottomY, row);

    // The new direction: from the flight, or the deflected one after a flight too short for a double.
    const V rotatedX = P::Add(P::Add(P::Mul(P::Mul(sinTheta, cosA), cosPhi), P::Mul(cosTheta, vcx)),
                              P::Mul(P::Mul(P::Mul(cosB, cy), sinTheta), sinPhi));
    const V rotatedY = P::Add(P::Mul(P::Mul(sinPhi, sinTheta), P::Sub(P::Mul(cosA, cz), P::Mul(cosB, vcx))),
                              P::Mul(cosTheta, cy));
    const V rotatedZ = P::Sub(P::Add(P::Mul(P::Mul(cosB, sinTheta), cosPhi), P::Mul(cosTheta, cz)),
                              P::Mul(P::Mul(P::Mul(cy, sinTheta), cosA), sinPhi));
    const auto still = P::Equal(s, zero);
    const V newCx = P::Select(still, rotatedX, P::Div(P::Sub(ex, x), s));
    const V newCy = P::Select(still, rotatedY, P::Div(P::Sub(ey, y), s));
    const V newCz = P::Select(still, rotatedZ, P::Div(P::Sub(ez, z), s));

    // EnergyAfterFlight, then the mean free path at the new energy.
    const V dEds = LossPerLength<P>(model, e);
    const V after = P::Sub(e, P::Mul(P::Mul(P::Set(1e-8), s), dEds));
    // Discarded: at or below the discard energy, beyond the double range, or at rest (a flight of at
    // least the mean free path that did not lower the energy).
    const auto atRest = P::AndNot(P::LessEqual(lam, s), P::Less(after, e));
    const auto lost = P::Or(P::Or(P::LessEqual(after, discardEnergy), P::Not(P::Finite(after))), atRest);
    const V newLambda = P::Div(P::Mul(after, startLambda), startEnergy);

    // A flight that left the double range ends the electron as discarded, before any surface test.
    const unsigned busy = lanes->busy;
    const unsigned flew = P::Bits(finite) & busy;
    const unsigned leftBack = flew & P::Bits(back);
    const unsigned leftThrough = flew & ~leftBack & P::Bits(through);
    const unsigned inside = flew & ~leftBack & ~leftThrough;
    unsigned goOn = inside & ~P::Bits(lost);
    unsigned restart = 0;
    for (int lane = 0; lane < kLanes; ++lane) {
      if ((goOn >> lane & 1U) != 0 && events[lane]++ == kMaxScatteringEvents) goOn &= ~(1U << lane);
    }
    const unsigned ended = busy & ~goOn;
    if (ended != 0) {
      alignas(64) double ox[kLanes], oy[kLanes], oz[kLanes], nx[kLanes], ny[kLanes], nz[kLanes], oe[kLanes],
          ne[kLanes], fl[kLanes], dl[kLanes];
      P::Store(ox, x);
      P::Store(oy, y);
      P::Store(oz, z);
      P::Store(nx, ex);
      P::Store(ny, ey);
      P::Store(nz, ez);
      P::Store(oe, e);
      P::Store(ne, after);
      P::Store(fl, s);
      P::Store(dl, dEds);
      for (int lane = 0; lane < kLanes; ++lane) {
        if ((ended >> lane & 1U) == 0) continue;
        const unsigned bit = 1U << lane;
        FastFilmEnd end;
        end.outcome = FilmOutcome::Discarded;
        end.energy = (inside & bit) != 0 ? ne[lane] : oe[lane];
        if (((leftBack | leftThrough) & bit) != 0) {
          end.outcome = (leftBack & bit) != 0 ? FilmOutcome::Backscattered : FilmOutcome::Transmitted;
          end.lastInside = Point3{ox[lane], oy[lane], oz[lane]};
          end.flightEnd = Point3{nx[lane], ny[lane], nz[lane]};
          end.flightLength = fl[lane];
          end.lossPerLength = dl[lane];
        }
        if (record(lane, end) && enter(lane)) restart |= bit;
      }
    }
    // The lanes that go on take the flight; those that start an electron take its entry point.
    const auto fresh = P::FromBits(restart);
    x = P::Select(fresh, zero, ex);
    y = P::Select(fresh, zero, ey);
    z = restart != 0 ? P::Select(fresh, P::Make([&](int lane) { return entryDepth[lane]; }), ez) : ez;
    cx = P::Select(fresh, zero, newCx);
    cy = P::Select(fresh, zero, newCy);
    cz = P::Select(fresh, one, newCz);
    energy = P::Select(fresh, startEnergy, after);
    lambda = P::Select(fresh, startLambda, newLambda);
  }
  return lanes->Zeros();
}

// The exit figures of a group of electrons that left the film (FilmExitLists), from their last flight:
// from p, inside, to e, of length s, begun at energy `energy` with the loss per length dEds (the
// walk's stoppingConstant ln(1.166 E / J) / E at that energy); `through` marks the transmitted ones.
template <class P>
struct ExitFigures {
  typename P::V energy, slope, radiusBin;  // slope: tan of the angle from the beam axis
};

// RadiusBin of ExitRadius, as the tallies have always computed it: the direction (dx, dy, dz) / s, the
// way d to the bottom plane along it, the exit point p + c d and its radius, in that order.
template <class P>
[[gnu::noinline]] typename P::V ExactRadiusBin(typename P::V px, typename P::V py, typename P::V pz,
                                               typename P::V dx, typename P::V dy, typename P::V dz,
                                               typename P::V s, double thickness, double binWidth) {
  using V = typename P::V;
  const V one = P::Set(1.0);
  const V cx = P::Div(dx, s);
  const V cy = P::Div(dy, s);
  const V cz = P::Div(dz, s);
  const V d = P::Div(P::Sub(P::Set(thickness), pz), cz);
  const V xe = P::Add(px, P::Mul(cx, d));
  const V ye = P::Add(py, P::Mul(cy, d));
  const V radius = P::Sqrt(P::Add(P::Mul(xe, xe), P::Mul(ye, ye)));
  // RadiusBin: 1 + the nearest whole number to r / (2 viewScale), held to 1..100 (100 for NaN).
  const V k = P::Add(one, P::RoundNearest(P::Div(radius, P::Set(binWidth))));
  return P::Select(P::LessEqual(k, P::Set(100.0)), P::Select(P::Less(k, one), one, k), P::Set(100.0));
}

template <class P>
EMC_FAST_INLINE typename P::V Abs(typename P::V a) {
  return P::Max(a, P::Neg(a));
}

template <class P>
EMC_FAST_INLINE ExitFigures<P> ExitFiguresOf(const FilmModel& model, double thickness, typename P::V px,
                                             typename P::V py, typename P::V pz, typename P::V ex,
                                             typename P::V ey, typename P::V ez, typename P::V s,
                                             typename P::V e, typename P::V dEds, typename P::Mask through) {
  using V = typename P::V;
  const V zero = P::Zero();
  const V one = P::Set(1.0);
  const V t = P::Set(thickness);
  const V dx = P::Sub(ex, px);
  const V dy = P::Sub(ey, py);
  const V dz = P::Sub(ez, pz);
  // Where the last flight crosses the surface it leaves by, a fraction of it (0 where undefined).
  const V plane = P::Select(through, t, zero);
  const V f = P::Div(P::Sub(plane, pz), dz);
  const V crossing = P::Select(P::Finite(f), f, zero);
  const V clamped =
      P::Select(P::Less(crossing, zero), zero, P::Select(P::Less(one, crossing), one, crossing));
  const V inside = P::Mul(clamped, s);
  const V energy = P::Sub(e, P::Mul(P::Mul(P::Set(1e-8), inside), dEds));

  const V slope = P::Div(P::Sqrt(P::Add(P::Mul(dx, dx), P::Mul(dy, dy))), dz);

  // The radius bin of a transmitted electron, first from the exit point p + (dx, dy) f (f is then
  // (t - pz) / dz): two divisions and a multiplication fewer than ExactRadiusBin, whose quotient
  // r / w it is within a few units in the last place of the magnitudes summed. Its nearest whole
  // number is ExactRadiusBin's wherever the quotient lies further than that from a half (margin: 2^6
  // times the bound of the rounding errors of both, and an absolute 2^-900 for subnormal parts), and
  // where the flight's numbers are well inside the double range (no quotient of either over- or
  // underflows). Elsewhere, ExactRadiusBin itself, for the whole group: about once in 10^12.
  const double binWidth = 2 * model.viewScale;
  const V perWidth = P::Set(1 / binWidth);
  const V tx = P::Mul(dx, f);
  const V ty = P::Mul(dy, f);
  const V xa = P::Add(px, tx);
  const V ya = P::Add(py, ty);
  const V ra = P::Sqrt(P::Add(P::Mul(xa, xa), P::Mul(ya, ya)));
  const V q = P::Mul(ra, perWidth);
  const V magnitude =
      P::Add(P::Add(P::Add(P::Add(P::Add(Abs<P>(px), Abs<P>(tx)), Abs<P>(py)), Abs<P>(ty)), ra), s);
  const V margin = P::Add(P::Mul(P::Mul(P::Set(0x1p-47), magnitude), perWidth), P::Set(0x1p-900));
  const V fromWhole = Abs<P>(P::Sub(q, P::RoundNearest(q)));
  const auto certain = P::And(
      P::And(P::Less(fromWhole, P::Sub(P::Set(0.5), margin)), P::Less(P::Mul(s, P::Set(0x1p-500)), dz)),
      P::Less(P::Add(magnitude, Abs<P>(P::Sub(t, pz))), P::Set(0x1p500)));
  const V k = P::Add(one, P::RoundNearest(q));
  V bin = P::Select(P::LessEqual(k, P::Set(100.0)), P::Select(P::Less(k, one), one, k), P::Set(100.0));
  if (P::Bits(P::AndNot(through, certain)) != 0) [[unlikely]]
    bin = ExactRadiusBin<P>(px, py, pz, dx, dy, dz, s, thickness, binWidth);
  return {energy, slope, bin};
}

template <class P>
void FilmExits(const FilmModel& model, const RunConditions& conditions, std::span<const FastFilmEnd> ends,
               FilmExitLists& lists) {
  using V = typename P::V;
  constexpr int kLanes = P::kLanes;
  const V transmittedCode = P::Set(static_cast<double>(FilmOutcome::Transmitted));
  const V backscatteredCode = P::Set(static_cast<double>(FilmOutcome::Backscattered));
  const V discardedCode = P::Set(static_cast<double>(FilmOutcome::Discarded));
  std::size_t transmitted = 0;
  std::size_t backscattered = 0;
  std::size_t discarded = 0;
  std::array<FastFilmEnd, kLanes> tail{};  // the last, partly filled group, filled up with stopped ends
  for (std::size_t first = 0; first < ends.size(); first += kLanes) {
    const FastFilmEnd* group = &ends[first];
    if (first + kLanes > ends.size()) {
      tail.fill(FastFilmEnd{});
      std::copy(ends.begin() + static_cast<std::ptrdiff_t>(first), ends.end(), tail.begin());
      group = tail.data();
    }
    auto end = [group](int lane) -> const FastFilmEnd& { return group[lane]; };
    const V outcome = P::Make([&](int lane) { return static_cast<double>(end(lane).outcome); });
    const auto through = P::Equal(outcome, transmittedCode);
    const auto back = P::Equal(outcome, backscatteredCode);
    const ExitFigures<P> x = ExitFiguresOf<P>(
        model, conditions.thickness, P::Make([&](int lane) { return end(lane).lastInside.x; }),
        P::Make([&](int lane) { return end(lane).lastInside.y; }),
        P::Make([&](int lane) { return end(lane).lastInside.z; }),
        P::Make([&](int lane) { return end(lane).flightEnd.x; }),
        P::Make([&](int lane) { return end(lane).flightEnd.y; }),
        P::Make([&](int lane) { return end(lane).flightEnd.z; }),
        P::Make([&](int lane) { return end(lane).flightLength; }),
        P::Make([&](int lane) { return end(lane).energy; }),
        P::Make([&](int lane) { return end(lane).lossPerLength; }), through);
    P::StoreCompressed(&lists.transmittedEnergy[transmitted], through, x.energy);
    P::StoreCompressed(&lists.transmittedAngle[transmitted], through, x.slope);
    P::StoreCompressed(&lists.transmittedRadiusBin[transmitted], through, x.radiusBin);
    P::StoreCompressed(&lists.backscatteredEnergy[backscattered], back, x.energy);
    transmitted += static_cast<std::size_t>(std::popcount(P::Bits(through)));
    backscattered += static_cast<std::size_t>(std::popcount(P::Bits(back)));
    discarded += static_cast<std::size_t>(std::popcount(P::Bits(P::Equal(outcome, discardedCode))));
  }
  // The angles from their slopes, whole vectors at a time (the lanes beyond the list lie in its room):
  // apart from the loop above, whose vectors then need not be saved around the function's call.
  for (std::size_t i = 0; i < transmitted; i += kLanes) {
    double* angles = &lists.transmittedAngle[i];
    P::StoreUnaligned(angles, P::Mul(P::Atan(P::LoadUnaligned(angles)), P::Set(180 / std::numbers::pi)));
  }
  lists.transmitted = transmitted;
  lists.backscattered = backscattered;
  lists.discarded = discarded;
}

}  // namespace
}  // namespace emc::models
