// The NEON chunk kernel, for 64-bit ARM (every ARMv8-A processor has NEON):
// the byte-shuffle kernel (shuffle.h) at 16 lanes, with a table lookup of its
// own. NEON's tbl and tbx look a byte up in as many as four registers, 64
// table entries, so a 256-entry lookup of 16 bytes takes four of them, where
// shuffle.h's 16-entry shuffles take sixteen.
#include <arm_neon.h>

#include "shuffle.h"

namespace tarnwick::kernels {
namespace {

// The operations shuffle.h needs, as for Avx2 in avx2.cc. A vector is one
// 128-bit lane, so nothing ever crosses lanes.
struct Neon {
  using Vec = uint8x16_t;
  static constexpr std::size_t kWidth = 16;
  static constexpr std::size_t kLookupBatch = 1;
  // A lookup is four tbl/tbx, so a repair steps all lanes at once unless
  // only a lane or two are apart.
  static constexpr int kFewLanes = 2;

  static Vec Zero() { return vdupq_n_u8(0); }
  static Vec Load(const std::uint8_t* p) { return vld1q_u8(p); }
  static void Store(std::uint8_t* p, Vec v) { vst1q_u8(p, v); }
  static Vec Xor(Vec a, Vec b) { return veorq_u8(a, b); }
  // A bit for each byte where a and b differ (bit 4j for byte j): the
  // compare's bytes narrowed to four bits each.
  static std::uint64_t Apart(Vec a, Vec b) {
    const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(vmvnq_u8(vceqq_u8(a, b))), 4);
    return vget_lane_u64(vreinterpret_u64_u8(nibbles), 0) & 0x1111111111111111ull;
  }
  static Vec InterleaveLow(Vec a, Vec b) { return vzip1q_u8(a, b); }
  static Vec InterleaveHigh(Vec a, Vec b) { return vzip2q_u8(a, b); }
  static void CrossLanes(Vec*) {}
  static Vec Reverse(Vec v) {
    const Vec halves = vrev64q_u8(v);
    return vextq_u8(halves, halves, 8);
  }
  // Byte j takes byte j - k (Up) or j + k (Down), zero where there is none.
  template <int k>
  static Vec Up(Vec v) {
    return vextq_u8(Zero(), v, 16 - k);
  }
  template <int k>
  static Vec Down(Vec v) {
    return vextq_u8(v, Zero(), k);
  }
  static Vec PrefixXor(Vec v) {
    v = Xor(v, Up<1>(v));
    v = Xor(v, Up<2>(v));
    v = Xor(v, Up<4>(v));
    return Xor(v, Up<8>(v));
  }
  static Vec SuffixXor(Vec v) {
    v = Xor(v, Down<1>(v));
    v = Xor(v, Down<2>(v));
    v = Xor(v, Down<4>(v));
    return Xor(v, Down<8>(v));
  }
  static Vec BroadcastLast(Vec v) { return vdupq_laneq_u8(v, 15); }
  static Vec BroadcastFirst(Vec v) { return vdupq_laneq_u8(v, 0); }
  static Vec Below(Vec v, Vec prev) { return vextq_u8(prev, v, 15); }
  static Vec Above(Vec v, Vec next) { return vextq_u8(v, next, 1); }
};

// The key table as four quarters of 64 entries, each in four registers.
// tbl gives zero and tbx keeps the byte it has where an index is past 63; so
// quarter q answers for index i ^ 64q, and two chains of a tbl and a tbx
// cover the even and the odd quarters, two lookups deep instead of four.
//
// The table's 16 registers are named in the asm: GCC (12) keeps a table held
// as register tuples (uint8x16x4_t) in memory and reloads all of it at every
// lookup, where pinned to v16-v31 it stays in registers through a loop.
template <>
class ShuffleTable<Neon> {
 public:
  explicit ShuffleTable(const std::uint8_t* K) {
    for (int r = 0; r < 16; ++r) rows_[r] = vld1q_u8(K + 16 * r);
  }

  // kN lookups (for the repairs of shuffle.h), one after the other.
  template <std::size_t kN>
  void LookupMany(const uint8x16_t* in, uint8x16_t* out) const {
    for (std::size_t v = 0; v < kN; ++v) out[v] = Lookup(in[v]);
  }

  uint8x16_t Lookup(uint8x16_t i) const {
    register uint8x16_t r0 asm("v16") = rows_[0], r1 asm("v17") = rows_[1], r2 asm("v18") = rows_[2],
                        r3 asm("v19") = rows_[3], r4 asm("v20") = rows_[4], r5 asm("v21") = rows_[5],
                        r6 asm("v22") = rows_[6], r7 asm("v23") = rows_[7], r8 asm("v24") = rows_[8],
                        r9 asm("v25") = rows_[9], r10 asm("v26") = rows_[10], r11 asm("v27") = rows_[11],
                        r12 asm("v28") = rows_[12], r13 asm("v29") = rows_[13], r14 asm("v30") = rows_[14],
                        r15 asm("v31") = rows_[15];
    uint8x16_t even, odd;
    asm("tbl %0.16b, {v16.16b - v19.16b}, %2.16b\n\t"
        "tbl %1.16b, {v20.16b - v23.16b}, %3.16b\n\t"
        "tbx %0.16b, {v24.16b - v27.16b}, %4.16b\n\t"
        "tbx %1.16b, {v28.16b - v31.16b}, %5.16b"
        : "=&w"(even), "=&w"(odd)
        : "w"(i), "w"(veorq_u8(i, vdupq_n_u8(0x40))), "w"(veorq_u8(i, vdupq_n_u8(0x80))),
          "w"(veorq_u8(i, vdupq_n_u8(0xC0))), "w"(r0), "w"(r1), "w"(r2), "w"(r3), "w"(r4), "w"(r5), "w"(r6),
          "w"(r7), "w"(r8), "w"(r9), "w"(r10), "w"(r11), "w"(r12), "w"(r13), "w"(r14), "w"(r15));
    return vorrq_u8(even, odd);
  }

 private:
  uint8x16_t rows_[16];  // entries 16r .. 16r + 15
};

}  // namespace

void NeonEncrypt(const std::uint8_t table[256], std::uint8_t* b, std::size_t n) { ShuffleEncrypt<Neon>(table, b, n); }

void NeonDecrypt(const std::uint8_t table[256], std::uint8_t* b, std::size_t n) { ShuffleDecrypt<Neon>(table, b, n); }

}  // namespace tarnwick::kernels
