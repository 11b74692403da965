// The AVX-512 chunk kernel (needs VBMI). Its key piece is a 256-entry byte
// lookup on 64 lanes at once: two vpermi2b over the two halves of the table
// and a blend on each index's top bit.
//
// The chain runs in 64 lanes, one segment each (see chunk_passes.h). A lane
// needs its segment's bytes one after the other, so the segments are fed in
// blocks of 64 bytes each, turned by a 64x64 byte transpose into 64 vectors
// of one byte per lane, and transposed back after the chain steps.
#include <immintrin.h>

#include "chunk_passes.h"
#include "kernels.h"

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

// Transposes eight rows of eight 64-bit words: three rounds that swap the
// off-diagonal blocks of 4, 2 and 1 words.
inline void Transpose8x8Words(__m512i r[8]) {
  static const __m512i kLow[3] = {_mm512_set_epi64(14, 6, 12, 4, 10, 2, 8, 0),
                                  _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0),
                                  _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0)};
  static const __m512i kHigh[3] = {_mm512_set_epi64(15, 7, 13, 5, 11, 3, 9, 1),
                                   _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2),
                                   _mm512_set_epi64(15, 14, 13, 12, 7, 6, 5, 4)};
  for (int s = 0; s < 3; ++s) {
    const int h = 1 << s;
    for (int i = 0; i < 8; ++i) {
      if (i & h) continue;
      const __m512i a = r[i], c = r[i + h];
      r[i] = _mm512_permutex2var_epi64(a, kLow[s], c);
      r[i + h] = _mm512_permutex2var_epi64(a, kHigh[s], c);
    }
  }
}

// dst row k (at dst + k * dst_stride) = byte k of every src row j (at
// src + j * src_stride), for 64 rows of 64 bytes: eight-row groups are
// transposed as 8x8 words and then 8x8 bytes inside each vector, then the
// word blocks are transposed across groups.
inline void Transpose64(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst, std::size_t dst_stride) {
  // Byte b*8+d <-> d*8+b.
  static const __m512i kBytes = [] {
    alignas(64) std::uint8_t idx[64];
    for (int p = 0; p < 64; ++p) idx[p] = static_cast<std::uint8_t>((p % 8) * 8 + p / 8);
    return _mm512_load_si512(idx);
  }();
  __m512i mid[64];
  __m512i r[8];
  for (int a = 0; a < 8; ++a) {
    for (int b = 0; b < 8; ++b) r[b] = _mm512_loadu_si512(src + (8 * a + b) * src_stride);
    Transpose8x8Words(r);
    for (int c = 0; c < 8; ++c) mid[c * 8 + a] = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, kBytes, r[c]);
  }
  for (int c = 0; c < 8; ++c) {
    for (int a = 0; a < 8; ++a) r[a] = mid[c * 8 + a];
    Transpose8x8Words(r);
    for (int d = 0; d < 8; ++d) _mm512_storeu_si512(dst + (8 * c + d) * dst_stride, r[d]);
  }
}

struct VectorLanes {
  static constexpr std::size_t kLanes = 64, kWarmup = 512, kAlign = 64;
  static void Run(const std::uint8_t* K, std::uint8_t* b, std::size_t L, std::uint8_t* warm) {
    const Table table(K);
    alignas(64) std::uint8_t block[64 * 64];
    __m512i s = _mm512_setzero_si512();
    for (std::size_t k0 = 0; k0 < kWarmup + L; k0 += 64) {
      Transpose64(b + k0, L, block, 64);
      for (int k = 0; k < 64; ++k) {
        s = _mm512_xor_si512(_mm512_load_si512(block + 64 * k), table.Lookup(s));
        _mm512_store_si512(block + 64 * k, s);
      }
      if (k0 + 64 == kWarmup) _mm512_storeu_si512(warm, s);
      if (k0 >= kWarmup) Transpose64(block, 64, b + k0, L);
    }
  }
};

void VectorChain(const std::uint8_t* K, std::uint8_t* b, std::size_t n) {
  LanesChain<VectorLanes>(K, b, n, ScalarChain);
}

inline __m512i Reversed(__m512i v) {
  static const __m512i kIdx = [] {
    alignas(64) std::uint8_t idx[64];
    for (int p = 0; p < 64; ++p) idx[p] = static_cast<std::uint8_t>(63 - p);
    return _mm512_load_si512(idx);
  }();
  return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, kIdx, v);
}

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

// D1 on 64 bytes at a time: the lookups, then the prefix XOR by shifts inside
// each 64-bit word, then across words, then the carry from the block before.
void VectorScan(const std::uint8_t* K, std::uint8_t* b, std::size_t n) {
  const Table table(K);
  // Within each 128-bit lane: byte 7 to the first word's bytes, byte 15 to the second's.
  const __m512i top_byte = _mm512_set_epi64(0x0F0F0F0F0F0F0F0F, 0x0707070707070707, 0x0F0F0F0F0F0F0F0F,
                                            0x0707070707070707, 0x0F0F0F0F0F0F0F0F, 0x0707070707070707,
                                            0x0F0F0F0F0F0F0F0F, 0x0707070707070707);
  const __m512i last = _mm512_set1_epi8(63);
  const __m512i zero = _mm512_setzero_si512();
  __m512i carry = zero;
  std::size_t i = 0;
  for (; i + 65 <= n; i += 64) {
    __m512i t = _mm512_xor_si512(_mm512_loadu_si512(b + i), table.Lookup(_mm512_loadu_si512(b + i + 1)));
    t = _mm512_xor_si512(t, _mm512_slli_epi64(t, 8));
    t = _mm512_xor_si512(t, _mm512_slli_epi64(t, 16));
    t = _mm512_xor_si512(t, _mm512_slli_epi64(t, 32));
    // Each word's total in all its bytes, XORed over the words before it.
    __m512i words = _mm512_shuffle_epi8(t, top_byte);
    words = _mm512_xor_si512(words, _mm512_alignr_epi64(words, zero, 7));
    words = _mm512_xor_si512(words, _mm512_alignr_epi64(words, zero, 6));
    words = _mm512_xor_si512(words, _mm512_alignr_epi64(words, zero, 4));
    words = _mm512_alignr_epi64(words, zero, 7);
    t = _mm512_xor_si512(_mm512_xor_si512(t, words), carry);
    _mm512_storeu_si512(b + i, t);
    carry = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, last, t);
  }
  ScanTail(K, b, i, n, i == 0 ? 0 : b[i - 1]);
}

}  // namespace

void Avx512Encrypt(const std::uint8_t table[256], std::uint8_t* b, std::size_t n) {
  EncryptWith<VectorChain, VectorReverse, VectorXorWithNext>(table, b, n);
}

void Avx512Decrypt(const std::uint8_t table[256], std::uint8_t* b, std::size_t n) {
  DecryptWith<VectorScan, VectorReverse>(table, b, n);
}

}  // namespace tarnwick::kernels
