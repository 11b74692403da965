// Chunk kernels: interchangeable implementations of the chunk transform.
// The portable kernel is the reference; every other kernel must give the same
// bytes for every table, length and input. EncryptChunk and DecryptChunk run
// the kernel chosen once, at first use, for the processor they run on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnwick::kernels {

namespace {

// Chunks of fewer than two bytes, the same in every kernel and in both
// directions: a one-byte chunk is XORed with table[0], an empty one is left
// alone. Returns false, touching nothing, for a chunk of two bytes or more.
// (Internal linkage: each kernel is compiled with its own instruction-set
// flags, and must keep its own copy.)
inline bool TransformShortChunk(const std::uint8_t* table, std::uint8_t* b, std::size_t n) {
  if (n >= 2) return false;
  if (n == 1) b[0] ^= table[0];
  return true;
}

}  // namespace

using ChunkFunction = void (*)(const std::uint8_t table[256], std::uint8_t* bytes, std::size_t n);

struct Kernel {
  const char* name;
  bool (*available)();  // whether this processor can run it
  ChunkFunction encrypt;
  ChunkFunction decrypt;
};

// Every kernel built into this binary, the portable one first.
std::span<const Kernel> All();

const Kernel& Portable();

// The kernel that EncryptChunk and DecryptChunk run now.
const Kernel& Active();

// Makes EncryptChunk and DecryptChunk run the named kernel from now on (for
// tests and benchmarks). Returns false, changing nothing, when the name is
// unknown or this processor cannot run that kernel.
bool Force(std::string_view name);

}  // namespace tarnwick::kernels
