// The chunk transform for any password, length, alignment and data: decrypting
// undoes encrypting, and every kernel this processor runs gives the portable
// kernel's bytes in both directions. The input is one byte of password length
// (modulo 32), that many password bytes, one byte of alignment offset (modulo
// 64) that places the chunk in memory, then the chunk. Built with
// TARNWICK_FUZZ_RUNS, the rest is instead a recipe for a long chunk of
// periodic runs (see Expand), the data on which the encryption kernels take
// their shortcuts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "kernels.h"
#include "tarnwick_format.h"

#ifndef TARNWICK_FUZZ_RUNS
#define TARNWICK_FUZZ_RUNS 0
#endif

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// The chunk at offset bytes into a heap block that ends right after it, so that
// AddressSanitizer sees any access past its end.
struct Buffer {
  Buffer(const std::uint8_t* from, std::size_t n, std::size_t offset) : storage(offset + n), bytes(storage.data() + offset) {
    if (n) std::memcpy(bytes, from, n);
  }
  std::vector<std::uint8_t> storage;
  std::uint8_t* bytes;
};

// Records of a run length (two bytes, in units of 61 bytes, plus the
// period), a period (one byte, plus one) and that many pattern bytes, each
// expanded into its run, one after the other, up to kExpandedSize bytes
// (long enough for every kernel's whole-chunk strategies).
constexpr std::size_t kExpandedSize = 320 * 1024;

std::vector<std::uint8_t> Expand(const std::uint8_t* recipe, std::size_t size) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 3 < size && out.size() < kExpandedSize;) {
    const std::size_t period = std::min<std::size_t>(recipe[i + 2] + 1, size - i - 3);
    std::size_t length = (recipe[i] << 8 | recipe[i + 1]) * std::size_t{61} + period;
    length = std::min(length, kExpandedSize - out.size());
    const std::uint8_t* pattern = recipe + i + 3;
    for (std::size_t k = 0; k < length; ++k) out.push_back(pattern[k % period]);
    i += 3 + period;
  }
  // Long chunks as multiples of 8192 bytes, the lengths that whole-chunk
  // strategies take.
  if (out.size() >= 128 * 1024) out.resize(out.size() / 8192 * 8192);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t password_size = std::min<std::size_t>(data[0] % 32, size - 2);
  const std::string_view password(reinterpret_cast<const char*>(data + 1), password_size);
  const std::size_t offset = data[1 + password_size] % 64;
  const std::uint8_t* chunk = data + 2 + password_size;
  std::size_t n = size - 2 - password_size;
  std::vector<std::uint8_t> expanded;
  if constexpr (TARNWICK_FUZZ_RUNS) {
    expanded = Expand(chunk, n);
    chunk = expanded.data();
    n = expanded.size();
  }

  tarnwick::KeyTable ctx;
  tarnwick::DeriveKeyTable(password, ctx);

  // Round trip through the dispatching entry points.
  Buffer round(chunk, n, offset);
  tarnwick::EncryptChunk(ctx.table, round.bytes, n);
  tarnwick::DecryptChunk(ctx.table, round.bytes, n);
  Require(n == 0 || std::memcmp(round.bytes, chunk, n) == 0);

  // Every kernel against the portable one, each direction on the same input.
  const tarnwick::kernels::Kernel& portable = tarnwick::kernels::Portable();
  Buffer expected_enc(chunk, n, 0), expected_dec(chunk, n, 0);
  portable.encrypt(ctx.table, expected_enc.bytes, n);
  portable.decrypt(ctx.table, expected_dec.bytes, n);
  for (const tarnwick::kernels::Kernel& kernel : tarnwick::kernels::All()) {
    if (!kernel.available()) continue;
    for (bool encrypt : {true, false}) {
      Buffer got(chunk, n, offset);
      (encrypt ? kernel.encrypt : kernel.decrypt)(ctx.table, got.bytes, n);
      const Buffer& want = encrypt ? expected_enc : expected_dec;
      Require(n == 0 || std::memcmp(got.bytes, want.bytes, n) == 0);
    }
  }
  return 0;
}
