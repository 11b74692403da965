// The AVX-512 chunk kernel (needs VBMI). Its key piece is a 256-entry byte
// lookup on 64 lanes at once: two vpermi2b over the two halves of the table
// and a blend on each index's top bit.
//
// The chain runs in 64 lanes, one segment each (see passes.h). A lane
// needs its segment's bytes one after the other, so vector k holds byte k of
// every segment: 64x64 byte transposes. A whole chunk is transposed once and
// stays so for all six passes (TransposedChunk); other lengths go through the
// generic passes, with the segments transposed in and out by blocks of 64
// bytes in each pass (VectorLanes).
#include <immintrin.h>

#include "passes.h"
#include "kernels.h"
#include "tarnwick_format.h"

namespace tarnwick::kernels {
namespace {

struct Table {
  __m512i q0, q1, q2, q3;
  explicit Table(const std::uint8_t* K)
      : q0(_mm512_loadu_si512(K)), q1(_mm512_loadu_si512(K + 64)), q2(_mm512_loadu_si512(K + 128)),
        q3(_mm512_loadu_si512(K + 192)) {}
  __m512i Lookup(__m512i i) const {
    const __m512i low = _mm512_permutex2var_epi8(q0, i, q1);
    const __m512i high = _mm512_permutex2var_epi8(q2, i, q3);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(i), low, high);
  }
};

// The vector operations LaneLayout's repairs need.
struct Ops {
  using Vec = __m512i;
  static constexpr int kFewLanes = 2;
  const Table& table;
  void Lookup4(const Vec* in, Vec* out) const {
    for (int v = 0; v < 4; ++v) out[v] = table.Lookup(in[v]);
  }
  static Vec Load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
  static void Store(std::uint8_t* p, Vec v) { _mm512_storeu_si512(p, v); }
  static Vec Xor3(Vec a, Vec b, Vec c) { return _mm512_ternarylogic_epi32(a, b, c, 0x96); }
  static std::uint64_t Apart(Vec a, Vec b) { return _mm512_cmpneq_epi8_mask(a, b); }
};

// Transposes of 64x64 bytes, in two halves: GroupIn takes rows 8a .. 8a+7 of
// 64 rows (one per lane) into an intermediate array, and once all eight groups
// are in, Column(c) gives the eight vectors of steps 8c .. 8c+7 (byte j of
// vector k = byte k of row j). Each half transposes 8x8 blocks of 64-bit words
// (three rounds that swap the off-diagonal blocks of 4, 2 and 1 words), the
// first also the 8x8 bytes inside each vector. The index vectors stay in
// registers.
class Transposer {
 public:
  Transposer()
      : low0_(_mm512_set_epi64(14, 6, 12, 4, 10, 2, 8, 0)),
        low1_(_mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0)),
        low2_(_mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0)),
        high0_(_mm512_set_epi64(15, 7, 13, 5, 11, 3, 9, 1)),
        high1_(_mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2)),
        high2_(_mm512_set_epi64(15, 14, 13, 12, 7, 6, 5, 4)) {
    alignas(64) std::uint8_t idx[64];
    for (int p = 0; p < 64; ++p) idx[p] = static_cast<std::uint8_t>((p % 8) * 8 + p / 8);  // b*8+d <-> d*8+b
    bytes_ = _mm512_load_si512(idx);
  }

  void Words8x8(__m512i r[8]) const {
    Round(r, 1, low0_, high0_);
    Round(r, 2, low1_, high1_);
    Round(r, 4, low2_, high2_);
  }

  // Rows 8a .. 8a+7 (in r) into mid[c*8 + a] for every c.
  void GroupIn(__m512i r[8], int a, __m512i* mid) const {
    Words8x8(r);
    for (int c = 0; c < 8; ++c) mid[c * 8 + a] = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, bytes_, r[c]);
  }

  // The eight vectors of column group c from mid.
  void Column(const __m512i* mid, int c, __m512i r[8]) const {
    for (int a = 0; a < 8; ++a) r[a] = mid[c * 8 + a];
    Words8x8(r);
  }

 private:
  static void Round(__m512i r[8], int h, __m512i low, __m512i high) {
    for (int i = 0; i < 8; ++i) {
      if (i & h) continue;
      const __m512i a = r[i], c = r[i + h];
      r[i] = _mm512_permutex2var_epi64(a, low, c);
      r[i + h] = _mm512_permutex2var_epi64(a, high, c);
    }
  }
  __m512i low0_, low1_, low2_, high0_, high1_, high2_, bytes_;
};

