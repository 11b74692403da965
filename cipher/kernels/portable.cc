// The portable chunk kernel: three rounds of two chained passes, byte by byte.
#include "kernels.h"

namespace tarnwick::kernels {

void PortableEncrypt(const std::uint8_t table[256], std::uint8_t* b, std::size_t n) {
  const std::uint8_t* K = table;
  if (TransformShortChunk(K, b, n)) return;
  for (int round = 0; round < 3; ++round) {
    // Ascending: each byte takes the new value of the byte before it.
    b[0] ^= b[1] ^ K[0];
    for (std::size_t i = 1; i + 1 < n; ++i) b[i] ^= K[b[i - 1]] ^ b[i + 1];
    b[n - 1] ^= K[b[n - 2]];
    // Descending: each byte takes the new value of the byte after it.
    b[n - 1] ^= b[n - 2] ^ K[0];
    for (std::size_t i = n - 2; i >= 1; --i) b[i] ^= K[b[i + 1]] ^ b[i - 1];
    b[0] ^= K[b[1]];
  }
}

void PortableDecrypt(const std::uint8_t table[256], std::uint8_t* b, std::size_t n) {
  const std::uint8_t* K = table;
  if (TransformShortChunk(K, b, n)) return;
  for (int round = 0; round < 3; ++round) {
    // Undo the descending pass, from the front.
    b[0] ^= K[b[1]];
    for (std::size_t i = 1; i + 1 < n; ++i) b[i] ^= K[b[i + 1]] ^ b[i - 1];
    b[n - 1] ^= b[n - 2] ^ K[0];
    // Undo the ascending pass, from the back.
    b[n - 1] ^= K[b[n - 2]];
    for (std::size_t i = n - 2; i >= 1; --i) b[i] ^= K[b[i - 1]] ^ b[i + 1];
    b[0] ^= b[1] ^ K[0];
  }
}

}  // namespace tarnwick::kernels
