// Helpers for the tests of the format, which need no file system: hex,
// vector tables, key tables, the chunk layout and made-up contents. The
// tests of the file job get them through test_util.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tarnwick_format.h"

namespace tarnwick::test {

using Bytes = std::vector<std::uint8_t>;

Bytes FromHex(const std::string& hex);

// Rows of a tab-separated vector file, comment lines skipped.
std::vector<std::vector<std::string>> ReadTable(const std::string& name);
std::string VectorPath(const std::string& name);

// The key table of password.
KeyTable Keys(const std::string& password);

// The file layout, as a model: chunk k of the result is chunk k of data
// transformed on its own.
Bytes Chunkwise(const KeyTable& ctx, Bytes data, bool encrypt);

// Bytes of a fixed pseudo-random pattern.
Bytes RandomBytes(std::size_t n, std::uint32_t seed);

// n bytes of text (words, spaces and line ends) picked by a fixed
// pseudo-random pattern: content the program takes for real, where random
// bytes would be refused as encrypted already.
Bytes TextBytes(std::size_t n, std::uint32_t seed);

}  // namespace tarnwick::test