// Lane j reads and writes the 64 bytes at b + j*L + k0 of each block; the
// steps of a block run straight from the transposed vectors, and the results
// go into the transpose back as they come, eight steps at a time.
struct VectorLanes {
  static constexpr std::size_t kLanes = 64, kWarmup = 512, kAlign = 64;
  static void Run(const std::uint8_t* K, std::uint8_t* b, std::size_t L, std::uint8_t* warm) {
    const Table table(K);
    const Transposer t;
    __m512i in[64], out[64], r[8];
    __m512i s = _mm512_setzero_si512();
    for (std::size_t k0 = 0; k0 < kWarmup + L; k0 += 64) {
      const bool write = k0 >= kWarmup;
      std::uint8_t* block = b + k0;
      for (int a = 0; a < 8; ++a) {
        for (int i = 0; i < 8; ++i) r[i] = _mm512_loadu_si512(block + (8 * a + i) * L);
        t.GroupIn(r, a, in);
      }
      for (int c = 0; c < 8; ++c) {
        t.Column(in, c, r);
        for (int d = 0; d < 8; ++d) r[d] = s = _mm512_xor_si512(r[d], table.Lookup(s));
        if (write) t.GroupIn(r, c, out);
      }
      if (k0 + 64 == kWarmup) _mm512_storeu_si512(warm, s);
      if (!write) continue;
      for (int c = 0; c < 8; ++c) {
        t.Column(out, c, r);
        for (int d = 0; d < 8; ++d) _mm512_storeu_si512(block + (8 * c + d) * L, r[d]);
      }
    }
  }
};

std::uint8_t VectorChain(const std::uint8_t* K, std::uint8_t* b, std::size_t n, std::uint8_t s) {
  return LanesChain<VectorLanes, ScalarChain>(K, b, n, s);
}

// Index vectors for vpermb / vpermi2b, built once.
struct Indices {
  __m512i reversed, up_one;
  Indices() {
    alignas(64) std::uint8_t rev[64], up[64];
    for (int p = 0; p < 64; ++p) {
      rev[p] = static_cast<std::uint8_t>(63 - p);
      // Byte p takes byte p - 1; byte 0 takes byte 63 of the second source.
      up[p] = static_cast<std::uint8_t>(p == 0 ? 127 : p - 1);
    }
    reversed = _mm512_load_si512(rev);
    up_one = _mm512_load_si512(up);
  }
};
const Indices& Idx() {
  static const Indices idx;
  return idx;
}

inline __m512i Reversed(__m512i v) { return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, Idx().reversed, v); }

void VectorReverse(std::uint8_t* b, std::size_t n) {
  std::size_t i = 0, j = n;
  for (; j - i >= 128; i += 64, j -= 64) {
    const __m512i lo = _mm512_loadu_si512(b + i), hi = _mm512_loadu_si512(b + j - 64);
    _mm512_storeu_si512(b + i, Reversed(hi));
    _mm512_storeu_si512(b + j - 64, Reversed(lo));
  }
  std::reverse(b + i, b + j);
}

void VectorXorWithNext(std::uint8_t* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 65 <= n; i += 64) {
    _mm512_storeu_si512(b + i, _mm512_xor_si512(_mm512_loadu_si512(b + i), _mm512_loadu_si512(b + i + 1)));
  }
  XorWithNext(b + i, n - i);
}

