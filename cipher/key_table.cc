// Password hash and key table.
#include "tarnwick_format.h"

namespace tarnwick {

namespace {

// Each byte is added, then the running value is multiplied by the byte after
// it (the first byte for the last one). Arithmetic wraps modulo 2^32.
std::int32_t PasswordSeed(std::string_view password) {
  std::uint32_t h = 0;
  const std::size_t n = password.size();
  for (std::size_t i = 0; i < n; ++i) {
    h += static_cast<std::uint8_t>(password[i]);
    h *= static_cast<std::uint8_t>(password[(i + 1) % n]);
  }
  return static_cast<std::int32_t>(h);
}

// One step of the sequence: a * 70133639 + 1 modulo 10^8, with the multiplier
// split into 4-digit halves so no product leaves 32 bits. Division and
// remainder truncate toward zero, so a negative a keeps its sign.
std::int32_t NextValue(std::int32_t a) {
  const std::int32_t q = a / 10000;
  const std::int32_t r = a % 10000;
  const std::int32_t t = (q * 5449 + r * 4076) % 10000;
  return (t * 10000 + r * 5449 + 1) % 100000000;
}

// floor(a / 10^8 * 256), reduced to its low byte: floor(a / 390625).
std::uint8_t TableEntry(std::int32_t a) {
  std::int32_t e = a / 390625;
  if (a % 390625 < 0) --e;
  return static_cast<std::uint8_t>(e);
}

}  // namespace

void DeriveKeyTable(std::string_view password, KeyTable& ctx) {
  password = password.substr(0, password.find('\0'));
  DeriveKeyTableFromSeed(PasswordSeed(password), ctx);
}

void DeriveKeyTableFromSeed(std::int32_t seed, KeyTable& ctx) {
  std::int32_t a = seed;
  for (std::uint8_t& entry : ctx.table) {
    a = NextValue(a);
    entry = TableEntry(a);
  }
}

}  // namespace tarnwick
