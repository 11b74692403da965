// Building blocks of the fast chunk kernels.
//
// Encryption runs three rounds of an ascending pass E1 and a descending pass
// E2. E2 is E1 applied to the reversed chunk, so the kernels only implement
// E1 and run it six times, reversing the chunk in between (and once more at
// the end):
//
//   encrypt: E1, then 5 x (reverse, E1), then reverse
//
// E1 first replaces each byte by x[i] = b[i] ^ b[i+1] (x[n-1] = b[n-1]);
// what is left is a chain through the key table with a one-byte state:
//   s[-1] = 0,  s[i] = x[i] ^ K[s[i-1]].
// A kernel may fuse the reversal with the next pass's x step.
//
// Decryption needs no reversal: D1 is t[i] = b[i] ^ K[b[i+1]] (t[n-1] =
// b[n-1] ^ K[0]) followed by a prefix XOR, D2 the mirror image (lookups of the
// byte before, a suffix XOR). Both run wide without any trick.
//
// The chain is latency-bound when run byte after byte. Runs of it started
// from different states over the same (non-degenerate) data meet within a
// few hundred bytes and agree from then on, so a long chain is cut into
// segments that run side by side in lanes, each from a guessed state after a
// warm-up over the end of the segment before it. The segments are then
// checked in order and repaired from the true state up to the point where the
// repaired run meets the guessed one, so a wrong guess costs time, never a
// wrong byte. Where runs never meet (long runs of one byte value or of a
// short pattern) the repair computes the true chain from the run's period
// instead of byte by byte (SkipPeriodicRun).
//
// Each kernel's file includes this header and is compiled with its own
// instruction-set flags, so everything here has internal linkage: a kernel
// must never call another kernel's copy of these functions.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "kernels.h"
#include "tarnwick_format.h"

