#include "uneven_tables.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "tarnwick_format.h"

namespace tarnwick::test {

namespace {

// A table's entry i comes from the i-th value of a sequence modulo 10^8,
// divided by 390625 (10^8 / 256). Adding 390625 to the seed moves every value
// by a multiple of 390625, which shifts each entry by a constant modulo 256,
// so the seeds r and -r for r < 390625 find every uneven shape, and
// +-(r + k * 390625) for k = 0..255 the tables that may have it. Values that
// cross zero on the way lose the shift's regularity (division truncates toward
// zero), so each of those tables is looked at again.
constexpr std::int32_t kStep = 390625;

std::array<std::uint8_t, 256> TableOf(std::int32_t seed) {
  KeyTable ctx;
  DeriveKeyTableFromSeed(seed, ctx);
  std::array<std::uint8_t, 256> table;
  std::copy(std::begin(ctx.table), std::end(ctx.table), table.begin());
  return table;
}

std::vector<std::int32_t> Enumerate(unsigned threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // The residues whose seed gives an uneven table, with their sign.
  std::vector<std::vector<std::int32_t>> found(threads);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([t, threads, &found] {
      for (std::int32_t r = static_cast<std::int32_t>(t); r < kStep; r += static_cast<std::int32_t>(threads)) {
        for (const std::int32_t seed : {r, -r}) {
          if (UnevenTable(TableOf(seed).data())) found[t].push_back(seed);
          if (r == 0) break;
        }
      }
    });
  }
  for (std::thread& w : workers) w.join();
  std::map<std::array<std::uint8_t, 256>, std::int32_t> tables;
  for (const auto& seeds : found) {
    for (const std::int32_t seed : seeds) {
      const std::int32_t sign = seed < 0 ? -1 : 1;
      for (std::int32_t k = 0; k < 256; ++k) {
        const std::int32_t s = sign * (sign * seed + k * kStep);
        const std::array<std::uint8_t, 256> table = TableOf(s);
        if (UnevenTable(table.data())) tables.emplace(table, s);
      }
    }
  }
  std::vector<std::int32_t> seeds;
  seeds.reserve(tables.size());
  for (const auto& [table, seed] : tables) seeds.push_back(seed);
  return seeds;
}

}  // namespace

bool UnevenTable(const std::uint8_t table[256]) {
  bool seen[256] = {};
  int distinct = 0;
  for (int i = 0; i < 256; ++i) distinct += !std::exchange(seen[table[i]], true);
  return distinct <= 128 || distinct == 256;
}

const std::vector<std::int32_t>& UnevenTableSeeds(unsigned threads) {
  static std::once_flag once;
  static std::vector<std::int32_t> seeds;
  std::call_once(once, [threads] { seeds = Enumerate(threads); });
  return seeds;
}

}  // namespace tarnwick::test
