// Whether a content is random data: what this format's encryption makes of
// any file, and what a wrong password's decryption gives.
//
// Three looks, in this order:
//  1. Known formats. Compressed, encrypted and media formats are
//     random-looking by design; they are told by the structure at their
//     start, decoded and checked (signatures.cc), so that random bytes pass
//     for one less than once in 10^9 tries.
//  2. Text: every byte looked at is printable ASCII, common white space or
//     part of a well-formed UTF-8 character, over 16 bytes or more (random
//     bytes pass that less than once in 2 million tries).
//  3. A test of uniformity on the byte values, counting only the positions
//     that do not continue an 8-byte string seen before. The chunk transform
//     turns a run of one value into a short repeated pattern, under any key,
//     so programs, disk images and databases give such patterns whether the
//     password is right or wrong; what the test must judge is the rest.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include "signatures.h"
#include "tarnwick.h"

namespace tarnwick {

namespace {

// The statistic: Pearson's chi-square of the 256 byte counts of the m novel
// positions against the uniform distribution, X2 = 256/m * sum(count^2) - m.
// For random bytes its mean is 255 and its standard deviation
// sigma = sqrt(510 * (1 - 1/m)), about 22.6, whatever m; real content lies
// far above (text: tens of thousands on 64 KiB; machine code: thousands) or,
// for tables of evenly used values, far below. A million random samples of
// 256, 512 and 1024 bytes gave X2 between 255 - 4.3 sigma and
// 255 + 6.0 sigma, and 1 in 100,000 lay above 255 + 5.2 sigma. So random
// data is what falls in [255 - 6 sigma, 255 + 7.5 sigma]: a wrong
// password's result falls outside less than once in 10 million tries, and
// only content that is nearly uniform (compressed or encrypted data without
// a known signature) falls inside.
constexpr double kLowSigmas = 6.0;
constexpr double kHighSigmas = 7.5;

// Fewer novel positions than this cannot be judged: the counts are too few
// for the test to tell structure from chance (below one per value on
// average). A 1 KiB result of a wrong password has about 1000.
constexpr std::uint64_t kMinNovel = 256;

// The test stops looking once this many novel positions are counted: more
// would not change a verdict, and it keeps the cost to a fraction of a
// millisecond for most files.
constexpr std::uint64_t kEnoughNovel = 64 * 1024;

// Fewer bytes than this are not called text: random bytes pass as text too
// often below it.
constexpr std::uint64_t kMinText = 16;

// The first bytes kept for the signatures.
constexpr std::size_t kHeadSize = kSignatureHead;

// The 8-byte strings seen: open addressing on a table twice the size of the
// most it holds (every novel position adds one).
constexpr int kSeenBits = 17;
constexpr std::size_t kSeenSize = std::size_t{1} << kSeenBits;
static_assert(kSeenSize >= 2 * kEnoughNovel);

// Which bytes text may hold: printable ASCII, tab, line feed, vertical tab,
// form feed, carriage return and escape (colour in logs); a byte from 0x80 up
// must be part of a UTF-8 character: a lead byte and its continuation bytes.
constexpr bool TextByte(std::uint8_t b) {
  return (b >= 0x20 && b < 0x7F) || (b >= 0x09 && b <= 0x0D) || b == 0x1B;
}

}  // namespace

struct ContentJudge::State {
  std::unique_ptr<std::uint64_t[]> seen_strings{new std::uint64_t[kSeenSize]()};
  bool seen_zero_string = false;  // the 8 zero bytes, which stand for an empty slot in the table
  std::uint64_t window = 0;       // the last 8 bytes looked at, the newest lowest
  std::uint64_t looked = 0;       // bytes looked at by the test
  std::uint64_t added = 0;        // bytes added
  std::uint64_t novel = 0;
  std::uint64_t counts[256] = {};
  // Text: every byte looked at so far is text; continuation bytes the
  // UTF-8 character under way still needs.
  bool text = true;
  int continuation = 0;
  std::uint8_t head[kHeadSize];
  std::size_t head_size = 0;
  bool decided = false;
  ContentKind verdict = ContentKind::Unknown;
  const char* format = "";