namespace tarnwick::kernels {
namespace {

// x[i] = b[i] ^ b[i+1] in place; the last byte stays.
inline void XorWithNext(std::uint8_t* b, std::size_t n) {
  for (std::size_t i = 0; i + 1 < n; ++i) b[i] ^= b[i + 1];
}

// The chain, one byte after the other, over [from, to) from state s. Returns
// the last state.
inline std::uint8_t RunChain(const std::uint8_t* K, std::uint8_t* b, std::size_t from, std::size_t to,
                             std::uint8_t s) {
  for (std::size_t i = from; i < to; ++i) b[i] = s = b[i] ^ K[s];
  return s;
}

// b[begin, end) holds the chain run from the state `guess` at begin - 1;
// `truth` is the real state there. Recomputes from the truth until the two
// runs meet. The inputs come back from the guessed run itself:
// x[i] = g[i] ^ K[g[i-1]]. Returns where it stopped, with both states as they
// are there (equal if the runs met), so a repair can go on in the next piece.
inline std::size_t Repair(const std::uint8_t* K, std::uint8_t* b, std::size_t begin, std::size_t end,
                          std::uint8_t& truth, std::uint8_t& guess) {
  std::size_t i = begin;
  for (; i < end && truth != guess; ++i) {
    const std::uint8_t g = b[i];
    truth = g ^ K[guess] ^ K[truth];
    guess = g;
    b[i] = truth;
  }
  return i;
}

// Whether a lane started `warmup` bytes late from state 0 ever meets the true
// chain, looking up to `horizon` bytes further. On data that looks random two
// runs meet after about 256 bytes (a miss within 8 warm-ups of 256 bytes has
// odds of about e^-8); on constant or short-period data they often never do,
// and lanes would then only add work to a sequential run. The chain's input
// is x[i] = c[i] ^ c[i+1], from the warmup + horizon + 1 bytes at c. Reads
// only.
inline bool GuessesMeet(const std::uint8_t* K, const std::uint8_t* c, std::size_t warmup, std::size_t horizon) {
  std::uint8_t s = 0;
  for (std::size_t i = 0; i < warmup; ++i) s = c[i] ^ c[i + 1] ^ K[s];
  std::uint8_t g = 0;
  for (std::size_t i = warmup; i < warmup + horizon; ++i) {
    const std::uint8_t x = c[i] ^ c[i + 1];
    s = x ^ K[s];
    g = x ^ K[g];
    if (s == g) return true;
  }
  return false;
}

// Runs of the chain's input that repeat with a short period: a run of one
// byte value in the chunk gives x = 0, a repeated pattern gives x of the same
// period. Over such a run each period is one fixed map of the 256 states, so
// chains started from different states fall into that map's cycles and never
// meet, and a lane that starts inside the run never repairs itself. But the
// true chain over the run is just as simple: after at most 256 periods its
// state at a period's start repeats, and from then on its output repeats and
// can be copied.
inline constexpr std::size_t kMaxPeriod = 256;
inline constexpr std::size_t kPeriodWindow = 2 * kMaxPeriod;  // x looked at behind a position
inline constexpr std::size_t kRepairStretch = 256;           // byte-by-byte repair between looks

// Copies the first `period` bytes at b[from] over and over up to b[to], by
// doubling blocks (no block overlaps its source).
inline void RepeatForward(std::uint8_t* b, std::size_t from, std::size_t period, std::size_t to) {
  for (std::size_t at = from + period; at < to;) {
    const std::size_t count = std::min(at - from, to - at);
    std::memcpy(b + at, b + from, count);
    at += count;
  }
}

// The chain from state s over b[from, to), whose input is `pattern` (p
// bytes) over and over: period by period until a period starts in a state
// seen before; from there on the output repeats and is copied. Returns the
// last state.
inline std::uint8_t PeriodicChain(const std::uint8_t* K, std::uint8_t* b, std::size_t from, std::size_t to,
                                  const std::uint8_t* pattern, std::size_t p, std::uint8_t s) {
  std::uint16_t seen[256];
  std::fill(seen, seen + 256, std::uint16_t{0xFFFF});
  std::size_t at = from;
  for (std::uint16_t m = 0; at < to; ++m) {
    if (seen[s] != 0xFFFF) {
      const std::size_t cycle_start = from + std::size_t{seen[s]} * p;
      RepeatForward(b, cycle_start, at - cycle_start, to);
      break;
    }
    seen[s] = m;
    const std::size_t stop = std::min(to, at + p);
    for (std::size_t phase = 0; at < stop; ++at, ++phase) b[at] = s = pattern[phase] ^ K[s];
  }
  return b[to - 1];
}

// The first i in [from, to) where b[i] != b[i - p], or `to`.
inline std::size_t PeriodEnd(const std::uint8_t* b, std::size_t from, std::size_t to, std::size_t p) {
  constexpr std::size_t kStep = 512;
  while (from + kStep <= to && std::memcmp(b + from, b + from - p, kStep) == 0) from += kStep;
  while (from < to && b[from] == b[from - p]) ++from;
  return from;
}

inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The first p up to kMaxPeriod where x[0, 8) comes again, or 0. A block
// that repeats with a short period repeats with this one as a rule: only a
// pattern that holds the same eight bytes twice could fool it, and that
// costs time, not correctness. Most blocks of data that is not periodic
// stop at the search.
inline std::size_t HeadRepeatsAt(const std::uint8_t* x) {
  const std::uint64_t head = Load64(x);
  const std::uint8_t* end = x + kMaxPeriod + 1;
  for (const std::uint8_t* at = x + 1; at < end; ++at) {
    at = static_cast<const std::uint8_t*>(std::memchr(at, x[0], static_cast<std::size_t>(end - at)));
    if (!at) return 0;
    if (Load64(at) == head) return static_cast<std::size_t>(at - x);
  }
  return 0;
}

// A period, up to kMaxPeriod, with which the chain's input repeats over the
// kPeriodWindow positions before i (the one HeadRepeatsAt offers), or 0.
// b[0, i) must hold a chain's states (the input comes back as
// x[k] = b[k] ^ K[b[k-1]]).
inline std::size_t FindPeriod(const std::uint8_t* K, const std::uint8_t* b, std::size_t i) {
  if (i <= kPeriodWindow) return 0;
  std::uint8_t x[kPeriodWindow];
  for (std::size_t k = 0; k < kPeriodWindow; ++k) {
    const std::size_t at = i - kPeriodWindow + k;
    x[k] = b[at] ^ K[b[at - 1]];
  }
  const std::size_t p = HeadRepeatsAt(x);
  return p && std::memcmp(x, x + p, kPeriodWindow - p) == 0 ? p : 0;
}

// At position i of a repair (b[0, i) true states, truth = b[i - 1]; b[i, end)
// the guessed run, guess = its state at i - 1), where the input behind i
// repeats with period p (FindPeriod): writes the true chain over as much of
// [i, end) as keeps that period, leaves truth and guess as they are at the
// run's end and returns that end.
inline std::size_t SkipPeriodicRun(const std::uint8_t* K, std::uint8_t* b, std::size_t i, std::size_t end,
                                   std::size_t p, std::uint8_t& truth, std::uint8_t& guess) {
  // The input over one period, from the true states behind i.
  std::uint8_t pattern[kMaxPeriod];  // x at i, i+1, ... (mod p)
  for (std::size_t k = 0; k < p; ++k) pattern[k] = b[i - p + k] ^ K[b[i - p + k - 1]];
  // How far ahead the period holds, from the guessed run's own inputs
  // (x[k] = g[k] ^ K[g[k-1]]), checked period by period until the guessed
  // run starts a period in a state it had before: from there the guessed run
  // itself repeats, every Q bytes, for as long as the input keeps its period,
  // and the first byte where it does not is where the run ends.
  std::uint16_t seen[256];
  std::fill(seen, seen + 256, std::uint16_t{0xFFFF});
  std::size_t e = i, repeat = 0;
  std::uint8_t before = guess;
  for (std::uint16_t m = 0; e < end && !repeat; ++m) {
    if (seen[before] != 0xFFFF) {
      repeat = std::size_t(m - seen[before]) * p;
      break;
    }
    seen[before] = m;
    const std::size_t stop = std::min(end, e + p);
    for (std::size_t phase = 0; e < stop && (b[e] ^ K[before]) == pattern[phase]; ++e, ++phase) before = b[e];
    if (e < stop) break;
  }
  if (repeat) {
    e = PeriodEnd(b, e, end, repeat);
    before = b[e - 1];
  }
  if (e == i) return i;
  truth = PeriodicChain(K, b, i, e, pattern, p, truth);
  guess = before;
  return e;
}

// Repair (above) that does not crawl through periodic runs: after each
// stretch of byte-by-byte repair that did not meet, it looks for a period
// behind and skips the run. b[0, begin) must hold true states.
inline std::size_t RepairSegment(const std::uint8_t* K, std::uint8_t* b, std::size_t begin, std::size_t end,
                                 std::uint8_t& truth, std::uint8_t& guess) {
  std::size_t i = begin;
  while (true) {
    i = Repair(K, b, i, std::min(end, i + kRepairStretch), truth, guess);
    if (i == end || truth == guess) return i;
    if (const std::size_t p = FindPeriod(K, b, i)) i = SkipPeriodicRun(K, b, i, end, p, truth, guess);
  }
}

// A chain over b[0, n) (already turned into x) from state s, returning the
// last state.
using ChainFunction = std::uint8_t (*)(const std::uint8_t* K, std::uint8_t* b, std::size_t n, std::uint8_t s);

// The chain over b[0, n) from state s, using the lane engine Lanes when the
// piece is long enough, else `smaller` (another engine, or the sequential
// chain). Returns the last state.
//
// Lanes::Run(K, b, L, warm) runs kLanes segments side by side: lane j reads
// x from b + j*L for kWarmup + L bytes, starting from state 0, writes its
// states after the first kWarmup bytes and leaves in warm[j] its state after
// the warm-up. Lane 0 thus covers the chunk's first bytes from the true state
// and the last lane ends kWarmup + kLanes*L bytes in. Reads of a lane's
// warm-up always come before the lane below it writes there, as L >= 2 * kWarmup.
template <class Lanes, ChainFunction smaller>
std::uint8_t LanesChain(const std::uint8_t* K, std::uint8_t* b, std::size_t n, std::uint8_t s) {
  constexpr std::size_t M = Lanes::kLanes, W = Lanes::kWarmup, A = Lanes::kAlign;
  const std::size_t L = n > W ? (n - W) / M / A * A : 0;
  if (L < 2 * W) return smaller(K, b, n, s);
  std::uint8_t warm[M];
  Lanes::Run(K, b, L, warm);
  s = RunChain(K, b, 0, W, s);
  for (std::size_t j = 0; j < M; ++j) {
    const std::size_t begin = W + j * L;
    RepairSegment(K, b, begin, begin + L, s, warm[j]);
    s = b[begin + L - 1];
  }
  return RunChain(K, b, W + M * L, n, s);
}

// Periodic runs of a pass's input, found before the chain runs so that no
// lane is spent on them. A run of one byte value in the chunk gives the first
// pass such a run, and a pass's output over a periodic run is periodic again
// (with the input's period times the length of a cycle of states, which
// stays short over the chunk's six passes in practice). Runs are looked for
// at blocks of kRunBlock bytes, so every run of twice that length is found;
// each is then stretched to its full length. Shorter runs are left to the
// repairs.
inline constexpr std::size_t kRunBlock = 8192;

struct PeriodicRun {
  std::size_t begin, end, period;  // x over [begin, end) repeats its first `period` bytes
};

// The first periodic run in x[from, n) that covers a whole block, with the
// period HeadRepeatsAt offers at the block's start.
inline bool FindRun(const std::uint8_t* x, std::size_t from, std::size_t n, PeriodicRun& run) {
  for (std::size_t a = from; a + kRunBlock <= n; a += kRunBlock) {
    const std::size_t p = HeadRepeatsAt(x + a);
    if (p == 0 || PeriodEnd(x, a + p, a + kRunBlock, p) < a + kRunBlock) continue;
    std::size_t begin = a;
    while (begin > from && x[begin - 1] == x[begin - 1 + p]) --begin;
    run = {begin, PeriodEnd(x, a + kRunBlock, n, p), p};
    return true;
  }
  return false;
}

// One pass's chain over b[0, n) from state 0: the periodic runs from their
// cycles (PeriodicChain), everything between them by `chain`.
template <ChainFunction chain>
void PassChain(const std::uint8_t* K, std::uint8_t* b, std::size_t n) {
  std::uint8_t s = 0;
  std::size_t done = 0;
  for (PeriodicRun run; FindRun(b, done, n, run); done = run.end) {
    if (run.begin > done) s = chain(K, b + done, run.begin - done, s);
    std::uint8_t pattern[kMaxPeriod];
    std::memcpy(pattern, b + run.begin, run.period);
    s = PeriodicChain(K, b, run.begin, run.end, pattern, run.period, s);
  }
  if (done < n) chain(K, b + done, n - done, s);
}

// A whole chunk in the lane layout of the vector kernels that keep it
// transposed for all six passes: W segments of L bytes, one per lane, vector k
// (byte k of every segment) stored at W * k. The kernels derive from this for
// the parts that do not depend on their instruction set.
template <std::size_t W>
class LaneLayout {
 protected:
  LaneLayout(const std::uint8_t* K, std::uint8_t* b, std::size_t n) : K_(K), b_(b), L_(n / W) {}