// Reverses the chunk and turns it into the next pass's x in one sweep:
// x[p] = c[n-1-p] ^ c[n-2-p] (x[n-1] = c[0]) for the chunk c as it was. Blocks
// are swapped from both ends inward; the front block's neighbours lie in the
// untouched back, and the back block's come from the front block just read
// and the byte before it, kept from the step before.
void VectorReverseXorWithNext(std::uint8_t* b, std::size_t n) {
  std::size_t i = 0, j = n;
  __m512i before = _mm512_setzero_si512();  // byte 63: c[i - 1], or 0 at the start
  for (; j - i >= 128; i += 64, j -= 64) {
    const __m512i front = _mm512_loadu_si512(b + i);
    const __m512i back = _mm512_loadu_si512(b + j - 64), back_down = _mm512_loadu_si512(b + j - 65);
    const __m512i front_up = _mm512_permutex2var_epi8(front, Idx().up_one, before);
    _mm512_storeu_si512(b + i, Reversed(_mm512_xor_si512(back, back_down)));
    _mm512_storeu_si512(b + j - 64, Reversed(_mm512_xor_si512(front, front_up)));
    before = front;
  }
  // The middle, under 128 bytes, from a copy that starts with c[i - 1].
  std::uint8_t c[129];
  c[0] = i == 0 ? 0 : static_cast<std::uint8_t>(_mm512_cvtsi512_si32(_mm512_alignr_epi32(before, before, 15)) >> 24);
  std::memcpy(c + 1, b + i, j - i);
  for (std::size_t p = i; p < j; ++p) {
    const std::size_t q = n - 1 - p - i + 1;  // c[n-1-p] in the copy
    b[p] = c[q] ^ c[q - 1];
  }
}

// The prefix XOR (kUp: each byte takes the XOR of itself and all bytes below
// it) or suffix XOR (all bytes above) of the 64 bytes of v, by XORs of shifted
// copies: inside each 64-bit word, then each word's total over the words
// below (or above) it.
template <bool kUp>
inline __m512i ScanXor(__m512i v) {
  // Within each 128-bit lane, the word's top byte (7 or 15) or its bottom byte (0 or 8) to all its bytes.
  const __m512i spread = kUp ? _mm512_set4_epi64(0x0F0F0F0F0F0F0F0F, 0x0707070707070707, 0x0F0F0F0F0F0F0F0F,
                                                 0x0707070707070707)
                             : _mm512_set4_epi64(0x0808080808080808, 0, 0x0808080808080808, 0);
  const __m512i zero = _mm512_setzero_si512();
  // Shifts by words toward the top (kUp) or the bottom, filling with zero.
  auto words_shifted = [&](__m512i w, int by) {
    switch (by) {
      case 1: return kUp ? _mm512_alignr_epi64(w, zero, 7) : _mm512_alignr_epi64(zero, w, 1);
      case 2: return kUp ? _mm512_alignr_epi64(w, zero, 6) : _mm512_alignr_epi64(zero, w, 2);
      default: return kUp ? _mm512_alignr_epi64(w, zero, 4) : _mm512_alignr_epi64(zero, w, 4);
    }
  };
  for (unsigned bits : {8u, 16u, 32u}) {
    v = _mm512_xor_si512(v, kUp ? _mm512_slli_epi64(v, bits) : _mm512_srli_epi64(v, bits));
  }
  __m512i words = _mm512_shuffle_epi8(v, spread);
  for (int by : {1, 2, 4}) words = _mm512_xor_si512(words, words_shifted(words, by));
  return _mm512_xor_si512(v, words_shifted(words, 1));
}

