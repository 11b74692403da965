// The byte-shuffle chunk kernels: one source for every vector width whose
// only table lookup is a 16-entry byte shuffle inside each 128-bit lane
// (vpshufb). chunk_avx2.cc instantiates it at 32 lanes, chunk_avx512bw.cc at
// 64, each compiled with its own instruction-set flags; a width's file gives
// the few operations that differ between widths as a struct V (see Avx2 in
// chunk_avx2.cc for the list).
//
// A 256-entry lookup K[i] is 16 shuffles over sub-tables of 16 entries. The
// shuffle gives zero where its index has the top bit set, else the entry at
// the index's low nibble. With a saturating add of 16h to an index i below
// 128, the top bit stays clear exactly when i's high nibble is at most 7 - h;
// so the shuffles of h = 0..7 over the XOR differences of the rows (sub-table
// h holds row 7 - h XOR row 8 - h) add up to row i / 16. The upper half is the
// same on i ^ 0x80, and each half gives zero for indices of the other.
//
// The passes are those of chunk_passes.h: the chain in V::kWidth lanes, one
// segment each, transposed in and out by blocks of kWidth x kWidth bytes in
// each pass; the decryption scans kWidth bytes at a time.
#pragma once

#include "chunk_passes.h"
#include "kernels.h"
#include "tarnwick.h"

namespace tarnwick::kernels {
namespace {

template <class V>
class ShuffleTable {
 public:
  explicit ShuffleTable(const std::uint8_t* K) {
    for (int half = 0; half < 2; ++half) {
      for (int h = 0; h < 8; ++h) {
        // Shuffle h of a half sees the rows 0 .. 7 - h of that half.
        std::uint8_t row[16];
        for (int lo = 0; lo < 16; ++lo) {
          row[lo] = K[128 * half + 16 * (7 - h) + lo];
          if (h > 0) row[lo] ^= K[128 * half + 16 * (8 - h) + lo];
        }
        rows_[8 * half + h] = V::Broadcast16(row);
      }
    }
    plus_[0] = V::Splat(0x80);
    for (int h = 1; h < 8; ++h) plus_[h] = V::Splat(static_cast<std::uint8_t>(16 * h));
  }

  typename V::Vec Lookup(typename V::Vec i) const {
    // Written out: compilers keep a loop here, with its partial results in memory.
    const typename V::Vec upper = V::Xor(i, plus_[0]);  // plus_[0] is 0x80 in every byte
    auto part = [&](int h, typename V::Vec j) { return V::Shuffle(rows_[h], h % 8 ? V::AddSaturated(j, plus_[h % 8]) : j); };
    auto x = [](typename V::Vec a, typename V::Vec b) { return V::Xor(a, b); };
    const typename V::Vec low = x(x(x(part(0, i), part(1, i)), x(part(2, i), part(3, i))),
                                  x(x(part(4, i), part(5, i)), x(part(6, i), part(7, i))));
    const typename V::Vec high = x(x(x(part(8, upper), part(9, upper)), x(part(10, upper), part(11, upper))),
                                   x(x(part(12, upper), part(13, upper)), x(part(14, upper), part(15, upper))));
    return V::Xor(low, high);
  }