  std::uint8_t* At(std::size_t k) const { return b_ + W * k; }

  static constexpr std::size_t kWarmup = 768, kProbe = 8192;

  // Whether the chunk runs in natural order rather than in the layout: when
  // it holds long runs (8 KiB or more of one byte value or of a short
  // pattern) in 4 or more of 32 places looked at, as repairing a run in the
  // layout moves it a byte per vector, out and back, where natural order
  // runs it at next to no cost (PassChain); and when guessed runs do not
  // meet at its start. Chunks with shorter runs (the zeros between a disk
  // image's files, the spaces that pad lines) stay in the layout, where all
  // lanes are repaired at once (RepairLanes).
  bool InNaturalOrder() const {
    constexpr std::size_t kLong = 8192;
    return RunsAt(kLong) || !Meets(b_);
  }

  // Whether 4 or more of 32 places looked at in natural order start a run
  // of `length` bytes or more (256 at least) that repeats with a period of
  // up to 64.
  bool RunsAt(std::size_t length) const {
    constexpr std::size_t kPlaces = 32, kLook = 256, kPeriod = 64;
    constexpr int kEnough = 4;
    const std::size_t n = W * L_;
    int runs = 0;
    for (std::size_t q = 0; q < kPlaces && runs < kEnough; ++q) {
      const std::size_t at = q * (n - kLook) / (kPlaces - 1), end = std::min(n, at + std::max(length, kLook));
      const std::uint8_t* w = b_ + at;
      for (std::size_t p = 1; p <= kPeriod; ++p) {
        if (w[0] == w[p] && std::memcmp(w, w + p, kLook - p) == 0) {
          runs += PeriodEnd(b_, at + kLook, end, p) == end;
          break;
        }
      }
    }
    return runs >= kEnough;
  }

