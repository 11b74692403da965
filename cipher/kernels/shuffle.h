// The byte-shuffle chunk kernels: one source for every vector width whose
// only table lookup is a 16-entry byte shuffle inside each 128-bit lane
// (vpshufb). avx2.cc instantiates it at 32 lanes, avx512bw.cc at
// 64, each compiled with its own instruction-set flags; a width's file gives
// the few operations that differ between widths as a struct V (see Avx2 in
// avx2.cc for the list). neon.cc instantiates it at 16 lanes with a lookup of
// its own, a specialization of ShuffleTable.
//
// A 256-entry lookup K[i] is 16 shuffles over sub-tables of 16 entries. The
// shuffle gives zero where its index has the top bit set, else the entry at
// the index's low nibble. With a saturating add of 16h to an index i below
// 128, the top bit stays clear exactly when i's high nibble is at most 7 - h;
// so the shuffles of h = 0..7 over the XOR differences of the rows (sub-table
// h holds row 7 - h XOR row 8 - h) add up to row i / 16. The upper half is the
// same on i ^ 0x80, and each half gives zero for indices of the other.
//
// The passes are those of passes.h: the chain in V::kWidth lanes, one
// segment each, transposed in and out by blocks of kWidth x kWidth bytes in
// each pass; the decryption scans kWidth bytes at a time, or a chunk of whole
// blocks kWidth rows at a time (ShuffleBlocks).
#pragma once

#include "passes.h"
#include "kernels.h"
#include "tarnwick_format.h"

namespace tarnwick::kernels {
namespace {

// A 32-bit x86 build has 8 vector registers instead of 16 (AVX2) or 32
// (AVX-512). There a lookup that keeps few vectors live beats one with a
// shorter chain of dependencies whose partial results spill.
constexpr bool kFewVectorRegisters = sizeof(void*) == 4;

template <class V>
class ShuffleTable {
 public:
  explicit ShuffleTable(const std::uint8_t* K) {
    for (int half = 0; half < 2; ++half) {
      for (int h = 0; h < 8; ++h) {
        // Shuffle h of a half sees the rows 0 .. 7 - h of that half.
        for (int lo = 0; lo < 16; ++lo) {
          std::uint8_t v = K[128 * half + 16 * (7 - h) + lo];
          if (h > 0) v ^= K[128 * half + 16 * (8 - h) + lo];
          rows_[8 * half + h][lo] = v;
        }
      }
    }
  }

  // The rows are loaded where a shuffle needs them: a load takes a load
  // port, not one of the vector units that the lookup keeps busy. Held in
  // registers, 16 rows and a lookup's temporaries do not fit in AVX2's 16,
  // and the compiler then spills partial results instead, on the lookup's
  // critical path. The empty asm hides where the rows are, so that the
  // loads stay in the loop.
  // The indices of a half come from three constants by a tree of saturating
  // adds (16h = 16 + 32 + 64 in parts), at most three adds deep.
  typename V::Vec Lookup(typename V::Vec i) const {
    using Vec = typename V::Vec;
    // The tree below holds eleven vectors at once; stepping the indices row
    // by row holds five.
    if constexpr (kFewVectorRegisters) {
      Vec out;
      LookupMany<1>(&i, &out);
      return out;
    }
    const std::uint8_t(*rows)[16] = rows_;
    asm volatile("" : "+r"(rows));
    const Vec c16 = V::Splat(16), c32 = V::Splat(32), c64 = V::Splat(64);
    auto half = [&](const std::uint8_t(*r)[16], Vec j0) {
      const Vec j1 = V::AddSaturated(j0, c16), j2 = V::AddSaturated(j0, c32), j4 = V::AddSaturated(j0, c64);
      const Vec j3 = V::AddSaturated(j1, c32), j5 = V::AddSaturated(j1, c64), j6 = V::AddSaturated(j2, c64);
      const Vec j7 = V::AddSaturated(j3, c64);
      auto part = [&](int h, Vec j) { return V::Shuffle(V::Broadcast16(r[h]), j); };
      return V::Xor(V::Xor(V::Xor(part(0, j0), part(1, j1)), V::Xor(part(2, j2), part(3, j3))),
                    V::Xor(V::Xor(part(4, j4), part(5, j5)), V::Xor(part(6, j6), part(7, j7))));
    };
    return V::Xor(half(rows, i), half(rows + 8, V::Xor(i, V::Splat(0x80))));
  }

