#include <gtest/gtest.h>

#include "tarnwick_format.h"
#include "format_util.h"

namespace tarnwick {
namespace {

using test::FromHex;

std::string Password(const std::string& hex) {
  if (hex == "-") return "";
  const auto bytes = FromHex(hex);
  return std::string(bytes.begin(), bytes.end());
}

// Every known table: empty password, high bytes, overflowing hashes, negative
// seeds, and a seed that is a negative multiple of 10^8.
TEST(KeyTable, MatchesKnownTables) {
  const auto rows = test::ReadTable("key-tables.tsv");
  ASSERT_GE(rows.size(), 8u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    KeyTable ctx;
    DeriveKeyTable(Password(row[0]), ctx);
    const auto expected = FromHex(row[2]);
    ASSERT_EQ(expected.size(), 256u);
    EXPECT_EQ(test::Bytes(ctx.table, ctx.table + 256), expected) << "password " << row[0] << " seed " << row[1];
  }
}

TEST(KeyTable, PasswordEndsAtFirstZeroByte) {
  KeyTable a, b;
  DeriveKeyTable(std::string("kd47mv\0tail", 11), a);
  DeriveKeyTable("kd47mv", b);
  EXPECT_EQ(test::Bytes(a.table, a.table + 256), test::Bytes(b.table, b.table + 256));
}

}  // namespace
}  // namespace tarnwick