  // Whether guessed runs meet (see GuessesMeet) within `horizon` bytes over
  // the chain's input from the kWarmup + horizon + 1 bytes at c, in chain
  // order. The first pass's first lane is the chunk's start in natural
  // order, so data that fails there can skip the layout altogether.
  bool Meets(const std::uint8_t* c, std::size_t horizon = kProbe) const {
    return GuessesMeet(K_, c, kWarmup, horizon);
  }

  // Meets, over lane j in chain order (k maps a step to its vector). Most
  // data meets within a few hundred bytes, so the lane is copied out in two
  // goes, the second only when the first did not meet.
  template <class StepToVector>
  bool LaneMeets(std::size_t j, StepToVector k) const {
    constexpr std::size_t kShort = kProbe / 16, kFirst = kWarmup + kShort + 1;
    const std::size_t horizon = std::min(kProbe, L_ - kWarmup - 1);
    std::uint8_t run[kWarmup + kProbe + 1];
    CopyOut(j, k, 0, kFirst, run);
    if (Meets(run, kShort)) return true;
    CopyOut(j, k, kFirst, kWarmup + horizon + 1 - kFirst, run + kFirst);
    return Meets(run, horizon);
  }

  // After a pass's lanes ran (each half of every lane from a guessed state),
  // the lanes that did not start from the true state are repaired: first all
  // lanes at once, each half from the state the lanes left before it (true
  // wherever the half before met the true chain), which a vector engine Ops
  // runs a step for every lane at a time; then the few that do not meet soon
  // one by one (RepairHalfLane); and last, in chain order, any half whose
  // entry state changed through the repair of the half before it. ta and tb
  // are the entry states of the first and second halves, ga and gb the
  // guessed states the lanes started from. kUp: the pass runs up the lanes.
  template <bool kUp, class Ops, class StepToVector>
  void RepairLanes(const Ops& ops, StepToVector k, typename Ops::Vec ta, typename Ops::Vec ga,
                   typename Ops::Vec tb, typename Ops::Vec gb) const {
    const std::size_t H = L_ / 2;
    alignas(64) std::uint8_t state[6][W];  // entry a and b, truth a and b, guess a and b
    ops.Store(state[0], ta);
    ops.Store(state[1], tb);
    const std::size_t t = RepairTogether(ops, k, ta, ga, tb, gb);
    ops.Store(state[2], ta);
    ops.Store(state[3], tb);
    ops.Store(state[4], ga);
    ops.Store(state[5], gb);
    auto repair = [&](std::size_t j, std::size_t from, std::size_t to, std::uint8_t truth, std::uint8_t guess) {
      if (truth != guess) RepairHalfLane(j, k, from, to, truth, guess);
    };
    for (std::size_t j = 0; j < W; ++j) {
      repair(j, t, H, state[2][j], state[4][j]);
      repair(j, H + t, L_, state[3][j], state[5][j]);
    }
    for (std::size_t i = 0; i < W; ++i) {
      const std::size_t j = kUp ? i : W - 1 - i;
      if (i > 0) repair(j, 0, H, At(k(L_ - 1))[kUp ? j - 1 : j + 1], state[0][j]);
      repair(j, H, L_, At(k(H - 1))[j], state[1][j]);
    }
  }