  // Lookup of kN vectors at once: each row is loaded once for all kN, so a
  // vector's lookup takes 16 / kN loads instead of 16. The indices of a half
  // step up by 16 from row to row (one saturating add each, as above), and
  // each result takes its rows one after the other: the empty asm keeps the
  // compiler from regrouping the XORs into a tree, which would hold all the
  // partial lookups at once and spill them.
  template <std::size_t kN>
  void LookupMany(const typename V::Vec* in, typename V::Vec* out) const {
    using Vec = typename V::Vec;
    const std::uint8_t(*rows)[16] = rows_;
    asm volatile("" : "+r"(rows));
    const Vec c16 = V::Splat(16), c80 = V::Splat(0x80);
#pragma GCC unroll 8
    for (std::size_t v = 0; v < kN; ++v) out[v] = V::Zero();
#pragma GCC unroll 2
    for (int half = 0; half < 2; ++half) {
      Vec j[kN];
#pragma GCC unroll 8
      for (std::size_t v = 0; v < kN; ++v) j[v] = half ? V::Xor(in[v], c80) : in[v];
#pragma GCC unroll 8
      for (int h = 0; h < 8; ++h) {
        const Vec row = V::Broadcast16(rows[8 * half + h]);
#pragma GCC unroll 8
        for (std::size_t v = 0; v < kN; ++v) {
          if (h > 0) j[v] = V::AddSaturated(j[v], c16);
          out[v] = V::Xor(out[v], V::Shuffle(row, j[v]));
          asm("" : "+x"(out[v]));
        }
      }
    }
  }