  // Whether the 8-byte string ending at this position was seen before; it
  // is recorded if not.
  bool Seen(std::uint64_t string) {
    if (string == 0) return std::exchange(seen_zero_string, true);
    std::size_t slot = static_cast<std::size_t>((string * 0x9E3779B97F4A7C15ull) >> (64 - kSeenBits));
    for (;; slot = (slot + 1) & (kSeenSize - 1)) {
      if (seen_strings[slot] == string) return true;
      if (seen_strings[slot] == 0) {
        seen_strings[slot] = string;
        return false;
      }
    }
  }

  void Text(std::uint8_t b) {
    if (continuation > 0) {
      if ((b & 0xC0) != 0x80) {
        text = false;
      } else {
        --continuation;
      }
      return;
    }
    if (b < 0x80) {
      text = text && TextByte(b);
    } else if (b >= 0xC2 && b <= 0xDF) {
      continuation = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      continuation = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      continuation = 3;
    } else {
      text = false;
    }
  }

  // Looks at bytes until enough novel positions are counted.
  void Look(const std::uint8_t* bytes, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && novel < kEnoughNovel; ++i) {
      const std::uint8_t b = bytes[i];
      if (text) Text(b);
      const std::uint64_t previous = window;
      window = (window << 8) | b;
      // A run of one value repeats the string at the last position: no need
      // to look it up.
      if (looked + i >= 7 && (window == previous || Seen(window))) continue;
      ++counts[b];
      ++novel;
    }
    looked += i;
  }

  ContentKind Decide() {
    if (const char* found = ValidatedFormat(head, head_size)) {
      format = found;
      return ContentKind::Format;
    }
    if (text && looked >= kMinText) return ContentKind::Text;
    if (novel >= kMinNovel) {
      double squares = 0;
      for (const std::uint64_t c : counts) squares += static_cast<double>(c) * static_cast<double>(c);
      const double m = static_cast<double>(novel);
      const double chi_square = 256.0 / m * squares - m;
      const double sigma = std::sqrt(510.0 * (1.0 - 1.0 / m));
      const bool uniform = chi_square >= 255.0 - kLowSigmas * sigma && chi_square <= 255.0 + kHighSigmas * sigma;
      return uniform ? ContentKind::Random : ContentKind::Varied;
    }
    return ContentKind::Unknown;
  }
};

ContentJudge::ContentJudge() = default;
ContentJudge::~ContentJudge() = default;

ContentKind ContentJudge::Add(const std::uint8_t* bytes, std::size_t n) {
  if (!state_) state_.reset(new State);  // may throw std::bad_alloc, as the file operations expect
  State& s = *state_;
  if (s.decided) return s.verdict;
  if (s.head_size < kHeadSize) {
    const std::size_t take = std::min(n, kHeadSize - s.head_size);
    std::memcpy(s.head + s.head_size, bytes, take);
    s.head_size += take;
  }
  s.added += n;
  s.Look(bytes, n);
  // A piece shorter than a chunk is the last one: what it leaves open stays
  // open.
  s.verdict = s.Decide();
  s.decided = n < ChunkSize || s.verdict != ContentKind::Unknown;
  return s.verdict;
}

ContentKind ContentJudge::Finish() {
  if (!state_) return ContentKind::Unknown;
  State& s = *state_;
  if (!s.decided) {
    s.verdict = s.Decide();
    s.decided = true;
  }
  return s.verdict;
}

const char* ContentJudge::format() const {
  return state_ && state_->verdict == ContentKind::Format ? state_->format : "";
}

std::uint64_t ContentJudge::seen() const { return state_ ? state_->added : 0; }

}  // namespace tarnwick
