// EncryptChunk and DecryptChunk: the one dispatch point between the kernels.
#include <atomic>

#include "kernels.h"
#include "tarnwick.h"

namespace tarnwick {
namespace kernels {

void PortableEncrypt(const std::uint8_t table[256], std::uint8_t* b, std::size_t n);
void PortableDecrypt(const std::uint8_t table[256], std::uint8_t* b, std::size_t n);

namespace {

bool Always() { return true; }

// Kept in order of preference, least first: Best takes the last available entry and Portable takes
// entry 0, so entry 0 must run on any processor.
constexpr Kernel kKernels[] = {
    {"portable", Always, PortableEncrypt, PortableDecrypt},
};

// The best kernel this processor can run: the last available one.
const Kernel* Best() {
  const Kernel* best = &kKernels[0];
  for (const Kernel& k : kKernels) {
    if (k.available()) best = &k;
  }
  return best;
}

std::atomic<const Kernel*>& Current() {
  // Set from Best once, on first use; Force may swap it later, and relaxed order is enough because
  // the kernels pointed to are constant.
  static std::atomic<const Kernel*> current{Best()};
  return current;
}

}  // namespace

std::span<const Kernel> All() { return kKernels; }

const Kernel& Portable() { return kKernels[0]; }

const Kernel& Active() { return *Current().load(std::memory_order_relaxed); }

// An unknown name, or a kernel this processor cannot run, leaves the current choice unchanged and
// returns false.
bool Force(std::string_view name) {
  for (const Kernel& k : kKernels) {
    if (name == k.name && k.available()) {
      Current().store(&k, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

}  // namespace kernels

void EncryptChunk(const std::uint8_t table[256], std::uint8_t* bytes, std::size_t n) {
  // The kernel is looked up on every call, so a Force applies from the next chunk on.
  kernels::Active().encrypt(table, bytes, n);
}

void DecryptChunk(const std::uint8_t table[256], std::uint8_t* bytes, std::size_t n) {
  kernels::Active().decrypt(table, bytes, n);
}

}  // namespace tarnwick
