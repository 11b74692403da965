// Every kernel against the portable one, forced in turn through the kernel
// table, over lengths where the kernels change strategy and over data shapes
// that decide whether their speculative lanes pay off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kernels.h"
#include "tarnwick.h"
#include "test_util.h"

namespace tarnwick {
namespace {

using test::Bytes;

// Forces a kernel for one test and puts the one that ran before back.
class ForcedKernel : public ::testing::TestWithParam<const kernels::Kernel*> {
 protected:
  void SetUp() override {
    if (!GetParam()->available()) GTEST_SKIP() << GetParam()->name << " needs instructions this processor lacks";
    ASSERT_TRUE(kernels::Force(GetParam()->name));
  }
  void TearDown() override { kernels::Force(saved_->name); }

 private:
  const kernels::Kernel* saved_ = &kernels::Active();
};

std::vector<const kernels::Kernel*> FastKernels() {
  std::vector<const kernels::Kernel*> out;
  for (const auto& k : kernels::All()) {
    if (&k != &kernels::Portable()) out.push_back(&k);
  }
  return out;
}

Bytes Shaped(const std::string& shape, std::size_t n) {
  Bytes b(n);
  if (shape == "random") return test::RandomBytes(n, static_cast<std::uint32_t>(n * 31 + 7));
  for (std::size_t i = 0; i < n; ++i) {
    if (shape == "zero") b[i] = 0;
    else if (shape == "constant") b[i] = 0xA5;
    else if (shape == "period3") b[i] = static_cast<std::uint8_t>("\x01\x80\xff"[i % 3]);
    else if (shape == "period16") b[i] = static_cast<std::uint8_t>(i % 16 * 17);
    else if (shape == "text") b[i] = static_cast<std::uint8_t>("The quick brown fox jumps over the lazy dog.\n"[i % 45]);
    else if (shape == "runs") b[i] = static_cast<std::uint8_t>(i / 5000 % 3 == 0 ? 0 : i * 2654435761u >> 13);
  }
  return b;
}

// Lengths around the places where the kernels switch: vector width, the
// warm-ups (256 and 512), the smallest chunks that run in lanes (8 and 64
// lanes of at least two warm-ups each, plus one warm-up), and whole chunks.
std::vector<std::size_t> Lengths() {
  std::vector<std::size_t> n = {0, 1, 2, 3, 63, 64, 65, 127, 128, 129, 255, 256, 257, 511, 512, 513, 4096};
  const std::size_t edges[] = {256 + 8 * 512, 512 + 64 * 1024, 65537, ChunkSize - 1, ChunkSize};
  for (std::size_t edge : edges) {
    for (std::size_t d : {edge - 1, edge, edge + 1}) n.push_back(d);
  }
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer build keeps every boundary but checks whole chunks once.
  std::erase_if(n, [](std::size_t v) { return v > 65537 && v != ChunkSize; });
#endif
  return n;
}

TEST_P(ForcedKernel, MatchesPortableForEveryLengthShapeAndTable) {
  const std::string shapes[] = {"random", "zero", "constant", "period3", "period16", "text", "runs"};
  // The empty password's table has K[0] = 0.
  const char* passwords[] = {"", "kd47mv", "\xff\xfe\x80"};
  for (const char* pw : passwords) {
    KeyContext ctx;
    DeriveKeyTable(pw, ctx);
    for (const auto& shape : shapes) {
      for (std::size_t n : Lengths()) {
        SCOPED_TRACE(shape + " n=" + std::to_string(n) + " password '" + pw + "'");
        const Bytes plain = Shaped(shape, n);
        Bytes want = plain;
        kernels::Portable().encrypt(ctx.table, want.data(), n);
        Bytes got = plain;
        EncryptChunk(ctx.table, got.data(), n);
        ASSERT_EQ(got, want);
        // Decrypt the portable cipher text, so a kernel that got both
        // directions wrong the same way does not pass.
        DecryptChunk(ctx.table, want.data(), n);
        ASSERT_EQ(want, plain);
        // And a decrypt of bytes that were never encrypted.
        Bytes raw = plain, raw_want = plain;
        DecryptChunk(ctx.table, raw.data(), n);
        kernels::Portable().decrypt(ctx.table, raw_want.data(), n);
        ASSERT_EQ(raw, raw_want);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ForcedKernel, ::testing::ValuesIn(FastKernels()),
                         [](const auto& info) { return std::string(info.param->name); });

TEST(KernelTable, ForceRefusesUnknownNamesAndKeepsTheActiveKernel) {
  const kernels::Kernel& before = kernels::Active();
  EXPECT_FALSE(kernels::Force("no-such-kernel"));
  EXPECT_EQ(&kernels::Active(), &before);
  EXPECT_EQ(std::string(kernels::Portable().name), "portable");
}

}  // namespace
}  // namespace tarnwick