  // Both halves of every lane run again from the states ta and tb, a step
  // for all lanes at a time, over the chains the lanes left (whose states
  // before step 0 were ga and gb): x at step t comes back as
  // g[t] ^ K[g[t-1]]. Stops where every lane has met its guessed run, or
  // where so few have not that they are left to RepairHalfLane. Returns that
  // step, with the states as they are before it.
  // Ops::kFewLanes: how many lanes apart are better repaired one by one
  // than by a step of all lanes (four table lookups of whole vectors).
  template <class Ops, class StepToVector>
  std::size_t RepairTogether(const Ops& ops, StepToVector k, typename Ops::Vec& ta, typename Ops::Vec& ga,
                             typename Ops::Vec& tb, typename Ops::Vec& gb) const {
    using Vec = typename Ops::Vec;
    constexpr std::size_t kCheck = 256;
    const std::size_t H = L_ / 2;
    for (std::size_t t = 0; t < H; ++t) {
      const std::uint64_t apart_a = ops.Apart(ta, ga), apart_b = ops.Apart(tb, gb);
      if ((apart_a | apart_b) == 0) return t;
      if (t % kCheck == 0 && std::popcount(apart_a) + std::popcount(apart_b) <= Ops::kFewLanes) return t;
      const Vec xa = ops.Load(At(k(t))), xb = ops.Load(At(k(H + t)));
      const Vec in[4] = {ga, ta, gb, tb};
      Vec out[4];
      ops.Lookup4(in, out);
      ta = ops.Xor3(xa, out[0], out[1]);
      tb = ops.Xor3(xb, out[2], out[3]);
      ga = xa;
      gb = xb;
      ops.Store(At(k(t)), ta);
      ops.Store(At(k(H + t)), tb);
    }
    return H;
  }

