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
