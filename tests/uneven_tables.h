// The key tables of uneven shape: those with at most 128 distinct values,
// and those that are a permutation of 0..255. A wrong password whose table is
// one of them leaves its result slightly uneven, which is the hardest case
// for the content check; the tests and the wrong-password harness try every
// one of them.
#pragma once

#include <cstdint>
#include <vector>

namespace tarnwick::test {

// Whether a key table is of uneven shape.
bool UnevenTable(const std::uint8_t table[256]);

// One seed (DeriveKeyTableFromSeed) for each distinct uneven table, in
// ascending order of the tables' bytes. Computed once, on first use, with up
// to `threads` threads (0: one per processor); about a second on one core.
const std::vector<std::int32_t>& UnevenTableSeeds(unsigned threads = 0);

}  // namespace tarnwick::test