 private:
  alignas(64) std::uint8_t rows_[16][16];  // row h of half k at 8k + h
};

// The vector operations LaneLayout's repairs need.
template <class V>
struct ShuffleOps {
  using Vec = typename V::Vec;
  static constexpr int kFewLanes = V::kFewLanes;
  const ShuffleTable<V>& table;
  void Lookup4(const Vec* in, Vec* out) const { table.template LookupMany<4>(in, out); }
  static Vec Load(const std::uint8_t* p) { return V::Load(p); }
  static void Store(std::uint8_t* p, Vec v) { V::Store(p, v); }
  static Vec Xor3(Vec a, Vec b, Vec c) { return V::Xor(a, V::Xor(b, c)); }
  static std::uint64_t Apart(Vec a, Vec b) { return V::Apart(a, b); }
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

// Each block of kWidth x kWidth bytes of b[0, n) transposed in place (n a
// multiple of the block).
template <class V>
void TransposeBlocks(std::uint8_t* b, std::size_t n) {
  constexpr std::size_t W = V::kWidth;
  typename V::Vec r[W];
  for (std::uint8_t* block = b; block < b + n; block += W * W) {
#pragma GCC unroll 64
    for (std::size_t j = 0; j < W; ++j) r[j] = V::Load(block + j * W);
    Transpose<V>(r);
#pragma GCC unroll 64
    for (std::size_t j = 0; j < W; ++j) V::Store(block + j * W, r[j]);
  }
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
  using Base::At, Base::K_, Base::b_, Base::L_, Base::kWarmup;

 public:
  using Vec = typename V::Vec;
  static constexpr std::size_t W = V::kWidth;
  static bool Fits(std::size_t n) { return n % (2 * W * W) == 0 && n >= W * 4096 && n <= ChunkSize; }

  ShuffleTransposed(const std::uint8_t* K, std::uint8_t* b, std::size_t n) : Base(K, b, n), table_(K) {}

  // Data on which guessed runs do not meet (see GuessesMeet) finishes in
  // natural order from the pass whose probe failed; a chunk that
  // InNaturalOrder picks never enters the layout.
  void Encrypt() {
    int pass = 0;
    if (!this->InNaturalOrder()) {
      ToLanes();
      while (pass < 6 && (pass % 2 == 0 ? Pass<true>() : Pass<false>())) ++pass;
      FromLanes();
    }
    EncryptWith<PassChain<ShuffleChain<V>>, ShuffleXorWithNext<V>, ShuffleReverseXorWithNext<V>, ShuffleReverse<V>>(
        K_, b_, W * L_, pass);
  }

 private:
  Vec Load(std::size_t k) const { return V::Load(At(k)); }
  void Store(std::size_t k, Vec v) const { V::Store(At(k), v); }

  template <bool kUp>
  static Vec NextLane(Vec v) { return kUp ? V::Above(v, V::Zero()) : V::Below(v, V::Zero()); }
  template <bool kUp>
  static Vec LaneBefore(Vec v) { return kUp ? V::Below(v, V::Zero()) : V::Above(v, V::Zero()); }

  // One pass, E1 (kUp) or E2, in chain order, as in the AVX-512 kernel: two
  // chains side by side (the first and second half of every lane) from
  // guessed states (Warm), then repaired (see passes.h). Returns false,
  // changing nothing, when a probe at the start says guesses would not meet.
  template <bool kUp>
  bool Pass() const {
    const std::size_t L = L_, H = L / 2;
    auto k = [L](std::size_t t) { return kUp ? t : L - 1 - t; };
    if (!this->LaneMeets(kUp ? 0 : W - 1, k)) return false;
    const ShuffleTable<V> table = table_;
    Vec guess_a, guess_b;
    Warm<kUp>(table, k, guess_a, guess_b);
    RunChains<kUp>(table, k, guess_a, guess_b);
    // The lanes' entry states as they left them: the end of the lane
    // before, and the end of the lane's own first half.
    this->template RepairLanes<kUp>(ShuffleOps<V>{table}, k, LaneBefore<kUp>(Load(k(L - 1))), guess_a,
                                    Load(k(H - 1)), guess_b);
    return true;
  }

  // The guessed states of chain a (first halves), warmed up over the last
  // kWarmup steps of the lane before (the first lane's is the true state 0),
  // and of chain b, over the end of the first half of its own lane. The last
  // step of each loop here and in RunChains is apart, so that the loops
  // themselves are straight loads, lookups and stores.
  template <bool kUp, class StepToVector>
  void Warm(const ShuffleTable<V>& table, StepToVector k, Vec& sa, Vec& sb) const {
    const std::size_t L = L_, H = L / 2;
    sa = sb = V::Zero();
    auto warm = [&](std::size_t w, Vec after_a) {
      const std::size_t ta = L - kWarmup + w, tb = H - kWarmup + w;
      sa = V::Xor(LaneBefore<kUp>(V::Xor(Load(k(ta)), after_a)), table.Lookup(sa));
      sb = V::Xor(V::Xor(Load(k(tb)), Load(k(tb + 1))), table.Lookup(sb));
    };
    for (std::size_t w = 0; w + 1 < kWarmup; ++w) warm(w, Load(k(L - kWarmup + w + 1)));
    warm(kWarmup - 1, NextLane<kUp>(Load(k(0))));
    alignas(64) std::uint8_t s[W];
    V::Store(s, sa);
    s[kUp ? 0 : W - 1] = 0;
    sa = V::Load(s);
  }

  // The two chains from the states sa and sb, their states stored over
  // their inputs.
  template <bool kUp, class StepToVector>
  void RunChains(const ShuffleTable<V>& table, StepToVector k, Vec sa, Vec sb) const {
    const std::size_t L = L_, H = L / 2;
    const Vec first = Load(k(0)), middle = Load(k(H));
    auto step = [&](std::size_t t, Vec after_a, Vec after_b) {
      sa = V::Xor(V::Xor(Load(k(t)), after_a), table.Lookup(sa));
      sb = V::Xor(V::Xor(Load(k(H + t)), after_b), table.Lookup(sb));
      Store(k(t), sa);
      Store(k(H + t), sb);
    };
    for (std::size_t t = 0; t + 1 < H; ++t) step(t, Load(k(t + 1)), Load(k(H + t + 1)));
    step(H - 1, middle, NextLane<kUp>(first));
  }

  // Natural order to the layout above: the kWidth-byte pieces move so that
  // the pieces of one block (kWidth bytes from each segment) lie together,
  // then each block is transposed. Back is the same in reverse order.
  void ToLanes() const {
    this->ToPieceOrder();
    TransposeBlocks<V>(b_, W * L_);
  }
  void FromLanes() const {
    TransposeBlocks<V>(b_, W * L_);
    this->FromPieceOrder();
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

// Decryption of a chunk that is whole blocks of kWidth x kWidth bytes: each
// block is transposed once, its kWidth rows of kWidth bytes becoming its
// lanes, and stays so for all six scans. Byte c of a row is then lane r of
// the block's vector c, and its neighbour the same lane of the next vector:
// the prefix XOR of D1 (suffix XOR of D2) along the rows is a running XOR of
// vectors, and only the rows' carries need a prefix across lanes, once per
// block, where the natural order needs one for every vector.
template <class V>
class ShuffleBlocks {
 public:
  using Vec = typename V::Vec;
  static constexpr std::size_t W = V::kWidth;
  static bool Fits(std::size_t n) { return n % (W * W) == 0 && n <= ChunkSize; }

  // Each scan leaves the carries of a block's rows in fix[block] instead of
  // applying them in a sweep of its own: the next scan applies them as it
  // loads the block, and only the last scan's take a sweep (Fix).
  static void Decrypt(const std::uint8_t* K, std::uint8_t* b, std::size_t n) {
    const ShuffleTable<V> table(K);
    TransposeBlocks<V>(b, n);
    alignas(64) std::uint8_t fix[ChunkSize / (W * W)][W];
    std::memset(fix, 0, n / W);
    for (int round = 0; round < 3; ++round) {
      Scan<true>(table, b, n, fix);
      Scan<false>(table, b, n, fix);
    }
    for (std::size_t k = 0; k < n / (W * W); ++k) Fix(b + W * W * k, V::Load(fix[k]));
    TransposeBlocks<V>(b, n);
  }

 private:
  static constexpr std::size_t kBatch = V::kLookupBatch;
  static_assert(W % kBatch == 0);

  // D1 (kUp) block after block: the running XOR of t = b ^ K[next byte] in
  // every row, then each row's carry from the rows and blocks before it, left
  // in fix. The byte after a row's last is the next row's first (lane r + 1
  // of vector 0), for the last row the next block's first, and K[0] after the
  // chunk's end. D2 is the mirror image: blocks from the last, rows from their
  // last byte, lookups of the byte before (K[0] before the chunk's start).
  // Every vector read takes its block's carries from the scan before.
  template <bool kUp>
  static void Scan(const ShuffleTable<V>& table, std::uint8_t* b, std::size_t n, std::uint8_t (*fix)[W]) {
    // Step s of a block works on vector c(s) and looks up vector c(s + 1).
    auto c = [](std::size_t s) { return kUp ? s : W - 1 - s; };
    const std::size_t blocks = n / (W * W);
    auto block_at = [&](std::size_t k) { return b + W * W * (kUp ? k : blocks - 1 - k); };
    Vec carry = V::Zero();  // the new value of the byte before (after) the block
    auto fix_at = [&](std::size_t k) { return fix[kUp ? k : blocks - 1 - k]; };
    for (std::size_t k = 0; k < blocks; ++k) {
      const Vec neighbour =
          k + 1 < blocks ? V::Xor(V::Load(block_at(k + 1) + W * c(0)), V::Load(fix_at(k + 1))) : V::Zero();
      const Vec run = ScanBlock<kUp>(table, block_at(k), V::Load(fix_at(k)), neighbour);
      // run holds each row's total; row r takes those of the rows before
      // (after) it.
      const Vec through = V::Xor(kUp ? V::PrefixXor(run) : V::SuffixXor(run), carry);
      V::Store(fix_at(k), V::Xor(through, run));
      carry = kUp ? V::BroadcastLast(through) : V::BroadcastFirst(through);
    }
  }

  // One block of Scan, whose stored values take `pending` (the carries of the
  // scan before) to be true, and whose neighbour row is the next block's first
  // vector (carries applied). Returns each row's running XOR at its end.
  template <bool kUp>
  static Vec ScanBlock(const ShuffleTable<V>& table, std::uint8_t* block, Vec pending, Vec neighbour) {
    auto c = [](std::size_t s) { return kUp ? s : W - 1 - s; };
    auto load = [block, c, pending](std::size_t s) { return V::Xor(V::Load(block + W * c(s)), pending); };
    Vec now = load(0);  // vector c(s), carries applied
    const Vec last = kUp ? V::Above(now, neighbour) : V::Below(now, neighbour);
    Vec run = V::Zero();
    // The lookups of kBatch steps at a time (V::kLookupBatch, dividing
    // kWidth): their inputs are loaded before the steps store over them.
    for (std::size_t s = 0; s < W; s += kBatch) {
      Vec in[kBatch], t[kBatch];
#pragma GCC unroll 8
      for (std::size_t u = 0; u < kBatch; ++u) in[u] = s + u + 1 < W ? load(s + u + 1) : last;
      if constexpr (kBatch == 1) {
        t[0] = table.Lookup(in[0]);
      } else {
        table.template LookupMany<kBatch>(in, t);
      }
#pragma GCC unroll 8
      for (std::size_t u = 0; u < kBatch; ++u) {
        run = V::Xor(run, V::Xor(now, t[u]));
        V::Store(block + W * c(s + u), run);
        now = in[u];
      }
    }
    return run;
  }

  static void Fix(std::uint8_t* block, Vec carries) {
#pragma GCC unroll 4
    for (std::size_t c = 0; c < W; ++c) V::Store(block + W * c, V::Xor(V::Load(block + W * c), carries));
  }
};

template <class V>
void ShuffleDecrypt(const std::uint8_t* K, std::uint8_t* b, std::size_t n) {
  if (n > 0 && ShuffleBlocks<V>::Fits(n)) {
    ShuffleBlocks<V>::Decrypt(K, b, n);
  } else {
    DecryptWith<ShuffleScan<V>, ShuffleScanBack<V>>(K, b, n);
  }
}

}  // namespace
}  // namespace tarnwick::kernels