// D1 on 64 bytes at a time: the lookups of the bytes after, the prefix XOR,
// then the carry from the block before.
void VectorScan(const std::uint8_t* K, std::uint8_t* b, std::size_t n) {
  const Table table(K);
  const __m512i last = _mm512_set1_epi8(63);
  __m512i carry = _mm512_setzero_si512();
  std::size_t i = 0;
  for (; i + 65 <= n; i += 64) {
    const __m512i t = _mm512_xor_si512(_mm512_loadu_si512(b + i), table.Lookup(_mm512_loadu_si512(b + i + 1)));
    const __m512i d = _mm512_xor_si512(ScanXor<true>(t), carry);
    _mm512_storeu_si512(b + i, d);
    carry = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, last, d);
  }
  ScanTail(K, b, i, n, i == 0 ? 0 : b[i - 1]);
}

// D2 from the top down: the lookups of the bytes before, the suffix XOR,
// then the carry from the block above.
void VectorScanBack(const std::uint8_t* K, std::uint8_t* b, std::size_t n) {
  const Table table(K);
  __m512i carry = _mm512_setzero_si512();
  std::size_t end = n;
  for (; end >= 65; end -= 64) {
    const __m512i t =
        _mm512_xor_si512(_mm512_loadu_si512(b + end - 64), table.Lookup(_mm512_loadu_si512(b + end - 65)));
    const __m512i d = _mm512_xor_si512(ScanXor<false>(t), carry);
    _mm512_storeu_si512(b + end - 64, d);
    carry = _mm512_broadcastb_epi8(_mm512_castsi512_si128(d));
  }
  ScanBackHead(K, b, end, end == n ? 0 : b[end]);
}

// Whole chunks (a multiple of 8192 bytes, at least 256 KiB) stay transposed
// for all six passes instead of being transposed twice in each: the chunk is
// 64 segments of L bytes, one per lane, and vector k of the chain (byte k of
// every segment) is stored at 64 * k. In this layout the neighbour of a byte
// is the same lane of the next vector, or at a segment's end the next lane of
// vector 0. The descending pass runs natively, from the last vector down,
// so nothing is ever reversed, and each pass computes its x on the fly:
// a pass is one sweep over the chunk.
class TransposedChunk : LaneLayout<64> {
 public:
  static bool Fits(std::size_t n) { return n % 8192 == 0 && n >= 64 * 4096 && n <= ChunkSize; }

  TransposedChunk(const std::uint8_t* K, std::uint8_t* b, std::size_t n)
      : LaneLayout(K, b, n), table_(K) {
    alignas(64) std::uint8_t up[64], down[64];
    for (int j = 0; j < 64; ++j) {
      up[j] = static_cast<std::uint8_t>(j == 0 ? 0 : j - 1);
      down[j] = static_cast<std::uint8_t>(j == 63 ? 63 : j + 1);
    }
    up_ = _mm512_load_si512(up);
    down_ = _mm512_load_si512(down);
  }

  // Data on which guessed runs do not meet (see GuessesMeet) finishes in
  // natural order from the pass whose probe failed; a chunk that
  // InNaturalOrder picks never enters the layout.
  void Encrypt() {
    const std::size_t n = 64 * L_;
    if (InNaturalOrder()) {
      EncryptWith<PassChain<VectorChain>, VectorXorWithNext, VectorReverseXorWithNext, VectorReverse>(K_, b_, n);
      return;
    }
    ToLanes();
    int pass = 0;
    while (pass < 6 && (pass % 2 == 0 ? Pass<true>() : Pass<false>())) ++pass;
    FromLanes();
    for (; pass < 6; ++pass) {
      if (pass % 2) VectorReverse(b_, n);
      VectorXorWithNext(b_, n);
      PassChain<VectorChain>(K_, b_, n);
      if (pass % 2) VectorReverse(b_, n);
    }
  }

  // Each scan XORs down its own lane only, which is one XOR per vector; what
  // the lanes before (or after) contribute is the same for a whole lane and
  // is kept as a pending vector of per-lane constants, applied as the next
  // sweep loads each vector, and at the end.
  void Decrypt() {
    ToLanes();
    __m512i pending = _mm512_setzero_si512();
    for (int round = 0; round < 3; ++round) {
      pending = Scan<true>(pending);
      pending = Scan<false>(pending);
    }
    for (std::size_t k = 0; k < L_; ++k) Store(k, _mm512_xor_si512(Load(k), pending));
    FromLanes();
  }