 private:
  typename V::Vec rows_[16];
  typename V::Vec plus_[8];  // 16h in every byte, and 0x80 for h = 0
};

// kWidth x kWidth bytes in place: byte c of r[j] goes to byte j of r[c].
// Four rounds of byte interleaves inside 128-bit lanes (each moves one bit of
// the row number into the byte position and one bit of the byte position into
// the register number), then V::CrossLanes swaps the 128-bit lanes. Fully
// unrolled, so that the vectors can stay in registers.
template <class V>
inline void Transpose(typename V::Vec* r) {
  constexpr int W = V::kWidth;
#pragma GCC unroll 4
  for (int bit = 8; bit >= 1; bit /= 2) {
#pragma GCC unroll 64
    for (int i = 0; i < W; ++i) {
      if (i & bit) continue;
      const typename V::Vec a = r[i], b = r[i + bit];
      r[i] = V::InterleaveLow(a, b);
      r[i + bit] = V::InterleaveHigh(a, b);
    }
  }
  V::CrossLanes(r);
}

// The lane engine for LanesChain: lane j reads and writes the kWidth bytes at
// b + j*L + k0 of each block.
template <class V>
struct ShuffleLanes {
  static constexpr std::size_t kLanes = V::kWidth, kWarmup = 512, kAlign = V::kWidth;
  static void Run(const std::uint8_t* K, std::uint8_t* b, std::size_t L, std::uint8_t* warm) {
    const ShuffleTable<V> table(K);
    typename V::Vec r[V::kWidth];
    typename V::Vec s = V::Zero();
    for (std::size_t k0 = 0; k0 < kWarmup + L; k0 += kLanes) {
      std::uint8_t* block = b + k0;
#pragma GCC unroll 64
      for (std::size_t j = 0; j < kLanes; ++j) r[j] = V::Load(block + j * L);
      Transpose<V>(r);
#pragma GCC unroll 64
      for (std::size_t d = 0; d < kLanes; ++d) r[d] = s = V::Xor(r[d], table.Lookup(s));
      if (k0 + kLanes == kWarmup) V::Store(warm, s);
      if (k0 < kWarmup) continue;
      Transpose<V>(r);
#pragma GCC unroll 64
      for (std::size_t j = 0; j < kLanes; ++j) V::Store(block + j * L, r[j]);
    }
  }
};

template <class V>
std::uint8_t ShuffleChain(const std::uint8_t* K, std::uint8_t* b, std::size_t n, std::uint8_t s) {
  return LanesChain<ShuffleLanes<V>, ScalarChain>(K, b, n, s);
}

template <class V>
void ShuffleReverse(std::uint8_t* b, std::size_t n) {
  constexpr std::size_t W = V::kWidth;
  std::size_t i = 0, j = n;
  for (; j - i >= 2 * W; i += W, j -= W) {
    const typename V::Vec lo = V::Load(b + i), hi = V::Load(b + j - W);
    V::Store(b + i, V::Reverse(hi));
    V::Store(b + j - W, V::Reverse(lo));
  }
  std::reverse(b + i, b + j);
}

template <class V>
void ShuffleXorWithNext(std::uint8_t* b, std::size_t n) {
  constexpr std::size_t W = V::kWidth;
  std::size_t i = 0;
  for (; i + W + 1 <= n; i += W) V::Store(b + i, V::Xor(V::Load(b + i), V::Load(b + i + 1)));
  XorWithNext(b + i, n - i);
}

template <class V>
void ShuffleReverseXorWithNext(std::uint8_t* b, std::size_t n) {
  ShuffleReverse<V>(b, n);
  ShuffleXorWithNext<V>(b, n);
}

// D1 kWidth bytes at a time: the lookups of the bytes after, the prefix XOR,
// then the carry from the block before.
template <class V>
void ShuffleScan(const std::uint8_t* K, std::uint8_t* b, std::size_t n) {
  constexpr std::size_t W = V::kWidth;
  const ShuffleTable<V> table(K);
  typename V::Vec carry = V::Zero();
  std::size_t i = 0;
  for (; i + W + 1 <= n; i += W) {
    const typename V::Vec t = V::Xor(V::Load(b + i), table.Lookup(V::Load(b + i + 1)));
    const typename V::Vec d = V::Xor(V::PrefixXor(t), carry);
    V::Store(b + i, d);
    carry = V::BroadcastLast(d);
  }
  ScanTail(K, b, i, n, i == 0 ? 0 : b[i - 1]);
}

// D2 from the top down: the lookups of the bytes before, the suffix XOR,
// then the carry from the block above.
template <class V>
void ShuffleScanBack(const std::uint8_t* K, std::uint8_t* b, std::size_t n) {
  constexpr std::size_t W = V::kWidth;
  const ShuffleTable<V> table(K);
  typename V::Vec carry = V::Zero();
  std::size_t end = n;
  for (; end >= W + 1; end -= W) {
    const typename V::Vec t = V::Xor(V::Load(b + end - W), table.Lookup(V::Load(b + end - W - 1)));
    const typename V::Vec d = V::Xor(V::SuffixXor(t), carry);
    V::Store(b + end - W, d);
    carry = V::BroadcastFirst(d);
  }
  ScanBackHead(K, b, end, end == n ? 0 : b[end]);
}

// Whole chunks (a multiple of 2 * kWidth^2 bytes, at least kWidth * 4096)
// stay transposed for all six passes instead of being transposed twice in
// each: the chunk is kWidth segments of L bytes, one per lane, and vector k
// (byte k of every segment) is stored at kWidth * k. In this layout the
// neighbour of a byte is the same lane of the next vector, or at a segment's
// end the next lane of vector 0. The descending pass runs natively, from the
// last vector down, so nothing is ever reversed, and each pass computes its x
// on the fly: a pass is one sweep over the chunk, with no transposes.
template <class V>
class ShuffleTransposed : LaneLayout<V::kWidth> {
  using Base = LaneLayout<V::kWidth>;
  using Base::At, Base::CopyOut, Base::K_, Base::b_, Base::L_, Base::kWarmup, Base::kProbe;

