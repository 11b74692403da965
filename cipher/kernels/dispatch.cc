// EncryptChunk and DecryptChunk: the one dispatch point between the kernels.
#include <atomic>

#include "kernels.h"
#include "tarnwick_format.h"

namespace tarnwick {
namespace kernels {

void PortableEncrypt(const std::uint8_t table[256], std::uint8_t* b, std::size_t n);
void PortableDecrypt(const std::uint8_t table[256], std::uint8_t* b, std::size_t n);
void ScalarEncrypt(const std::uint8_t table[256], std::uint8_t* b, std::size_t n);
void ScalarDecrypt(const std::uint8_t table[256], std::uint8_t* b, std::size_t n);
#if TARNWICK_HAVE_AVX2
void Avx2Encrypt(const std::uint8_t table[256], std::uint8_t* b, std::size_t n);
void Avx2Decrypt(const std::uint8_t table[256], std::uint8_t* b, std::size_t n);
#endif
#if TARNWICK_HAVE_AVX512BW
void Avx512bwEncrypt(const std::uint8_t table[256], std::uint8_t* b, std::size_t n);
void Avx512bwDecrypt(const std::uint8_t table[256], std::uint8_t* b, std::size_t n);
#endif
#if TARNWICK_HAVE_AVX512
void Avx512Encrypt(const std::uint8_t table[256], std::uint8_t* b, std::size_t n);
void Avx512Decrypt(const std::uint8_t table[256], std::uint8_t* b, std::size_t n);
#endif
#if TARNWICK_HAVE_NEON
void NeonEncrypt(const std::uint8_t table[256], std::uint8_t* b, std::size_t n);
void NeonDecrypt(const std::uint8_t table[256], std::uint8_t* b, std::size_t n);
#endif

namespace {

// The availability test for kernels that every processor this binary is built for can run; both
// portable and scalar use it, so Best never falls back to nothing.
bool Always() { return true; }

#if TARNWICK_HAVE_AVX2
// __builtin_cpu_supports checks the processor running the program, not the build target, so a
// binary built with AVX2 code still picks another kernel on older processors.
bool HasAvx2() { return __builtin_cpu_supports("avx2"); }
#endif
#if TARNWICK_HAVE_AVX512BW
bool HasAvx512Bw() { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"); }
#endif
#if TARNWICK_HAVE_AVX512
// VBMI alone is not enough: the foundation and BW bits are tested too.
bool HasAvx512Vbmi() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}
#endif

// In order of preference, the best last.
constexpr Kernel kKernels[] = {
    {"portable", Always, PortableEncrypt, PortableDecrypt},
    {"scalar", Always, ScalarEncrypt, ScalarDecrypt},
#if TARNWICK_HAVE_AVX2
    {"avx2", HasAvx2, Avx2Encrypt, Avx2Decrypt},
#endif
#if TARNWICK_HAVE_AVX512BW
    {"avx512bw", HasAvx512Bw, Avx512bwEncrypt, Avx512bwDecrypt},
#endif
#if TARNWICK_HAVE_AVX512
    {"avx512", HasAvx512Vbmi, Avx512Encrypt, Avx512Decrypt},
#endif
#if TARNWICK_HAVE_NEON
    // Every ARMv8-A processor has NEON.
    {"neon", Always, NeonEncrypt, NeonDecrypt},
#endif
};

// The best kernel this processor can run: the last available one.
const Kernel* Best() {
  // Later available entries overwrite earlier ones, so table order alone decides preference; with
  // AVX2 but no AVX-512BW, the loop ends on "avx2".
  const Kernel* best = &kKernels[0];
  for (const Kernel& k : kKernels) {
    if (k.available()) best = &k;
  }
  return best;
}

const Kernel* Find(std::string_view name) {
  // Exact, case-sensitive match; with duplicate names the first entry would win.
  for (const Kernel& k : kKernels) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

std::atomic<const Kernel*>& Current() {
  // A function-local static is initialised once, thread-safely, on the first call, so Best runs at
  // first use and never again.
  static std::atomic<const Kernel*> current{Best()};
  return current;
}

}  // namespace

std::span<const Kernel> All() { return kKernels; }

const Kernel& Portable() { return kKernels[0]; }

// A relaxed load suffices because the pointer only ever targets constant table entries; a Force on
// another thread may be seen a little later.
const Kernel& Active() { return *Current().load(std::memory_order_relaxed); }

bool Force(std::string_view name) { return ChooseChunkKernel(name) == KernelChoice::Chosen; }

}  // namespace kernels

std::vector<std::string_view> ChunkKernelNames(bool runnable_only) {
  std::vector<std::string_view> names;
  for (const kernels::Kernel& k : kernels::All()) {
    // Names keep table order, portable first, whether or not filtered.
    if (!runnable_only || k.available()) names.push_back(k.name);
  }
  return names;
}

KernelChoice ChooseChunkKernel(std::string_view name) {
  const kernels::Kernel* k = kernels::Find(name);
  // Unknown is reported before availability is checked, and the store happens only on success, so
  // a refused choice leaves the active kernel as it was.
  if (!k) return KernelChoice::Unknown;
  if (!k->available()) return KernelChoice::NotSupported;
  kernels::Current().store(k, std::memory_order_relaxed);
  return KernelChoice::Chosen;
}

std::string_view ChunkKernelName() { return kernels::Active().name; }

void EncryptChunk(const std::uint8_t table[256], std::uint8_t* bytes, std::size_t n) {
  // Active is read on every call, so a Force takes effect from the next chunk on.
  kernels::Active().encrypt(table, bytes, n);
}

void DecryptChunk(const std::uint8_t table[256], std::uint8_t* bytes, std::size_t n) {
  kernels::Active().decrypt(table, bytes, n);
}

}  // namespace tarnwick