 private:
  // D1 (kUp) or D2 over the chunk whose true values are the stored ones XOR
  // `pending`: t = e ^ K[neighbour], the neighbour being the next byte (D1)
  // or the one before (D2), K[0] standing in past the chunk's end. Returns
  // the new pending vector.
  template <bool kUp>
  __m512i Scan(__m512i pending) const {
    const std::size_t L = L_;
    auto k = [L](std::size_t t) { return kUp ? t : L - 1 - t; };
    const __m512i first = _mm512_xor_si512(Load(k(0)), pending);
    __m512i cur = first, d = _mm512_setzero_si512();
    for (std::size_t t = 0; t < L; ++t) {
      const __m512i nxt = t + 1 < L ? _mm512_xor_si512(Load(k(t + 1)), pending)
                                    : (kUp ? FromLaneAbove(first) : FromLaneBelow(first));
      d = _mm512_xor_si512(d, _mm512_xor_si512(cur, table_.Lookup(nxt)));
      Store(k(t), d);
      cur = nxt;
    }
    // d holds each lane's total; a lane's true values take those of the lanes before it.
    return kUp ? FromLaneBelow(ScanXor<true>(d)) : FromLaneAbove(ScanXor<false>(d));
  }

  __m512i Load(std::size_t k) const { return _mm512_loadu_si512(At(k)); }
  void Store(std::size_t k, __m512i v) const { _mm512_storeu_si512(At(k), v); }
  // Lane j takes lane j - 1, or lane j + 1; the lane with none gets zero.
  __m512i FromLaneBelow(__m512i v) const { return _mm512_maskz_permutexvar_epi8(~__mmask64{1}, up_, v); }
  __m512i FromLaneAbove(__m512i v) const { return _mm512_maskz_permutexvar_epi8(~__mmask64{0} >> 1, down_, v); }

  template <bool kUp>
  __m512i NextLane(__m512i v) const { return kUp ? FromLaneAbove(v) : FromLaneBelow(v); }
  template <bool kUp>
  __m512i LaneBefore(__m512i v) const { return kUp ? FromLaneBelow(v) : FromLaneAbove(v); }

  // One pass, E1 (kUp) or E2, in chain order: step t is vector k(t), and
  // lane j's chain comes from lane j - 1 (kUp) or j + 1. With old values o,
  // x(t) = o[k(t)] ^ o[k(t+1)], and at the last step the next lane's first
  // byte instead (none for the last lane). The lanes run from guessed states
  // (Warm), then are repaired (see passes.h). Returns false, changing
  // nothing, when a probe at the start says guesses would not meet.
  template <bool kUp>
  bool Pass() const {
    const std::size_t L = L_, H = L / 2;
    auto k = [L](std::size_t t) { return kUp ? t : L - 1 - t; };
    if (!LaneMeets(kUp ? 0 : 63, k)) return false;
    __m512i guess_a, guess_b;
    Warm<kUp>(k, guess_a, guess_b);
    RunChains<kUp>(k, guess_a, guess_b);
    // The lanes' entry states as they left them: the end of the lane
    // before, and the end of the lane's own first half.
    RepairLanes<kUp>(Ops{table_}, k, LaneBefore<kUp>(Load(k(L - 1))), guess_a, Load(k(H - 1)), guess_b);
    return true;
  }