 public:
  using Vec = typename V::Vec;
  static constexpr std::size_t W = V::kWidth;
  static bool Fits(std::size_t n) { return n % (2 * W * W) == 0 && n >= W * 4096 && n <= ChunkSize; }

  ShuffleTransposed(const std::uint8_t* K, std::uint8_t* b, std::size_t n) : Base(K, b, n), table_(K) {}

  // Data on which guessed runs do not meet (see GuessesMeet) finishes in
  // natural order; data that fails the probe at the chunk's start never
  // enters the layout.
  void Encrypt() {
    if (this->HasRuns() || !this->Meets(b_)) {
      EncryptWith<PassChain<ShuffleChain<V>>, ShuffleXorWithNext<V>, ShuffleReverseXorWithNext<V>, ShuffleReverse<V>>(
          K_, b_, W * L_);
      return;
    }
    ToLanes();
    int pass = 0;
    while (pass < 6 && (pass % 2 == 0 ? Pass<true>() : Pass<false>())) ++pass;
    FromLanes();
    const std::size_t n = W * L_;
    for (; pass < 6; ++pass) {
      if (pass % 2) ShuffleReverse<V>(b_, n);
      ShuffleXorWithNext<V>(b_, n);
      PassChain<ShuffleChain<V>>(K_, b_, n);
      if (pass % 2) ShuffleReverse<V>(b_, n);
    }
  }

 private:
  Vec Load(std::size_t k) const { return V::Load(At(k)); }
  void Store(std::size_t k, Vec v) const { V::Store(At(k), v); }

