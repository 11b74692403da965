// Wrong passwords tried against the content check in this process: contents
// of many shapes (text in several encodings, sparse and zero-heavy files,
// signature formats, short files, files of several chunks) are encrypted
// under one key table, then decrypted and judged under wrong tables as the
// program judges them: random seeds from a seeded generator, so that runs
// repeat, and every table of uneven shape. Prints per shape the tries and how
// many were accepted (any verdict but Random), and notes a shape whose right
// table is refused; exits 1 when a wrong table is accepted on a content of 64
// bytes or more.
//
// Usage: tarnwick_wrong_passwords [--tries N] [--short] [--threads T]
//   --large-tries N  tries on each shape over 4 KiB instead (the uneven tables among them)
//   --from-size N    only the shapes of N bytes and more
//   --up-to N        only the shapes of N bytes and less
//   --tries N    tries in all (default 120,000,000), nine tenths on the
//                shapes of at most 4 KiB, the rest on the larger ones; each
//                shape gets every uneven table on top
//   --short      a run of a few seconds (for the tests): a sample of the
//                uneven tables and a few random seeds per shape
//   --threads T  threads (default: one per processor)
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "judge_drive.h"
#include "tarnwick_format.h"
#include "uneven_tables.h"

namespace {

using tarnwick::ChunkSize;
using tarnwick::ContentKind;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kNeverAcceptedFrom = 64;  // wrong tables never pass from this size on
constexpr std::size_t kSmall = 4096;             // shapes up to this size get most of the tries

std::uint64_t SplitMix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Words of a language, written in some encoding, with spaces, punctuation
// and line ends, cut to n bytes.
Bytes Words(const std::vector<std::string>& words, std::size_t n, std::uint64_t seed) {
  Bytes out;
  for (std::uint64_t i = 0; out.size() < n; ++i) {
    const std::string& w = words[SplitMix(seed + i) % words.size()];
    out.insert(out.end(), w.begin(), w.end());
    out.push_back(i % 11 == 10 ? '\n' : i % 7 == 6 ? ',' : ' ');
  }
  out.resize(n);
  return out;
}

const std::vector<std::string> kEnglish = {"the", "file", "was", "saved", "before", "meeting", "notes",
                                           "Thursday", "and", "room", "214", "of", "a", "report", "budget"};
// Russian in UTF-8, and the same words in Windows-1251.
const std::vector<std::string> kRussianUtf8 = {"\xd0\xb2", "\xd0\xb4\xd0\xbe\xd0\xbc", "\xd0\xbc\xd0\xb8\xd1\x80",
                                               "\xd0\xbf\xd0\xbb\xd0\xb0\xd0\xbd", "\xd0\xbe\xd1\x82\xd1\x87\xd1\x91\xd1\x82"};
const std::vector<std::string> kRussian1251 = {"\xe2", "\xe4\xee\xec", "\xec\xe8\xf0", "\xef\xeb\xe0\xed",
                                               "\xee\xf2\xf7\xb8\xf2"};

// UTF-16 text with its byte order mark, n bytes.
Bytes Utf16(std::size_t n, std::uint64_t seed) {
  Bytes out = {0xFF, 0xFE};
  for (const std::uint8_t c : Words(kEnglish, n / 2, seed)) out.insert(out.end(), {c, 0});
  out.resize(n);
  return out;
}

// Zeros with a 01 byte every `every` bytes.
Bytes Sparse(std::size_t n, std::size_t every) {
  Bytes out(n);
  for (std::size_t i = every - 1; i < n; i += every) out[i] = 1;
  return out;
}

// Records of small numbers and names padded with zeros, as programs write.
Bytes ZeroHeavy(std::size_t n, std::uint64_t seed) {
  Bytes out(n);
  for (std::size_t i = 0; i + 32 <= n; i += 32) {
    const std::uint64_t r = SplitMix(seed + i);
    out[i] = static_cast<std::uint8_t>(i / 32);
    out[i + 1] = static_cast<std::uint8_t>(i / 8192);
    out[i + 4] = static_cast<std::uint8_t>(r % 100);
    std::memcpy(&out[i + 8], "item", 4);
    out[i + 12] = static_cast<std::uint8_t>('0' + r % 10);
  }
  return out;
}

std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

void Le(Bytes& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Be32(Bytes& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Deflate's stored blocks of data (no compression).
Bytes Stored(const Bytes& data) {
  Bytes out;
  for (std::size_t at = 0; at == 0 || at < data.size(); at += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, data.size() - at);
    out.push_back(at + n >= data.size() ? 1 : 0);
    Le(out, static_cast<std::uint32_t>(n), 2);
    Le(out, static_cast<std::uint32_t>(~n & 0xFFFF), 2);
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  return out;
}

Bytes Gzip(const Bytes& data) {
  Bytes out = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
  const Bytes body = Stored(data);
  out.insert(out.end(), body.begin(), body.end());
  Le(out, Crc32(data.data(), data.size()), 4);
  Le(out, static_cast<std::uint32_t>(data.size()), 4);
  return out;
}

// A grey picture of w x w pixels, its rows a gradient.
Bytes Png(std::uint32_t w) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto chunk = [&out](const char* type, const Bytes& data) {
    Be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    Be32(out, Crc32(&out[at], out.size() - at));
  };
  Bytes header;
  Be32(header, w);
  Be32(header, w);
  header.insert(header.end(), {8, 0, 0, 0, 0});
  chunk("IHDR", header);
  Bytes pixels;
  for (std::uint32_t y = 0; y < w; ++y) {
    pixels.push_back(0);
    for (std::uint32_t x = 0; x < w; ++x) pixels.push_back(static_cast<std::uint8_t>((x + y) * 255 / (2 * w)));
  }
  Bytes z = {0x78, 0x01};
  const Bytes body = Stored(pixels);
  z.insert(z.end(), body.begin(), body.end());
  Be32(z, 1);  // Adler-32 is not checked by the judge; any value keeps the shape
  chunk("IDAT", z);
  chunk("IEND", {});
  return out;
}

Bytes Zip(const Bytes& data) {
  Bytes out;
  const std::uint32_t crc = Crc32(data.data(), data.size());
  const auto header = [&](std::uint32_t magic, bool central) {
    Le(out, magic, 4);
    if (central) Le(out, 20, 2);
    Le(out, 20, 2);
    Le(out, 0, 2);  // flags
    Le(out, 0, 2);  // stored
    Le(out, 0, 4);  // time and date
    Le(out, crc, 4);
    Le(out, static_cast<std::uint32_t>(data.size()), 4);
    Le(out, static_cast<std::uint32_t>(data.size()), 4);
    Le(out, 8, 2);  // name length
    Le(out, 0, 2);
    if (central) Le(out, 0, 4), Le(out, 0, 4), Le(out, 0, 4);
    out.insert(out.end(), {'n', 'o', 't', 'e', '.', 't', 'x', 't'});
  };
  header(0x04034B50, false);
  out.insert(out.end(), data.begin(), data.end());
  const std::size_t central = out.size();
  header(0x02014B50, true);
  Le(out, 0x06054B50, 4);
  Le(out, 0, 4);
  Le(out, 1, 2);
  Le(out, 1, 2);
  Le(out, static_cast<std::uint32_t>(out.size() - central - 4 - 4 - 4), 4);
  Le(out, static_cast<std::uint32_t>(central), 4);
  Le(out, 0, 2);
  return out;
}

// A Windows icon of one 16 x 16 picture of 32 bits, cut at n bytes.
Bytes Icon(std::size_t n) {
  Bytes out = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0};
  Le(out, 40 + 16 * 16 * 4 + 64, 4);
  Le(out, 22, 4);
  Le(out, 40, 4);
  Le(out, 16, 4);
  Le(out, 32, 4);
  Le(out, 1, 2);
  Le(out, 32, 2);
  out.resize(out.size() + 24);
  for (int i = 0; i < 256; ++i) out.insert(out.end(), {static_cast<std::uint8_t>(i), 0x80, 0x20, 0xFF});
  out.resize(out.size() + 64);
  out.resize(std::min(n, out.size()));
  return out;
}

Bytes Text(std::size_t n, std::uint64_t seed) { return Words(kEnglish, n, seed); }

Bytes Json(std::size_t n) {
  std::string s = "{\"name\": \"report\", \"pages\": 12, \"tags\": [\"budget\", \"2024\"], \"done\": false}\n";
  while (s.size() < n) s += s;
  return Bytes(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
}

Bytes Concat(std::vector<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Shape {
  std::string name;
  Bytes content;
};

std::vector<Shape> Shapes() {
  std::vector<Shape> shapes;
  for (const std::size_t n : {16, 24, 32, 48, 63, 64, 100, 256, 1024, 4096}) {
    shapes.push_back({"ascii text", Text(n, n)});
    shapes.push_back({"binary with zeros", ZeroHeavy(n, n)});
  }
  for (const std::size_t n : {16, 32, 63, 64, 256, 1024, 4096}) {
    shapes.push_back({"utf-8 text", Words(kRussianUtf8, n, n)});
    shapes.push_back({"utf-16 text", Utf16(n, n)});
    shapes.push_back({"cp1251 text", Words(kRussian1251, n, n)});
    shapes.push_back({"json", Json(n)});
  }
  for (const std::size_t n : {16, 40, 63, 64, 200, 1150}) shapes.push_back({"icon", Icon(n)});
  shapes.push_back({"sparse 01 every 1 KiB", Sparse(64 << 10, 1024)});
  shapes.push_back({"sparse 01 every 4 KiB", Sparse(64 << 10, 4096)});
  shapes.push_back({"sparse, 1 MiB + 4 KiB", Sparse((1 << 20) + 4096, 4096)});
  shapes.push_back({"zero-heavy binary", ZeroHeavy(64 << 10, 5)});
  shapes.push_back({"gzip", Gzip(Text(20000, 9))});
  shapes.push_back({"png", Png(64)});
  shapes.push_back({"zip", Zip(Text(30000, 11))});
  shapes.push_back({"ascii text", Text(64 << 10, 13)});
  shapes.push_back({"text, 3 MiB", Text(3 << 20, 17)});
  // Four chunks the first look cannot tell, then text: judged by the samples.
  shapes.push_back({"sparse, then text, 6 MiB", Concat({Sparse(4 << 20, 4096), Text(2 << 20, 19)})});
  return shapes;
}

struct Options {
  std::uint64_t tries = 120'000'000;
  bool short_run = false;
  unsigned threads = 0;
  std::uint64_t large_tries = 0;  // tries on each shape over kSmall; 0: a tenth of --tries shared out
  std::size_t from_size = 0;      // only the shapes of at least this many bytes
  std::size_t up_to = SIZE_MAX;   // and of at most this many
};

struct Row {
  std::uint64_t tries = 0;
  std::uint64_t accepted = 0;
  bool right_refused = false;
};

// Tries of one shape: the uneven tables at `uneven` (a stride through them),
// then `random` tables of random seeds, shared out over the threads.
Row Try(const Shape& shape, const tarnwick::KeyTable& right, const std::vector<std::int32_t>& uneven,
        std::uint64_t random, std::uint64_t seed, unsigned threads) {
  Bytes encrypted = shape.content;
  const std::uint64_t size = encrypted.size();
  for (std::uint64_t at = 0; at < size; at += ChunkSize) {
    tarnwick::EncryptChunk(right.table, &encrypted[at], static_cast<std::size_t>(std::min<std::uint64_t>(ChunkSize, size - at)));
  }
  Row row;
  {
    tarnwick::ContentJudge judge(right.table);
    row.right_refused = tarnwick::test::JudgeAsTheProgram(judge, size, [&](std::uint64_t index, std::size_t) {
                          return shape.content.data() + index * ChunkSize;
                        }) == ContentKind::Random;
  }
  const std::uint64_t total = uneven.size() + random;
  std::atomic<std::uint64_t> accepted{0}, tried{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      Bytes chunk(std::min<std::uint64_t>(ChunkSize, size));
      tarnwick::KeyTable key;
      std::uint64_t mine = 0, passed = 0;
      for (std::uint64_t i = t; i < total; i += threads) {
        const std::int32_t s = i < uneven.size() ? uneven[i] : static_cast<std::int32_t>(SplitMix(seed + i));
        tarnwick::DeriveKeyTableFromSeed(s, key);
        if (std::memcmp(key.table, right.table, 256) == 0) continue;
        ++mine;
        tarnwick::ContentJudge judge(key.table);
        const ContentKind kind =
            tarnwick::test::JudgeAsTheProgram(judge, size, [&](std::uint64_t index, std::size_t n) {
              std::memcpy(chunk.data(), &encrypted[index * ChunkSize], n);
              tarnwick::DecryptChunk(key.table, chunk.data(), n);
              return chunk.data();
            });
        passed += kind != ContentKind::Random;
      }
      tried += mine;
      accepted += passed;
    });
  }
  for (std::thread& w : workers) w.join();
  row.tries = tried;
  row.accepted = accepted;
  return row;
}

std::string Size(std::uint64_t n) {
  char s[32];
  if (n >= (1 << 20) && n % 1024 == 0) {
    std::snprintf(s, sizeof s, "%.4g MiB", static_cast<double>(n) / (1 << 20));
  } else if (n >= 4096 && n % 1024 == 0) {
    std::snprintf(s, sizeof s, "%llu KiB", static_cast<unsigned long long>(n >> 10));
  } else {
    std::snprintf(s, sizeof s, "%llu B", static_cast<unsigned long long>(n));
  }
  return s;
}

int Usage() {
  std::fprintf(stderr, "usage: tarnwick_wrong_passwords [--tries N] [--large-tries N] [--from-size N] [--up-to N] [--short] [--threads T]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--short") {
      options.short_run = true;
    } else if ((arg == "--tries" || arg == "--threads" || arg == "--large-tries" || arg == "--from-size" ||
                arg == "--up-to") &&
               i + 1 < argc) {
      char* end = nullptr;
      const unsigned long long v = std::strtoull(argv[++i], &end, 10);
      if (*end != '\0') return Usage();
      if (arg == "--tries") options.tries = v;
      if (arg == "--threads") options.threads = static_cast<unsigned>(v);
      if (arg == "--large-tries") options.large_tries = v;
      if (arg == "--from-size") options.from_size = static_cast<std::size_t>(v);
      if (arg == "--up-to") options.up_to = static_cast<std::size_t>(v);
    } else {
      return Usage();
    }
  }
  const unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  const std::vector<std::int32_t>& all_uneven = tarnwick::test::UnevenTableSeeds(threads);
  const std::vector<Shape> shapes = Shapes();
  std::size_t small = 0;
  for (const Shape& s : shapes) small += s.content.size() <= kSmall;
  const std::size_t large = shapes.size() - small;

