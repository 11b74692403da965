// Every kernel against the portable one, forced in turn through the kernel
// table, over lengths where the kernels change strategy and over data shapes
// that decide whether their speculative lanes pay off.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernels.h"
#include "tarnwick_format.h"
#include "format_util.h"

namespace tarnwick {
namespace {

using test::Bytes;

// The kernels other than the portable one that this processor can run.
std::vector<const kernels::Kernel*> Fast() {
  std::vector<const kernels::Kernel*> out;
  for (const auto& k : kernels::All()) {
    if (&k != &kernels::Portable() && k.available()) out.push_back(&k);
  }
  return out;
}

// Forces each kernel in turn and puts the one that ran before back.
class EveryKernel : public ::testing::Test {
 protected:
  void TearDown() override { kernels::Force(saved_->name); }

 private:
  const kernels::Kernel* saved_ = &kernels::Active();
};

// A disk image's blocks of 4 KiB (1 KiB in every other 64 KiB), each holding
// data up to a length of its own and zeros after it, and some wholly zero.
std::uint8_t ZeroGaps(std::size_t i) {
  const std::size_t block = i / 65536 % 2 ? 1024 : 4096, k = i / block;
  const std::size_t filled = k % 7 == 3 ? 0 : (k * 2654435761u >> 9) % block;
  return i % block < filled ? static_cast<std::uint8_t>(i * 2654435761u >> 13) : 0;
}

// Lines of text of assorted lengths, blank ones among them, padded with
// spaces to 160 columns, and a line of dashes after every 40.
std::uint8_t PaddedLines(std::size_t i) {
  const std::size_t line = i / 161, column = i % 161;
  if (column == 160) return '\n';
  if (line % 41 == 40) return '-';
  return column < line * 37 % 120 ? static_cast<std::uint8_t>("The quick brown fox jumps over the lazy dog."[i % 44]) : ' ';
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
    else if (shape == "zero-gaps") b[i] = ZeroGaps(i);
    else if (shape == "padded-lines") b[i] = PaddedLines(i);
  }
  return b;
}

// Lengths around the places where the kernels switch: vector width, the
// warm-ups (256 and 512), the smallest chunks that run in lanes (8, 16 and 64
// lanes of at least two warm-ups each, plus one warm-up), and whole chunks.
std::vector<std::size_t> Lengths() {
  // 256, 1024 and 2048 are one block of 16 x 16 bytes and one and two of 32 x
  // 32, 4096 one of 64 x 64: decryption keeps whole blocks transposed.
  std::vector<std::size_t> n = {0,   1,   2,   3,   15,  16,   17,   63,   64,   65,  127, 128, 129,
                                255, 256, 257, 511, 512, 513, 1023, 1024, 1025, 2048, 4096};
  // ... and where whole chunks stay transposed (multiples of 8192 from 256 KiB
  // in 64 lanes, of 2048 from 128 KiB in 32, of 512 from 64 KiB in 16).
  for (std::size_t edge : {std::size_t{256 + 8 * 512}, std::size_t{512 + 16 * 1024}, std::size_t{512 + 64 * 1024},
                           std::size_t{64 * 4096}, std::size_t{32 * 4096}, std::size_t{16 * 4096}}) {
    for (std::size_t d : {edge - 1, edge, edge + 1}) n.push_back(d);
  }
  // Whole-chunk lengths whose segments are not a power of two long: 130 and
  // 320 pieces of 32 bytes (the first not a multiple of 32), 80 of 64.
  for (std::size_t d : {std::size_t{65537}, std::size_t{130 * 1024}, std::size_t{40 * 8192}, ChunkSize - 1, ChunkSize}) {
    n.push_back(d);
  }
  return n;
}

// Every fast kernel gives the portable kernel's bytes for `plain`, both ways.
void CheckEveryKernel(const KeyTable& ctx, const Bytes& plain, const std::string& trace) {
  const std::size_t n = plain.size();
  Bytes cipher = plain, raw_decrypted = plain;
  kernels::Portable().encrypt(ctx.table, cipher.data(), n);
  kernels::Portable().decrypt(ctx.table, raw_decrypted.data(), n);
  for (const auto* k : Fast()) {
    SCOPED_TRACE(std::string(k->name) + " " + trace);
    ASSERT_TRUE(kernels::Force(k->name));
    Bytes got = plain;
    EncryptChunk(ctx.table, got.data(), n);
    ASSERT_EQ(got, cipher);
    // Decrypting the portable kernel's output, and bytes that were never
    // encrypted: a kernel that got both directions wrong alike fails.
    DecryptChunk(ctx.table, got.data(), n);
    ASSERT_EQ(got, plain);
    got = plain;
    DecryptChunk(ctx.table, got.data(), n);
    ASSERT_EQ(got, raw_decrypted);
  }
}

TEST_F(EveryKernel, MatchesPortableForEveryLengthShapeAndTable) {
  const std::string shapes[] = {"random",   "zero", "constant", "period3",     "period16",
                                "text",     "runs", "zero-gaps", "padded-lines"};
  // The empty password's table has K[0] = 0.
  const char* passwords[] = {"", "kd47mv", "\xff\xfe\x80"};
  for (const auto* k : Fast()) std::printf("checking kernel %s\n", k->name);
  for (const char* pw : passwords) {
    KeyTable ctx;
    DeriveKeyTable(pw, ctx);
    for (const auto& shape : shapes) {
      for (std::size_t n : Lengths()) {
        // Whole chunks differ from the lengths just past the lane minimums
        // only in how many segments there are, and in the shapes whose runs
        // are repaired in the layout: five shapes suffice there.
        const bool whole_chunk_shape = shape == "random" || shape == "zero" || shape == "runs" ||
                                       shape == "zero-gaps" || shape == "padded-lines";
        if (n > 70000 && (pw != passwords[1] || !whole_chunk_shape)) continue;
        CheckEveryKernel(ctx, Shaped(shape, n), shape + " n=" + std::to_string(n) + " password '" + pw + "'");
      }
    }
  }
}

// Runs of one byte value or of a short pattern inside random data. Where the
// run covers a lane's warm-up, the lane's guess never meets the true chain,
// and the repair has to find the run's true states from its period; these
// cases put runs across every kind of boundary: chunk ends, segment starts at
// every alignment, vector widths, and runs too long for the period search.
struct PeriodicRun {
  std::size_t period, start, length;
};

Bytes WithRuns(std::size_t n, const std::vector<PeriodicRun>& runs, std::uint32_t seed) {
  Bytes b = test::RandomBytes(n, seed);
  for (const PeriodicRun& run : runs) {
    const Bytes pattern = test::RandomBytes(run.period, seed += 1);
    for (std::size_t i = 0; i < run.length; ++i) b[run.start + i] = pattern[i % run.period];
  }
  return b;
}

TEST_F(EveryKernel, MatchesPortableOnPeriodicRunsInsideRandomData) {
  KeyTable ctx;
  DeriveKeyTable("kd47mv", ctx);
  std::vector<std::pair<std::size_t, std::vector<PeriodicRun>>> cases;
  // Whole chunks: a run filling all but the first or last byte, and runs that
  // start and end at assorted alignments around the 64 segments of a chunk.
  const std::size_t n = ChunkSize, segment = ChunkSize / 64;
  for (std::size_t p : {1, 3, 64}) {
    cases.push_back({n, {{p, 0, n - 1}}});
    cases.push_back({n, {{p, 1, n - 1}}});
  }
  const std::size_t periods[] = {1, 2, 5, 16, 37, 64, 65, 200};
  const std::size_t shifts[] = {0, 1, 31, 63, segment - 1, segment - 257};
  for (std::size_t i = 0; i < 16; ++i) {
    const std::size_t start = (i * 7 % 64) * segment + shifts[i % 6];
    const std::size_t length = std::min(n - start, (i % 4 + 1) * segment / 2 + shifts[(i + 3) % 6]);
    cases.push_back({n, {{periods[i % 8], start, length}}});
  }
  // The same around the 32 and 16 segments of the 32- and 16-lane kernels'
  // whole chunks.
  for (const std::size_t lanes : {32, 16}) {
    const std::size_t lane_segment = ChunkSize / lanes;
    for (std::size_t i = 0; i < 8; ++i) {
      const std::size_t start = (i * 5 % lanes) * lane_segment + shifts[i % 6];
      const std::size_t length = std::min(n - start, (i % 3 + 1) * lane_segment / 2 + shifts[(i + 2) % 6]);
      cases.push_back({n, {{periods[(i + 3) % 8], start, length}}});
    }
  }
  // Chunks that run in lanes with a pass of transposes each, and in eight
  // scalar lanes: runs starting at every alignment within a segment.
  for (std::size_t m : {std::size_t{70001}, std::size_t{5000}}) {
    const std::size_t warmup = m > 10000 ? 512 : 256;
    const std::size_t lane = m > 10000 ? (m - warmup) / 64 / 64 * 64 : (m - warmup) / 8;
    for (std::size_t a = 0; a < 64; ++a) {
      const std::size_t start = warmup + (a % 5) * lane + a;
      const std::size_t length = std::min(m - start, lane + a * 37 % 200);
      cases.push_back({m, {{a % 16 == 0 ? 1 : a + 1, start, length}}});
    }
  }
  // Long runs back to back, each with its own period (the longest period
  // looked for, 256, and one past it among them), from the chunk's first byte
  // or ending at its last, in whole chunks and in lengths that are not.
  for (std::size_t m : {ChunkSize, ChunkSize - 12345, std::size_t{300001}}) {
    for (std::size_t first : {std::size_t{0}, std::size_t{3}}) {
      std::vector<PeriodicRun> runs;
      std::size_t at = first;
      for (std::size_t p : {1, 7, 256, 257, 2, 1, 90}) {
        const std::size_t length = std::min(m - at, 16384 + p * 97);
        runs.push_back({p, at, length});
        at += length + (p == 257 ? 5000 : 0);  // random bytes after the unfound period
      }
      runs.push_back({3, at, m - at});
      cases.push_back({m, runs});
    }
  }
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const auto& [size, runs] = cases[c];
    std::string trace = "n=" + std::to_string(size);
    for (const auto& run : runs) {
      trace += ", period " + std::to_string(run.period) + " at " + std::to_string(run.start) + " for " +
               std::to_string(run.length);
    }
    CheckEveryKernel(ctx, WithRuns(size, runs, static_cast<std::uint32_t>(c) * 1000), trace);
  }
}

TEST(KernelTable, ForceRefusesUnknownNamesAndKeepsTheActiveKernel) {
  const kernels::Kernel& before = kernels::Active();
  EXPECT_FALSE(kernels::Force("no-such-kernel"));
  EXPECT_EQ(&kernels::Active(), &before);
  EXPECT_EQ(std::string(kernels::Portable().name), "portable");
}

}  // namespace
}  // namespace tarnwick
