// The byte-shuffle chunk kernels: one source for every vector width whose
// only table lookup is a 16-entry byte shuffle inside each 128-bit lane
// (vpshufb). chunk_avx2.cc instantiates it at 32 lanes, chunk_avx512bw.cc at
// 64, each compiled with its own instruction-set flags; a width's file gives
// the few operations that differ between widths as a struct V (see Avx2 in
// chunk_avx2.cc for the list).
//
// A 256-entry lookup K[i] is 16 shuffles over sub-tables of 16 entries, one
// per high nibble h of i. Shuffle h runs on the index i - 16h, which keeps
// i's low nibble and has its top bit clear (the shuffle gives zero where it
// is set) exactly when (high nibble - h) mod 16 < 8. Over h = 0..7 that set
// is h <= high nibble for an index below 128, so XORing the shuffles of the
// differences D[h] = K-row(h) ^ K-row(h-1) gives the row; h = 8..15 does the
// same for the upper half, and the index's top bit picks one of the two.
//
// The passes are those of chunk_passes.h: the chain in V::kWidth lanes, one
// segment each, transposed in and out by blocks of kWidth x kWidth bytes in
// each pass; the decryption scans kWidth bytes at a time.
#pragma once

#include "chunk_passes.h"
#include "kernels.h"

namespace tarnwick::kernels {
namespace {

template <class V>
class ShuffleTable {
 public:
  explicit ShuffleTable(const std::uint8_t* K) {
    for (int h = 0; h < 16; ++h) {
      std::uint8_t row[16];
      for (int lo = 0; lo < 16; ++lo) {
        row[lo] = K[16 * h + lo];
        if (h % 8 != 0) row[lo] ^= K[16 * (h - 1) + lo];
      }
      rows_[h] = V::Broadcast16(row);
      minus_[h] = V::Splat(static_cast<std::uint8_t>(-16 * h));
    }
  }

  typename V::Vec Lookup(typename V::Vec i) const {
    // Written out: compilers keep a loop here, with its partial results in memory.
    auto part = [&](int h) { return V::Shuffle(rows_[h], V::Add(i, minus_[h])); };
    auto x = [](typename V::Vec a, typename V::Vec b) { return V::Xor(a, b); };
    const typename V::Vec low = x(x(x(part(0), part(1)), x(part(2), part(3))), x(x(part(4), part(5)), x(part(6), part(7))));
    const typename V::Vec high =
        x(x(x(part(8), part(9)), x(part(10), part(11))), x(x(part(12), part(13)), x(part(14), part(15))));
    return V::BlendOnTopBit(low, high, i);
  }

 private:
  typename V::Vec rows_[16];
  typename V::Vec minus_[16];  // -16h in every byte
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
void ShuffleChain(const std::uint8_t* K, std::uint8_t* b, std::size_t n) {
  LanesChain<ShuffleLanes<V>>(K, b, n, ScalarChain);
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

template <class V>
void ShuffleEncrypt(const std::uint8_t* K, std::uint8_t* b, std::size_t n) {
  EncryptWith<ShuffleChain<V>, ShuffleXorWithNext<V>, ShuffleReverseXorWithNext<V>, ShuffleReverse<V>>(K, b, n);
}

template <class V>
void ShuffleDecrypt(const std::uint8_t* K, std::uint8_t* b, std::size_t n) {
  DecryptWith<ShuffleScan<V>, ShuffleScanBack<V>>(K, b, n);
}

}  // namespace
}  // namespace tarnwick::kernels