  // A pass runs two chains side by side, so one's lookup runs while the
  // other's waits: chain a over the first half of every lane, chain b over
  // the second. Their guessed states: chain a's from a warm-up over the last
  // kWarmup steps of the lane before (the first lane's is the true state 0),
  // chain b's from one over the end of the first half of its own lane.
  template <bool kUp, class StepToVector>
  void Warm(StepToVector k, __m512i& sa, __m512i& sb) const {
    const std::size_t L = L_, H = L / 2;
    const __m512i first = Load(k(0));
    sa = sb = _mm512_setzero_si512();
    for (std::size_t w = 0; w < kWarmup; ++w) {
      const std::size_t ta = L - kWarmup + w, tb = H - kWarmup + w;
      const __m512i xa = _mm512_xor_si512(Load(k(ta)), ta + 1 < L ? Load(k(ta + 1)) : NextLane<kUp>(first));
      sa = _mm512_xor_si512(LaneBefore<kUp>(xa), table_.Lookup(sa));
      sb = _mm512_xor_si512(_mm512_xor_si512(Load(k(tb)), Load(k(tb + 1))), table_.Lookup(sb));
    }
    sa = _mm512_maskz_mov_epi8(~(__mmask64{1} << (kUp ? 0 : 63)), sa);
  }

  // The two chains from the states sa and sb, their states stored over
  // their inputs.
  template <bool kUp, class StepToVector>
  void RunChains(StepToVector k, __m512i sa, __m512i sb) const {
    const std::size_t L = L_, H = L / 2;
    const __m512i first = Load(k(0)), middle = Load(k(H));
    __m512i cur_a = first, cur_b = middle;
    for (std::size_t t = 0; t < H; ++t) {
      const __m512i nxt_a = t + 1 < H ? Load(k(t + 1)) : middle;
      const __m512i nxt_b = H + t + 1 < L ? Load(k(H + t + 1)) : NextLane<kUp>(first);
      sa = _mm512_xor_si512(_mm512_xor_si512(cur_a, nxt_a), table_.Lookup(sa));
      sb = _mm512_xor_si512(_mm512_xor_si512(cur_b, nxt_b), table_.Lookup(sb));
      Store(k(t), sa);
      Store(k(H + t), sb);
      cur_a = nxt_a;
      cur_b = nxt_b;
    }
  }

  // In place, natural order to the layout above: first the 64-byte pieces
  // move so that the pieces of one block (64 bytes from each segment) lie
  // together, then each block is transposed as 64x64 bytes. Back is the same
  // in reverse order.
  void ToLanes() const {
    ToPieceOrder();
    TransposeBlocks();
  }
  void FromLanes() const {
    TransposeBlocks();
    FromPieceOrder();
  }

  void TransposeBlocks() const {
    __m512i mid[64], r[8];
    for (std::uint8_t* block = b_; block < b_ + 64 * L_; block += 4096) {
      for (int a = 0; a < 8; ++a) {
        for (int i = 0; i < 8; ++i) r[i] = _mm512_loadu_si512(block + (8 * a + i) * 64);
        t_.GroupIn(r, a, mid);
      }
      for (int c = 0; c < 8; ++c) {
        t_.Column(mid, c, r);
        for (int d = 0; d < 8; ++d) _mm512_storeu_si512(block + (8 * c + d) * 64, r[d]);
      }
    }
  }

  const Table table_;
  const Transposer t_;
  __m512i up_, down_;
};

void VectorEncrypt(const std::uint8_t* K, std::uint8_t* b, std::size_t n) {
  if (TransposedChunk::Fits(n)) {
    TransposedChunk(K, b, n).Encrypt();
  } else {
    EncryptWith<PassChain<VectorChain>, VectorXorWithNext, VectorReverseXorWithNext, VectorReverse>(K, b, n);
  }
}

}  // namespace

void Avx512Encrypt(const std::uint8_t table[256], std::uint8_t* b, std::size_t n) {
  VectorEncrypt(table, b, n);
}

void Avx512Decrypt(const std::uint8_t table[256], std::uint8_t* b, std::size_t n) {
  if (TransposedChunk::Fits(n)) {
    TransposedChunk(table, b, n).Decrypt();
  } else {
    DecryptWith<VectorScan, VectorScanBack>(table, b, n);
  }
}

}  // namespace tarnwick::kernels