  tarnwick::KeyTable right;
  tarnwick::DeriveKeyTable("kd47mv", right);
  std::printf("%zu tables of uneven shape; %u threads%s\n", all_uneven.size(), threads,
              options.short_run ? "; short run: a sample of them" : "");
  std::printf("%-26s %10s %12s %10s %14s\n", "shape", "size", "tries", "accepted", "accepted rate");
  std::uint64_t total = 0;
  bool failed = false;
  for (std::size_t k = 0; k < shapes.size(); ++k) {
    const Shape& shape = shapes[k];
    if (shape.content.size() < options.from_size || shape.content.size() > options.up_to) continue;
    const bool is_small = shape.content.size() <= kSmall;
    std::vector<std::int32_t> uneven;
    std::uint64_t random;
    if (options.short_run) {
      const std::size_t stride = is_small ? 64 : 1024;
      for (std::size_t i = k % stride; i < all_uneven.size(); i += stride) uneven.push_back(all_uneven[i]);
      random = is_small ? 200 : 4;
    } else {
      uneven = all_uneven;
      random = is_small             ? options.tries * 9 / 10 / std::max<std::size_t>(small, 1)
               : options.large_tries ? options.large_tries
                                     : options.tries / 10 / std::max<std::size_t>(large, 1);
      random -= std::min<std::uint64_t>(random, uneven.size());
    }
    const Row row = Try(shape, right, uneven, random, SplitMix(k + 1) << 20, threads);
    total += row.tries;
    const std::size_t n = shape.content.size();
    char rate[32] = "";
    if (n < kNeverAcceptedFrom) {
      std::snprintf(rate, sizeof rate, "%.3g", row.tries ? static_cast<double>(row.accepted) / row.tries : 0.0);
    }
    std::printf("%-26s %10s %12llu %10llu %14s%s\n", shape.name.c_str(), Size(n).c_str(),
                static_cast<unsigned long long>(row.tries), static_cast<unsigned long long>(row.accepted), rate,
                row.right_refused ? "  the right table is refused" : "");
    std::fflush(stdout);
    if (n >= kNeverAcceptedFrom && row.accepted > 0) failed = true;
  }
  std::printf("%llu tries in all%s\n", static_cast<unsigned long long>(total),
              failed ? "; FAILED: a wrong table accepted on 64 bytes or more" : "");
  return failed ? 1 : 0;
}