  // One pass, E1 (kUp) or E2, in chain order, as in the AVX-512 kernel: two
  // chains side by side (the first and second half of every lane), each lane
  // warmed up over the end of the piece before it, then repaired in chain
  // order. Returns false, changing nothing, when a probe at the start says
  // guesses would not meet.
  template <bool kUp>
  bool Pass() const {
    const std::size_t L = L_;
    auto k = [L](std::size_t t) { return kUp ? t : L - 1 - t; };
    auto next_lane = [](Vec v) { return kUp ? V::LaneAbove(v) : V::LaneBelow(v); };
    auto lane_before = [](Vec v) { return kUp ? V::LaneBelow(v) : V::LaneAbove(v); };
    const std::size_t first_lane = kUp ? 0 : W - 1;

    std::uint8_t run[kWarmup + kProbe + 1];
    CopyOut(first_lane, k, 0, sizeof run, run);
    if (!this->Meets(run)) return false;
    const ShuffleTable<V> table = table_;

    const std::size_t H = L / 2;
    const Vec first = Load(k(0)), middle = Load(k(H));
    Vec sa = V::Zero(), sb = sa;
    for (std::size_t w = 0; w < kWarmup; ++w) {
      const std::size_t ta = L - kWarmup + w, tb = H - kWarmup + w;
      const Vec xa = V::Xor(Load(k(ta)), ta + 1 < L ? Load(k(ta + 1)) : next_lane(first));
      sa = V::Xor(lane_before(xa), table.Lookup(sa));
      sb = V::Xor(V::Xor(Load(k(tb)), Load(k(tb + 1))), table.Lookup(sb));
    }
    alignas(64) std::uint8_t warm_a[W], warm_b[W];
    V::Store(warm_a, sa);
    V::Store(warm_b, sb);
    // The first lane starts from the true state 0.
    {
      alignas(64) std::uint8_t s[W];
      std::memcpy(s, warm_a, W);
      s[first_lane] = 0;
      sa = V::Load(s);
    }
    Vec cur_a = first, cur_b = middle;
    for (std::size_t t = 0; t < H; ++t) {
      const Vec nxt_a = t + 1 < H ? Load(k(t + 1)) : middle;
      const Vec nxt_b = H + t + 1 < L ? Load(k(H + t + 1)) : next_lane(first);
      sa = V::Xor(V::Xor(cur_a, nxt_a), table.Lookup(sa));
      sb = V::Xor(V::Xor(cur_b, nxt_b), table.Lookup(sb));
      Store(k(t), sa);
      Store(k(H + t), sb);
      cur_a = nxt_a;
      cur_b = nxt_b;
    }
    auto repair = [&](std::size_t j, std::size_t from, std::size_t to, std::uint8_t truth, std::uint8_t guess) {
      if (truth != guess) this->RepairHalfLane(j, k, from, to, truth, guess);
    };
    for (std::size_t i = 0; i < W; ++i) {
      const std::size_t j = kUp ? i : W - 1 - i;
      if (i > 0) repair(j, 0, H, At(k(L - 1))[kUp ? j - 1 : j + 1], warm_a[j]);
      repair(j, H, L, At(k(H - 1))[j], warm_b[j]);
    }
    return true;
  }

  // Natural order to the layout above: the kWidth-byte pieces move so that
  // the pieces of one block (kWidth bytes from each segment) lie together,
  // then each block is transposed. Back is the same in reverse order.
  void ToLanes() const {
    this->MovePieces(W, L_ / W);
    TransposeBlocks();
  }
  void FromLanes() const {
    TransposeBlocks();
    this->MovePieces(L_ / W, W);
  }

  void TransposeBlocks() const {
    Vec r[W];
    for (std::uint8_t* block = b_; block < b_ + W * L_; block += W * W) {
#pragma GCC unroll 64
      for (std::size_t j = 0; j < W; ++j) r[j] = V::Load(block + j * W);
      Transpose<V>(r);
#pragma GCC unroll 64
      for (std::size_t j = 0; j < W; ++j) V::Store(block + j * W, r[j]);
    }
  }

  const ShuffleTable<V> table_;
};

template <class V>
void ShuffleEncrypt(const std::uint8_t* K, std::uint8_t* b, std::size_t n) {
  if (ShuffleTransposed<V>::Fits(n)) {
    ShuffleTransposed<V>(K, b, n).Encrypt();
  } else {
    EncryptWith<PassChain<ShuffleChain<V>>, ShuffleXorWithNext<V>, ShuffleReverseXorWithNext<V>, ShuffleReverse<V>>(K, b, n);
  }
}

template <class V>
void ShuffleDecrypt(const std::uint8_t* K, std::uint8_t* b, std::size_t n) {
  DecryptWith<ShuffleScan<V>, ShuffleScanBack<V>>(K, b, n);
}

}  // namespace
}  // namespace tarnwick::kernels