  // Repairs lane j over steps [from, to) (at most half a lane), as
  // RepairSegment does, copying the lane out only as far as it needs; k maps
  // a step in chain order to its vector.
  template <class StepToVector>
  [[gnu::noinline]] void RepairHalfLane(std::size_t j, StepToVector k, std::size_t from, std::size_t to,
                                        std::uint8_t truth, std::uint8_t guess) const {
    std::uint8_t run[ChunkSize / (2 * W)];
    const std::size_t total = to - from;
    std::size_t done = 0, have = 0;
    auto fetch = [&](std::size_t upto) {
      if (upto > have) CopyOut(j, k, from + have, upto - have, run + have);
      have = std::max(have, upto);
    };
    while (true) {
      fetch(std::min(total, done + kRepairStretch));
      done = Repair(K_, run, done, have, truth, guess);
      if (done == total || truth == guess) break;
      // A run may be short: the lane is taken in by doubling stretches.
      if (const std::size_t p = FindPeriod(K_, run, done)) {
        for (std::size_t reach = 2 * kRepairStretch;; reach *= 2) {
          fetch(std::min(total, done + reach));
          done = SkipPeriodicRun(K_, run, done, have, p, truth, guess);
          if (done < have || have == total) break;
        }
      }
    }
    CopyIn(j, k, from, done, run);
  }

  // Lane j's bytes at steps t .. t+count-1, out to a run and back.
  template <class StepToVector>
  void CopyOut(std::size_t j, StepToVector k, std::size_t t, std::size_t count, std::uint8_t* out) const {
    for (std::size_t i = 0; i < count; ++i) out[i] = At(k(t + i))[j];
  }
  template <class StepToVector>
  void CopyIn(std::size_t j, StepToVector k, std::size_t t, std::size_t count, const std::uint8_t* in) const {
    for (std::size_t i = 0; i < count; ++i) At(k(t + i))[j] = in[i];
  }

  // Natural order to piece order, where block c (W * W bytes) holds piece c
  // (W bytes) of every segment, and back: the rows x cols matrix of pieces
  // (a row per segment) transposed. Where cols is a multiple of W, as in a
  // whole chunk, that is done in two steps that each keep to nearby memory:
  // with c = q*W + s, the piece (r, q, s) first moves as part of a unit of W
  // pieces to (q, r, s), then inside each square of W x W pieces to (q, s, r).
  // The squares' swaps go down columns W * W bytes apart: at 64 lanes those
  // fall into few cache sets and cost more than they save, so the two steps
  // are kept to narrower layouts. Into the layout: ToPieceOrder, then each
  // block transposed; back in reverse order.
  void ToPieceOrder() const {
    const std::size_t cols = L_ / W;
    if (!InSquares()) return MovePieces<W>(W, cols);
    MovePieces<W * W>(W, cols / W);
    SwapSquares();
  }
  void FromPieceOrder() const {
    const std::size_t cols = L_ / W;
    if (!InSquares()) return MovePieces<W>(cols, W);
    SwapSquares();
    MovePieces<W * W>(cols / W, W);
  }
  bool InSquares() const { return W <= 32 && (L_ / W) % W == 0; }

  // Each square of W x W pieces transposed, by swapping pairs.
  void SwapSquares() const {
    for (std::uint8_t* square = b_; square < b_ + W * L_; square += W * W * W) {
      for (std::size_t r = 0; r < W; ++r) {
        for (std::size_t s = r + 1; s < W; ++s) {
          std::uint8_t* a = square + (r * W + s) * W;
          std::uint8_t* c = square + (s * W + r) * W;
          std::uint8_t t[W];
          std::memcpy(t, a, W);
          std::memcpy(a, c, W);
          std::memcpy(c, t, W);
        }
      }
    }
  }

  // Transposes the rows x cols matrix of units of kUnit bytes in place by
  // following the permutation's cycles: the unit at i = r*cols + c goes to
  // c*rows + r, the first and last units staying. Each cycle is walked
  // backwards, moving into the hole the unit that belongs there, so every
  // unit is copied once. Where rows and cols are powers of two the walk's
  // index is a rotation of bits; otherwise the division by rows is a
  // multiply by its rounded-up reciprocal, exact while i * rows < 2^32 (here
  // at most 2^15 * 2^15).
  template <std::size_t kUnit>
  void MovePieces(std::size_t rows, std::size_t cols) const {
    if (std::has_single_bit(rows) && std::has_single_bit(cols)) {
      const int row_bits = std::countr_zero(rows), col_bits = std::countr_zero(cols);
      const std::uint32_t row_mask = static_cast<std::uint32_t>(rows - 1);
      WalkCycles<kUnit>(rows * cols, [=](std::uint32_t h) { return (h & row_mask) << col_bits | h >> row_bits; });
    } else {
      const std::uint64_t reciprocal = ((std::uint64_t{1} << 32) + rows - 1) / rows;
      WalkCycles<kUnit>(rows * cols, [=](std::uint32_t h) {
        const std::uint64_t c = (h * reciprocal) >> 32;
        return static_cast<std::uint32_t>((h - c * rows) * cols + c);
      });
    }
  }

