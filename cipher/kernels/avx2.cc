// The AVX2 chunk kernel: the byte-shuffle kernel (shuffle.h) at 32
// lanes, for processors with AVX2 but without AVX-512 VBMI.
#include <immintrin.h>

#include "shuffle.h"

namespace tarnwick::kernels {
namespace {

struct Avx2 {
  using Vec = __m256i;
  static constexpr std::size_t kWidth = 32;
  // Decryption looks up 4 vectors at a time, sharing the rows' loads
  // (ShuffleTable::LookupMany); 2 with only 8 registers, where 4 spill.
  static constexpr std::size_t kLookupBatch = kFewVectorRegisters ? 2 : 4;
  // A step of all lanes in a repair costs four lookups of 16 shuffles each:
  // up to this many lanes apart are repaired one by one instead.
  static constexpr int kFewLanes = 16;

  static Vec Zero() { return _mm256_setzero_si256(); }
  static Vec Load(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void Store(std::uint8_t* p, Vec v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static Vec Xor(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
  // A bit for each byte where a and b differ.
  static std::uint64_t Apart(Vec a, Vec b) {
    return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b)));
  }
  static Vec AddSaturated(Vec a, Vec b) { return _mm256_adds_epu8(a, b); }
  static Vec Splat(std::uint8_t c) { return _mm256_set1_epi8(static_cast<char>(c)); }
  // The 16 bytes at p in every 128-bit lane.
  static Vec Broadcast16(const std::uint8_t* p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static Vec Shuffle(Vec table, Vec index) { return _mm256_shuffle_epi8(table, index); }
  static Vec InterleaveLow(Vec a, Vec b) { return _mm256_unpacklo_epi8(a, b); }
  static Vec InterleaveHigh(Vec a, Vec b) { return _mm256_unpackhi_epi8(a, b); }
  // The last step of Transpose: r[i] and r[i + 16] exchange 128-bit lanes.
  static void CrossLanes(Vec* r) {
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
      const Vec a = r[i], b = r[i + 16];
      r[i] = _mm256_permute2x128_si256(a, b, 0x20);
      r[i + 16] = _mm256_permute2x128_si256(a, b, 0x31);
    }
  }
  static Vec Reverse(Vec v) {
    const Vec in_lane = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,  //
                                         15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, in_lane), 0x4E);
  }
  // Each byte XOR all bytes below it (PrefixXor) or above it (SuffixXor):
  // inside each 128-bit lane by shifted copies, then the other lane's total.
  static Vec PrefixXor(Vec v) {
    v = _mm256_xor_si256(v, _mm256_slli_si256(v, 1));
    v = _mm256_xor_si256(v, _mm256_slli_si256(v, 2));
    v = _mm256_xor_si256(v, _mm256_slli_si256(v, 4));
    v = _mm256_xor_si256(v, _mm256_slli_si256(v, 8));
    const Vec totals = _mm256_shuffle_epi8(v, _mm256_set1_epi8(15));
    return _mm256_xor_si256(v, _mm256_permute2x128_si256(totals, totals, 0x08));
  }
  static Vec SuffixXor(Vec v) {
    v = _mm256_xor_si256(v, _mm256_srli_si256(v, 1));
    v = _mm256_xor_si256(v, _mm256_srli_si256(v, 2));
    v = _mm256_xor_si256(v, _mm256_srli_si256(v, 4));
    v = _mm256_xor_si256(v, _mm256_srli_si256(v, 8));
    const Vec totals = _mm256_shuffle_epi8(v, _mm256_setzero_si256());
    return _mm256_xor_si256(v, _mm256_permute2x128_si256(totals, totals, 0x81));
  }
  static Vec BroadcastLast(Vec v) {
    return _mm256_shuffle_epi8(_mm256_permute2x128_si256(v, v, 0x11), _mm256_set1_epi8(15));
  }
  static Vec BroadcastFirst(Vec v) { return _mm256_broadcastb_epi8(_mm256_castsi256_si128(v)); }
  // Byte j takes byte j - 1 (Below) or j + 1 (Above) of v; the byte with none
  // takes the last byte of prev or the first of next.
  static Vec Below(Vec v, Vec prev) { return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, prev, 0x03), 15); }
  static Vec Above(Vec v, Vec next) { return _mm256_alignr_epi8(_mm256_permute2x128_si256(v, next, 0x21), v, 1); }
};

}  // namespace

void Avx2Encrypt(const std::uint8_t table[256], std::uint8_t* b, std::size_t n) {
  ShuffleEncrypt<Avx2>(table, b, n);
}

void Avx2Decrypt(const std::uint8_t table[256], std::uint8_t* b, std::size_t n) {
  ShuffleDecrypt<Avx2>(table, b, n);
}

}  // namespace tarnwick::kernels
