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

  static Vec Zero() { return vdupq_n_u8(0); }
  static Vec Load(const std::uint8_t* p) { return vld1q_u8(p); }
  static void Store(std::uint8_t* p, Vec v) { vst1q_u8(p, v); }
  static Vec Xor(Vec a, Vec b) { return veorq_u8(a, b); }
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
template <>
class ShuffleTable<Neon> {
 public:
  explicit ShuffleTable(const std::uint8_t* K) {
    for (int q = 0; q < 4; ++q) quarters_[q] = vld1q_u8_x4(K + 64 * q);
  }

  uint8x16_t Lookup(uint8x16_t i) const {
    const uint8x16_t even = vqtbx4q_u8(vqtbl4q_u8(quarters_[0], i), quarters_[2], veorq_u8(i, vdupq_n_u8(0x80)));
    const uint8x16_t odd = vqtbx4q_u8(vqtbl4q_u8(quarters_[1], veorq_u8(i, vdupq_n_u8(0x40))), quarters_[3],
                                      veorq_u8(i, vdupq_n_u8(0xC0)));
    return vorrq_u8(even, odd);
  }

 private:
  uint8x16x4_t quarters_[4];
};

}  // namespace

void NeonEncrypt(const std::uint8_t table[256], std::uint8_t* b, std::size_t n) { ShuffleEncrypt<Neon>(table, b, n); }

void NeonDecrypt(const std::uint8_t table[256], std::uint8_t* b, std::size_t n) { ShuffleDecrypt<Neon>(table, b, n); }

}  // namespace tarnwick::kernels
