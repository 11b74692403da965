// The AVX-512BW chunk kernel: the byte-shuffle kernel (shuffle.h) at 64
// lanes, for processors with AVX-512BW but without VBMI.
#include <immintrin.h>

#include "shuffle.h"

namespace tarnwick::kernels {
namespace {

// The operations shuffle.h needs, as for Avx2 in avx2.cc.
struct Avx512Bw {
  using Vec = __m512i;
  static constexpr std::size_t kWidth = 64;
  // Decryption looks up one vector at a time: at 64 lanes, batches of 2 and
  // 4 sharing the rows' loads decrypt slower.
  static constexpr std::size_t kLookupBatch = 1;
  // As for Avx2: lanes apart repaired one by one rather than all at once.
  static constexpr int kFewLanes = 16;

  // 128-bit lanes of a and b picked by kPick, as vshufi64x2 (with a mask:
  // GCC's unmasked form leaves a vector undefined and then warns about it).
  template <int kPick>
  static Vec Lanes(Vec a, Vec b) {
    return _mm512_maskz_shuffle_i64x2(0xFF, a, b, kPick);
  }
  static Vec Zero() { return _mm512_setzero_si512(); }
  static Vec Load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
  static void Store(std::uint8_t* p, Vec v) { _mm512_storeu_si512(p, v); }
  static Vec Xor(Vec a, Vec b) { return _mm512_xor_si512(a, b); }
  // A bit for each byte where a and b differ.
  static std::uint64_t Apart(Vec a, Vec b) { return _mm512_cmpneq_epi8_mask(a, b); }
  static Vec AddSaturated(Vec a, Vec b) { return _mm512_adds_epu8(a, b); }
  static Vec Splat(std::uint8_t c) { return _mm512_set1_epi8(static_cast<char>(c)); }
  static Vec Broadcast16(const std::uint8_t* p) {
    return _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static Vec Shuffle(Vec table, Vec index) { return _mm512_shuffle_epi8(table, index); }
  static Vec InterleaveLow(Vec a, Vec b) { return _mm512_unpacklo_epi8(a, b); }
  static Vec InterleaveHigh(Vec a, Vec b) { return _mm512_unpackhi_epi8(a, b); }
  // The last step of Transpose: r[i], r[i + 16], r[i + 32], r[i + 48] as a 4x4
  // matrix of 128-bit lanes, transposed.
  static void CrossLanes(Vec* r) {
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
      const Vec t0 = Lanes<0x44>(r[i], r[i + 16]), t1 = Lanes<0xEE>(r[i], r[i + 16]);
      const Vec t2 = Lanes<0x44>(r[i + 32], r[i + 48]);
      const Vec t3 = Lanes<0xEE>(r[i + 32], r[i + 48]);
      r[i] = Lanes<0x88>(t0, t2);
      r[i + 16] = Lanes<0xDD>(t0, t2);
      r[i + 32] = Lanes<0x88>(t1, t3);
      r[i + 48] = Lanes<0xDD>(t1, t3);
    }
  }
  static Vec Reverse(Vec v) {
    const Vec in_lane = _mm512_set_epi64(0x0001020304050607, 0x08090A0B0C0D0E0F, 0x0001020304050607,
                                         0x08090A0B0C0D0E0F, 0x0001020304050607, 0x08090A0B0C0D0E0F,
                                         0x0001020304050607, 0x08090A0B0C0D0E0F);
    return Lanes<0x1B>(_mm512_shuffle_epi8(v, in_lane), _mm512_shuffle_epi8(v, in_lane));
  }
  // Inside each 128-bit lane by shifted copies, then the totals of the lanes
  // below (or above), moved by whole lanes.
  static Vec LanesUp(Vec v, int by) {
    return by == 1 ? _mm512_maskz_shuffle_i64x2(0xFC, v, v, 0x90) : _mm512_maskz_shuffle_i64x2(0xF0, v, v, 0x40);
  }
  static Vec LanesDown(Vec v, int by) {
    return by == 1 ? _mm512_maskz_shuffle_i64x2(0x3F, v, v, 0xF9) : _mm512_maskz_shuffle_i64x2(0x0F, v, v, 0xFE);
  }
  static Vec PrefixXor(Vec v) {
    v = _mm512_xor_si512(v, _mm512_bslli_epi128(v, 1));
    v = _mm512_xor_si512(v, _mm512_bslli_epi128(v, 2));
    v = _mm512_xor_si512(v, _mm512_bslli_epi128(v, 4));
    v = _mm512_xor_si512(v, _mm512_bslli_epi128(v, 8));
    Vec totals = _mm512_shuffle_epi8(v, _mm512_set1_epi8(15));
    totals = _mm512_xor_si512(totals, LanesUp(totals, 1));
    totals = _mm512_xor_si512(totals, LanesUp(totals, 2));
    return _mm512_xor_si512(v, LanesUp(totals, 1));
  }
  static Vec SuffixXor(Vec v) {
    v = _mm512_xor_si512(v, _mm512_bsrli_epi128(v, 1));
    v = _mm512_xor_si512(v, _mm512_bsrli_epi128(v, 2));
    v = _mm512_xor_si512(v, _mm512_bsrli_epi128(v, 4));
    v = _mm512_xor_si512(v, _mm512_bsrli_epi128(v, 8));
    Vec totals = _mm512_shuffle_epi8(v, _mm512_setzero_si512());
    totals = _mm512_xor_si512(totals, LanesDown(totals, 1));
    totals = _mm512_xor_si512(totals, LanesDown(totals, 2));
    return _mm512_xor_si512(v, LanesDown(totals, 1));
  }
  static Vec BroadcastLast(Vec v) {
    return _mm512_shuffle_epi8(Lanes<0xFF>(v, v), _mm512_set1_epi8(15));
  }
  static Vec BroadcastFirst(Vec v) { return _mm512_broadcastb_epi8(_mm512_castsi512_si128(v)); }
  // The 128-bit lanes [prev 3, v 0, v 1, v 2] (Below) or [v 1, v 2, v 3, next 0] (Above).
  static Vec Below(Vec v, Vec prev) { return _mm512_alignr_epi8(v, _mm512_alignr_epi64(v, prev, 6), 15); }
  static Vec Above(Vec v, Vec next) { return _mm512_alignr_epi8(_mm512_alignr_epi64(next, v, 2), v, 1); }
};

}  // namespace

void Avx512bwEncrypt(const std::uint8_t table[256], std::uint8_t* b, std::size_t n) {
  ShuffleEncrypt<Avx512Bw>(table, b, n);
}

void Avx512bwDecrypt(const std::uint8_t table[256], std::uint8_t* b, std::size_t n) {
  ShuffleDecrypt<Avx512Bw>(table, b, n);
}

}  // namespace tarnwick::kernels
