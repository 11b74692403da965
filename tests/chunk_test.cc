/*
 * Checks EncryptChunk and DecryptChunk, which transform a buffer in place with the table of a
 * KeyTable that test::Keys builds from a password. Known answers come from the rows of chunks.tsv.
 * The other tests round-trip random data at many lengths and passwords, pin a one-byte chunk to an
 * XOR with the table's first byte, and show that neither another table nor a second encryption
 * gives the plaintext back.
 */
#include <gtest/gtest.h>

#include <memory>

#include "format_util.h"
#include "tarnwick_format.h"

namespace tarnwick {
namespace {

using test::Bytes;
using test::FromHex;

using test::Keys;

TEST(Chunk, MatchesKnownChunks) {
  const auto rows = test::ReadTable("chunks.tsv");
  ASSERT_GE(rows.size(), 6u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    // A "-" in the password column gives an empty byte string; any other cell is read as hex.
    const auto pw = row[0] == "-" ? Bytes() : FromHex(row[0]);
    const KeyTable ctx = Keys(std::string(pw.begin(), pw.end()));
    Bytes data = FromHex(row[1]);
    const Bytes cipher = FromHex(row[2]);
    EncryptChunk(ctx.table, data.data(), data.size());
    EXPECT_EQ(data, cipher) << "password " << row[0] << " plaintext " << row[1];
    // Decrypting the same buffer in place must give back the row's plaintext, so each row checks
    // both directions.
    DecryptChunk(ctx.table, data.data(), data.size());
    EXPECT_EQ(data, FromHex(row[1])) << "password " << row[0];
  }
}

// Round trips at the lengths where the passes' first, middle and last steps
// meet, and at the chunk size.
TEST(Chunk, DecryptUndoesEncryptAtBoundaryLengths) {
  const std::size_t lengths[] = {0, 1, 2, 3, 4, 5, 63, 64, 65, 255, 256, 4097, ChunkSize - 1, ChunkSize};
  const char* passwords[] = {"", "kd47mv", "\xff\xfe\x80", "hello world"};
  for (const char* pw : passwords) {
    const KeyTable ctx = Keys(pw);
    for (std::size_t n : lengths) {
      // Seeding with the length keeps each length's data the same from run to run.
      const Bytes plain = test::RandomBytes(n, static_cast<std::uint32_t>(n));
      Bytes data = plain;
      EncryptChunk(ctx.table, data.data(), n);
      // Lengths 0 and 1 may stay unchanged: a single byte becomes v ^ table[0], as the next test
      // shows, which equals v whenever that table byte is zero.
      if (n >= 2) {
        EXPECT_NE(data, plain) << "n=" << n;
      }
      DecryptChunk(ctx.table, data.data(), n);
      EXPECT_EQ(data, plain) << "n=" << n << " password " << pw;
    }
  }
}

TEST(Chunk, OneByteChunkTouchesOnlyThatByte) {
  const KeyTable ctx = Keys("kd47mv");
  // An exact one-byte allocation: a read past it shows under AddressSanitizer.
  auto one = std::make_unique<std::uint8_t[]>(1);
  for (int v = 0; v < 256; ++v) {
    one[0] = static_cast<std::uint8_t>(v);
    EncryptChunk(ctx.table, one.get(), 1);
    EXPECT_EQ(one[0], static_cast<std::uint8_t>(v ^ ctx.table[0]));
    DecryptChunk(ctx.table, one.get(), 1);
    EXPECT_EQ(one[0], v);
  }
}

TEST(Chunk, WrongTableGivesOtherBytesAndEncryptIsNotItsOwnInverse) {
  const KeyTable right = Keys("kd47mv"), wrong = Keys("kd47mw");
  const Bytes plain = test::RandomBytes(4096, 7);
  Bytes data = plain;
  EncryptChunk(right.table, data.data(), data.size());
  Bytes other = data;
  DecryptChunk(wrong.table, other.data(), other.size());
  EXPECT_NE(other, plain);
  EncryptChunk(right.table, data.data(), data.size());
  EXPECT_NE(data, plain);
}

}  // namespace
}  // namespace tarnwick