  // The permutation of `count` units where the unit at source(h) moves to h
  // (source(h), for h = c*rows + r, being r*cols + c). The set of filled
  // units is kept in words of the machine's width: in a 32-bit build a
  // 64-bit shift by a variable is several instructions, and 64-bit words made
  // this walk a third of decrypting a chunk.
  template <std::size_t kUnit, class Source>
  void WalkCycles(std::size_t count, Source source) const {
    const std::uint32_t last = static_cast<std::uint32_t>(count - 1);
    constexpr std::uint32_t kBits = std::numeric_limits<std::size_t>::digits;
    std::size_t filled[ChunkSize / W / kBits] = {};
    auto piece = [&](std::uint32_t i) { return b_ + kUnit * std::size_t{i}; };
    auto fill = [&](std::uint32_t h, const std::uint8_t* from) {
      std::memcpy(piece(h), from, kUnit);
      filled[h / kBits] |= std::size_t{1} << (h % kBits);
    };
    for (std::uint32_t start = 1; start < last; ++start) {
      if (filled[start / kBits] >> (start % kBits) & 1) continue;
      std::uint8_t saved[kUnit];
      std::memcpy(saved, piece(start), kUnit);
      std::uint32_t hole = start;
      for (std::uint32_t from = source(hole); from != start; hole = from, from = source(from)) fill(hole, piece(from));
      fill(hole, saved);
    }
  }



  const std::uint8_t* K_;
  std::uint8_t* b_;
  std::size_t L_;
};

inline std::uint8_t SequentialChain(const std::uint8_t* K, std::uint8_t* b, std::size_t n, std::uint8_t s) {
  return RunChain(K, b, 0, n, s);
}

// Eight lanes in plain code: eight independent chains keep the load unit busy
// where one chain waits on each lookup.
struct ScalarLanes {
  static constexpr std::size_t kLanes = 8, kWarmup = 256, kAlign = 1;
  static void Run(const std::uint8_t* K, std::uint8_t* b, std::size_t L, std::uint8_t* warm) {
    std::uint8_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0, s7 = 0;
    std::uint8_t *p0 = b, *p1 = b + L, *p2 = b + 2 * L, *p3 = b + 3 * L, *p4 = b + 4 * L, *p5 = b + 5 * L,
                 *p6 = b + 6 * L, *p7 = b + 7 * L;
    for (std::size_t k = 0; k < kWarmup; ++k) {
      s0 = p0[k] ^ K[s0], s1 = p1[k] ^ K[s1], s2 = p2[k] ^ K[s2], s3 = p3[k] ^ K[s3];
      s4 = p4[k] ^ K[s4], s5 = p5[k] ^ K[s5], s6 = p6[k] ^ K[s6], s7 = p7[k] ^ K[s7];
    }
    warm[0] = s0, warm[1] = s1, warm[2] = s2, warm[3] = s3, warm[4] = s4, warm[5] = s5, warm[6] = s6, warm[7] = s7;
    for (std::size_t k = kWarmup; k < kWarmup + L; ++k) {
      p0[k] = s0 = p0[k] ^ K[s0], p1[k] = s1 = p1[k] ^ K[s1], p2[k] = s2 = p2[k] ^ K[s2];
      p3[k] = s3 = p3[k] ^ K[s3], p4[k] = s4 = p4[k] ^ K[s4], p5[k] = s5 = p5[k] ^ K[s5];
      p6[k] = s6 = p6[k] ^ K[s6], p7[k] = s7 = p7[k] ^ K[s7];
    }
  }
};

inline std::uint8_t ScalarChain(const std::uint8_t* K, std::uint8_t* b, std::size_t n, std::uint8_t s) {
  return LanesChain<ScalarLanes, SequentialChain>(K, b, n, s);
}

// D1 byte by byte from position i on, d being the new value of byte i - 1.
inline void ScanTail(const std::uint8_t* K, std::uint8_t* b, std::size_t i, std::size_t n, std::uint8_t d) {
  for (; i + 1 < n; ++i) b[i] = d = b[i] ^ K[b[i + 1]] ^ d;
  b[n - 1] = d ^ b[n - 1] ^ K[0];
}

// D2 byte by byte on b[0, end), d being the new value of byte `end`.
inline void ScanBackHead(const std::uint8_t* K, std::uint8_t* b, std::size_t end, std::uint8_t d) {
  for (std::size_t i = end; i-- > 1;) b[i] = d = b[i] ^ K[b[i - 1]] ^ d;
  b[0] ^= d ^ K[0];
}

inline constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;

// Eight lookups into one little-endian word: K[e[0]] in its lowest byte.
inline std::uint64_t Lookup8(const std::uint8_t* K, const std::uint8_t* e) {
  return std::uint64_t{K[e[0]]} | std::uint64_t{K[e[1]]} << 8 | std::uint64_t{K[e[2]]} << 16 |
         std::uint64_t{K[e[3]]} << 24 | std::uint64_t{K[e[4]]} << 32 | std::uint64_t{K[e[5]]} << 40 |
         std::uint64_t{K[e[6]]} << 48 | std::uint64_t{K[e[7]]} << 56;
}

// D1 eight bytes at a time: eight lookups, then the prefix XOR inside a
// 64-bit word by three shifts, then the carry from the word before.
inline void ScalarScan(const std::uint8_t* K, std::uint8_t* b, std::size_t n) {
  std::size_t i = 0;
  std::uint8_t d = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 9 <= n; i += 8) {
      std::uint64_t t;
      std::memcpy(&t, b + i, 8);
      t ^= Lookup8(K, b + i + 1);
      t ^= t << 8;
      t ^= t << 16;
      t ^= t << 32;
      t ^= d * kEveryByte;
      std::memcpy(b + i, &t, 8);
      d = static_cast<std::uint8_t>(t >> 56);
    }
  }
  ScanTail(K, b, i, n, d);
}

