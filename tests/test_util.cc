#include "test_util.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace tarnwick::test {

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

Bytes ReadFile(const std::string& path) {
  std::ifstream in(FilePath(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(FilePath(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

KeyContext Keys(const std::string& password) {
  KeyContext ctx;
  DeriveKeyTable(password, ctx);
  return ctx;
}

Bytes Chunkwise(const KeyContext& ctx, Bytes data, bool encrypt) {
  for (std::size_t at = 0; at < data.size(); at += ChunkSize) {
    const std::size_t n = std::min(ChunkSize, data.size() - at);
    (encrypt ? EncryptChunk : DecryptChunk)(ctx.table, data.data() + at, n);
  }
  return data;
}

Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
  Bytes out(n);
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
  const Bytes draws = RandomBytes(n, seed);
  Bytes out;
  out.reserve(n + 16);
  for (std::size_t i = 0; out.size() < n; ++i) {
    const char* word = kWords[draws[i % n] % (sizeof kWords / sizeof kWords[0])];
    out.insert(out.end(), word, word + std::strlen(word));
    out.push_back(draws[(i + 1) % n] % 9 == 0 ? '\n' : ' ');
  }
  out.resize(n);
  return out;
}

std::string ConsoleText(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\n') {
      out += kConsoleNewline;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string FromConsole(const std::string& printed) {
  const std::string newline = kConsoleNewline;
  std::string out;
  for (std::size_t i = 0; i < printed.size();) {
    if (printed.compare(i, newline.size(), newline) == 0) {
      out += '\n';
      i += newline.size();
    } else {
      out += printed[i++];
    }
  }
  return out;
}

std::vector<std::string> Screen(const std::string& out) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (char ch : out) {
    std::string& line = lines.back();
    if (ch == '\r') {
      column = 0;
    } else if (ch == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      if (column < line.size()) {
        line[column] = ch;
      } else {
        line.push_back(ch);
      }
      ++column;
    }
  }
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  return lines;
}

}  // namespace tarnwick::test
