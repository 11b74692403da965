/*
 * Test helpers that need no file system: hex decoding, tab-separated vector tables read from the
 * vectors directory, key tables from a password, a chunk-by-chunk model of the file transform, and
 * repeatable pseudo-random bytes and text. TextBytes draws its word choices from RandomBytes, so
 * the same size and seed always give the same text.
 */
#include "format_util.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace tarnwick::test {

// Reads two hex digits at a time; a trailing odd digit is ignored.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string VectorPath(const std::string& name) { return std::string(TARNWICK_VECTORS_DIR) + "/" + name; }

std::vector<std::vector<std::string>> ReadTable(const std::string& name) {
  std::ifstream in(VectorPath(name));
  if (!in) throw std::runtime_error("cannot read " + name);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a checkout with CR LF line ends
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, '\t')) fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

KeyTable Keys(const std::string& password) {
  KeyTable ctx;
  DeriveKeyTable(password, ctx);
  return ctx;
}

// Works on its own copy of data; the last chunk may be short, e.g. ChunkSize + 10 bytes takes a
// full call and then a call of 10, and empty data takes none.
Bytes Chunkwise(const KeyTable& ctx, Bytes data, bool encrypt) {
  for (std::size_t at = 0; at < data.size(); at += ChunkSize) {
    const std::size_t n = std::min(ChunkSize, data.size() - at);
    (encrypt ? EncryptChunk : DecryptChunk)(ctx.table, data.data() + at, n);
  }
  return data;
}

Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
  Bytes out(n);
  // Xorshift state; seed 0 still starts at 1, not at zero, where the shifts would leave every byte
  // zero.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

Bytes TextBytes(std::size_t n, std::uint32_t seed) {
  static const char* const kWords[] = {"the", "file", "is", "kept", "in", "place", "and", "a", "password",
                                       "turns", "it", "into", "noise", "until", "given", "back", "again", "with",
                                       "one", "line", "per", "entry", "of", "notes", "2026", "total:", "42"};
  // Draw i picks word i and draw i + 1 picks what follows it: a line end when that draw is a
  // multiple of 9, else a space. With n = 0 the loop never runs, so no draw is read.
  const Bytes draws = RandomBytes(n, seed);
  Bytes out;
  out.reserve(n + 16);
  for (std::size_t i = 0; out.size() < n; ++i) {
    const char* word = kWords[draws[i % n] % (sizeof kWords / sizeof kWords[0])];
    out.insert(out.end(), word, word + std::strlen(word));
    out.push_back(draws[(i + 1) % n] % 9 == 0 ? '\n' : ' ');
  }
  // The last word and its separator may run past n; the reserve of 16 extra bytes covers that
  // overshoot.
  out.resize(n);
  return out;
}

}  // namespace tarnwick::test