// D2 the same way from the top down, with a suffix XOR.
inline void ScalarScanBack(const std::uint8_t* K, std::uint8_t* b, std::size_t n) {
  std::size_t end = n;
  std::uint8_t d = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; end >= 9; end -= 8) {
      std::uint64_t t;
      std::memcpy(&t, b + end - 8, 8);
      t ^= Lookup8(K, b + end - 9);
      t ^= t >> 8;
      t ^= t >> 16;
      t ^= t >> 32;
      t ^= d * kEveryByte;
      std::memcpy(b + end - 8, &t, 8);
      d = static_cast<std::uint8_t>(t);
    }
  }
  ScanBackHead(K, b, end, d);
}

// Reverses eight bytes at a time from both ends inward, the rest bytewise.
inline void ScalarReverse(std::uint8_t* b, std::size_t n) {
  std::size_t i = 0, j = n;
#if defined(__GNUC__)
  for (; j - i >= 16; i += 8, j -= 8) {
    std::uint64_t lo, hi;
    std::memcpy(&lo, b + i, 8);
    std::memcpy(&hi, b + j - 8, 8);
    lo = __builtin_bswap64(lo);
    hi = __builtin_bswap64(hi);
    std::memcpy(b + i, &hi, 8);
    std::memcpy(b + j - 8, &lo, 8);
  }
#endif
  std::reverse(b + i, b + j);
}

inline void ScalarReverseXorWithNext(std::uint8_t* b, std::size_t n) {
  ScalarReverse(b, n);
  XorWithNext(b, n);
}

// The chunk transforms from one kernel's passes. Encryption may start at a
// later pass (`first`, from a chunk in natural order), for a kernel that ran
// the passes before it some other way.
template <void (*Chain)(const std::uint8_t*, std::uint8_t*, std::size_t), void (*Xor)(std::uint8_t*, std::size_t),
          void (*ReverseXor)(std::uint8_t*, std::size_t), void (*Reverse)(std::uint8_t*, std::size_t)>
void EncryptWith(const std::uint8_t* K, std::uint8_t* b, std::size_t n, int first = 0) {
  if (first == 6 || TransformShortChunk(K, b, n)) return;
  // Odd passes run on the reversed chunk: the first one reverses it too.
  if (first % 2) {
    ReverseXor(b, n);
  } else {
    Xor(b, n);
  }
  Chain(K, b, n);
  for (int pass = first + 1; pass < 6; ++pass) {
    ReverseXor(b, n);
    Chain(K, b, n);
  }
  Reverse(b, n);
}

template <void (*Scan)(const std::uint8_t*, std::uint8_t*, std::size_t),
          void (*ScanBack)(const std::uint8_t*, std::uint8_t*, std::size_t)>
void DecryptWith(const std::uint8_t* K, std::uint8_t* b, std::size_t n) {
  if (TransformShortChunk(K, b, n)) return;
  for (int round = 0; round < 3; ++round) {
    Scan(K, b, n);
    ScanBack(K, b, n);
  }
}

}  // namespace
}  // namespace tarnwick::kernels
