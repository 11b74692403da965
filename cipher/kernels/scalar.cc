// The scalar chunk kernel, for processors without wide vectors: the chain runs
// in eight interleaved lanes and the scans eight bytes to a 64-bit word.
#include "passes.h"
#include "kernels.h"

namespace tarnwick::kernels {

void ScalarEncrypt(const std::uint8_t table[256], std::uint8_t* b, std::size_t n) {
  EncryptWith<PassChain<ScalarChain>, XorWithNext, ScalarReverseXorWithNext, ScalarReverse>(table, b, n);
}

void ScalarDecrypt(const std::uint8_t table[256], std::uint8_t* b, std::size_t n) {
  DecryptWith<ScalarScan, ScalarScanBack>(table, b, n);
}

}  // namespace tarnwick::kernels
