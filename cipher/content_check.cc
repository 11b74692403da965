// Whether a content is random data: what this format's encryption makes of
// any file, and what a wrong password's decryption gives.
//
// Three looks, in this order:
//  1. Known formats. Compressed, encrypted and media formats are
//     random-looking by design; they are told by the structure at their
//     start, decoded and checked (signatures.cc), so that random bytes pass
//     for one less than once in 10^9 tries.
//  2. Evidence by likelihood: text in UTF-8, UTF-16 or a single-byte code
//     page, and for short contents the structure of short binary files, each
//     a model whose likelihood against random bytes must pass a threshold
//     that random bytes reach less than once in 10^9 contents.
//  3. A test of uniformity on the byte values of windows spread over the
//     content.
// The content is judged in windows spread over each piece shown (and the
// file operations show pieces spread over the file when the first ones look
// random): it is random only when every window that can be judged is.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "signatures.h"
#include "tarnwick_format.h"

namespace tarnwick {

namespace {

// The first bytes the signatures look at.
constexpr std::size_t kHeadSize = kSignatureHead;

// ---------------------------------------------------------------------------
// Evidence by likelihood. Each model below is a probability distribution of
// the next byte given a small state (the bytes a UTF-8 character still
// needs, the half of a UTF-16 unit). Over a window its score is the sum of
// ln(256 * P(byte)), the log of the likelihood ratio of the model against
// uniformly random bytes. For random bytes that ratio has mean 1 whatever
// the model and the length (each step's expectation is the sum of the
// model's probabilities, at most 1), so by Markov's inequality random bytes
// reach a ratio R with probability at most 1/R. A model that passes its
// threshold is evidence that random bytes cannot give by chance.

// The models: text in UTF-8 (ASCII included; and text of other scripts, whose
// characters take two to four bytes), in the single-byte code pages
// (Latin: Windows 1250/1252/1254/1257/1258, ISO 8859-1/2/9/15; letters in
// the upper half: Windows 1251/1253/1255/1256, KOI8, ISO 8859-5/7; OEM 866;
// OEM 437/850), in UTF-16 of either byte order, in the double-byte code
// pages of East Asia (Shift-JIS, GBK and GB18030, Big5, EUC-KR: a lead byte,
// then a trail byte), and the structure of short binary files (zero bytes,
// small integers, ASCII strings).
enum Model {
  kUtf8, kUtf8Wide, kLatin, kUpperLetters, kKoi8, kOem866, kOem437, kUtf16Le, kUtf16Be,
  kShiftJis, kGbk, kBig5, kEucKr, kBinary, kModels
};
constexpr int kTextModels = kBinary;  // the models before kBinary are text
constexpr int kStates = 4;            // UTF-8: continuation bytes still needed; UTF-16: 0 low half, 1 high

// How much of a model's probability each class of bytes gets.
struct Share {
  double lower = 0, space = 0, upper = 0, digit = 0, punct = 0, controls = 0;  // ASCII
};

// Scores of one model: score[state][byte] = ln(256 * P(byte | state)), and
// the state after the byte.
struct ModelTable {
  float score[kStates][256];
  std::uint8_t next[kStates][256];
  float best[256];  // the highest score of each byte over the states
};

// The double-byte pages, from kShiftJis on; a byte that may lead a character
// in page k has bit k set in LeadPages()[byte].
constexpr int kDoubleBytePages = kBinary - kShiftJis;
constexpr bool DoubleByte(int m) { return m >= kShiftJis && m < kBinary; }
constexpr bool Utf16(int m) { return m == kUtf16Le || m == kUtf16Be; }

constexpr double kRest = 1e-4;  // what a byte the model does not expect gets, in all

bool Lower(int b) { return b >= 'a' && b <= 'z'; }
bool Upper(int b) { return b >= 'A' && b <= 'Z'; }
bool Digit(int b) { return b >= '0' && b <= '9'; }
bool Punct(int b) { return b > 0x20 && b < 0x7F && !Lower(b) && !Upper(b) && !Digit(b); }
bool Controls(int b) { return b == '\t' || b == '\n' || b == '\r' || b == '\f' || b == 0x1B; }

// Fills p[0..255] for ASCII text with the given shares; bytes outside the
// classes and the sets given by the caller share kRest.
void AsciiShares(const Share& s, double* p) {
  for (int b = 0; b < 128; ++b) {
    if (Lower(b)) p[b] = s.lower / 26;
    if (Upper(b)) p[b] = s.upper / 26;
    if (Digit(b)) p[b] = s.digit / 10;
    if (Punct(b)) p[b] = s.punct / 32;
    if (Controls(b)) p[b] = s.controls / 5;
  }
  p[' '] = s.space;
}

// Bytes in [from, to] share `total`.
void Range(double* p, int from, int to, double total) {
  for (int b = from; b <= to; ++b) p[b] = total / (to - from + 1);
}

// Gives the bytes that got nothing their share of kRest and writes the scores
// of one state.
void Finish(const double* p_in, float* score) {
  double p[256];
  int unexpected = 0;
  for (int b = 0; b < 256; ++b) unexpected += p_in[b] == 0;
  double total = 0;
  for (int b = 0; b < 256; ++b) total += p[b] = p_in[b] > 0 ? p_in[b] : kRest / unexpected;
  // Never more than 1 in all, so that the bound on random bytes holds.
  for (int b = 0; b < 256; ++b) score[b] = static_cast<float>(std::log(256.0 * p[b] / std::max(total, 1.0)));
}

// Latin text in a single-byte code page: accented letters in 0xC0-0xFF,
// punctuation and symbols in 0x80-0xBF.
constexpr Share kEnglish{0.55, 0.15, 0.10, 0.06, 0.07, 0.03};
constexpr Share kLatinAscii{0.50, 0.15, 0.09, 0.05, 0.06, 0.03};
// Text whose letters are mostly outside ASCII: spaces, digits, punctuation.
constexpr Share kOtherAscii{0.04, 0.15, 0.02, 0.04, 0.05, 0.03};

// A range of bytes in a code page and its share of the model's probability;
// in a double-byte page, whether a trail byte follows.
struct Block {
  int from, to;
  double share;
  bool trail = false;
};

// Latin letters with accents in 0xC0-0xFF, punctuation and symbols in
// 0x80-0xBF.
constexpr Block kLatinBlocks[] = {{0xC0, 0xFF, 0.09}, {0x80, 0xBF, 0.03}};
// Letters in 0xC0-0xFF, the small ones (most of them) in its upper half
// (Windows 1251, 1253, ISO 8859-5) or its lower half (KOI8).
constexpr Block kUpperLetterBlocks[] = {{0xE0, 0xFF, 0.55}, {0xC0, 0xDF, 0.09}, {0xA0, 0xBF, 0.03}};
constexpr Block kKoi8Blocks[] = {{0xE0, 0xFF, 0.09}, {0xC0, 0xDF, 0.55}, {0xA0, 0xBF, 0.03}};
// DOS 866: small letters in 0xA0-0xAF and 0xE0-0xEF, capitals in 0x80-0x9F,
// box drawing between.
constexpr Block kOem866Blocks[] = {{0xA0, 0xAF, 0.30}, {0xE0, 0xEF, 0.25}, {0x80, 0x9F, 0.09}, {0xB0, 0xDF, 0.03}};
// DOS 437 and 850: accented letters in 0x80-0xA5, box drawing in 0xB0-0xDF.
constexpr Block kOem437Blocks[] = {{0x80, 0xA5, 0.09}, {0xB0, 0xDF, 0.03}};
// The lead bytes of the double-byte pages, those of the common characters
// with most of the share: hiragana and katakana (0x82, 0x83) and the first
// kanji rows in Shift-JIS, the first level of hanzi (0xB0-0xD7) in GBK, the
// common hanzi (0xA4-0xC6) in Big5, Hangul (0xB0-0xC8) in EUC-KR.
constexpr Block kShiftJisLeads[] = {{0x82, 0x82, 0.30, true}, {0x83, 0x83, 0.10, true}, {0x81, 0x81, 0.06, true},
                                    {0x88, 0x9F, 0.15, true}, {0xE0, 0xEA, 0.03, true},
                                    {0xA1, 0xDF, 0.02}};  // half-width katakana, one byte each
constexpr Block kGbkLeads[] = {{0xB0, 0xD7, 0.55, true}, {0xD8, 0xF7, 0.06, true}, {0xA1, 0xAF, 0.05, true}};
constexpr Block kBig5Leads[] = {{0xA4, 0xC6, 0.58, true}, {0xA1, 0xA3, 0.06, true}, {0xC9, 0xF9, 0.02, true}};
constexpr Block kEucKrLeads[] = {{0xB0, 0xC8, 0.60, true}, {0xA1, 0xAF, 0.04, true}, {0xCA, 0xFD, 0.02, true}};

// The start of a character in the code page of model m: ASCII with its
// shares, then the page's blocks.
void CodePage(Model m, double* p, int* next) {
  std::span<const Block> blocks;
  Share ascii = kOtherAscii;
  switch (m) {
    case kLatin:
      blocks = kLatinBlocks, ascii = kLatinAscii;
      break;
    case kUpperLetters:
      blocks = kUpperLetterBlocks;
      break;
    case kKoi8:
      blocks = kKoi8Blocks;
      break;
    case kOem866:
      blocks = kOem866Blocks;
      break;
    case kOem437:
      blocks = kOem437Blocks, ascii = kLatinAscii;
      break;
    case kShiftJis:
      blocks = kShiftJisLeads;
      break;
    case kGbk:
      blocks = kGbkLeads;
      break;
    case kBig5:
      blocks = kBig5Leads;
      break;
    default:
      blocks = kEucKrLeads;
      break;
  }
  AsciiShares(ascii, p);
  for (const Block& block : blocks) {
    Range(p, block.from, block.to, block.share);
    for (int b = block.from; b <= block.to; ++b) next[b] = block.trail ? 1 : 0;
  }
}

// A double-byte code page: ASCII, or a lead byte (state 0), then a trail
// byte (state 1).
void DoubleByte(Model m, int state, double* p, int* next) {
  if (state == 0) {
    CodePage(m, p, next);
  } else if (state > 1) {
    std::fill(p, p + 256, 1.0 / 256);
  } else if (m == kShiftJis || m == kBig5) {
    Range(p, 0x40, 0x7E, 0.40);
    Range(p, 0x80, 0xFC, 0.60 - kRest);
  } else {
    Range(p, 0xA1, 0xFE, m == kGbk ? 0.90 : 1.0 - kRest);
    if (m == kGbk) Range(p, 0x40, 0xA0, 0.10 - kRest);
  }
}

ModelTable BuildModel(Model m) {
  ModelTable t{};
  for (int state = 0; state < kStates; ++state) {
    double p[256] = {};
    int next[256];
    for (int b = 0; b < 256; ++b) next[b] = 0;
    switch (m) {
      case kUtf8:
      case kUtf8Wide:
        if (state == 0) {
          // ASCII text, and the lead bytes of longer characters: few in
          // Latin text, most of the letters in other scripts.
          AsciiShares(m == kUtf8 ? kEnglish : kOtherAscii, p);
          Range(p, 0xC2, 0xF4, m == kUtf8 ? 0.03 : 0.66);
          for (int b = 0xC2; b <= 0xDF; ++b) next[b] = 1;
          for (int b = 0xE0; b <= 0xEF; ++b) next[b] = 2;
          for (int b = 0xF0; b <= 0xF4; ++b) next[b] = 3;
        } else {
          Range(p, 0x80, 0xBF, 1.0 - kRest);
          for (int b = 0x80; b <= 0xBF; ++b) next[b] = state - 1;
        }
        break;
      case kLatin:
      case kUpperLetters:
      case kKoi8:
      case kOem866:
      case kOem437:
        CodePage(m, p, next);
        break;
      case kShiftJis:
      case kGbk:
      case kBig5:
      case kEucKr:
        DoubleByte(m, state, p, next);
        break;
      case kUtf16Le:
      case kUtf16Be: {
        // The half that holds the character's low byte: ASCII text, or any
        // byte of a character from another script; the other half: zero for
        // ASCII and Latin-1, else the script's block (Cyrillic 0x04, CJK
        // 0x4E-0x9F, Hangul 0xAC-0xD7, ...).
        const bool low = (state == 0) == (m == kUtf16Le);
        if (low) {
          AsciiShares(kEnglish, p);
          for (int b = 1; b < 256; ++b) p[b] = p[b] * 0.8 + 0.2 / 255;
          p[0] = 0;
        } else {
          p[0] = 0.50;
          p[0x03] = 0.04;                 // Greek
          p[0x04] = 0.12;                 // Cyrillic
          Range(p, 0x05, 0x06, 0.04);     // Hebrew, Arabic
          p[0x20] = 0.02;                 // dashes, quotes, the ellipsis
          p[0x30] = 0.04;                 // CJK punctuation, kana
          Range(p, 0x4E, 0x9F, 0.14);     // CJK ideographs
          Range(p, 0xAC, 0xD7, 0.04);     // Hangul
          p[0xFE] = 0.005;                // the byte order mark
          p[0xFF] = 0.025;                // full-width forms
          Range(p, 0x01, 0x02, 0.01);
          Range(p, 0x07, 0x1F, 0.01);
        }
        for (int b = 0; b < 256; ++b) next[b] = 1 - (state & 1);
        if (state > 1) std::fill(p, p + 256, 1.0 / 256);
        break;
      }
      case kBinary:
        // Zero bytes, small integers and flags, all ones, ASCII strings.
        p[0x00] = 0.20;
        p[0xFF] = 0.04;
        Range(p, 0x01, 0x1F, 0.20);
        Range(p, 0x20, 0x7E, 0.36);
        Range(p, 0x7F, 0xFE, 0.20 - kRest);
        break;
      default:
        break;
    }
    Finish(p, t.score[state]);
    for (int b = 0; b < 256; ++b) t.next[state][b] = static_cast<std::uint8_t>(next[b]);
  }
  return t;
}

const ModelTable* Models() {
  static const auto* tables = [] {
    auto* all = new ModelTable[kModels];
    for (int m = 0; m < kModels; ++m) {
      all[m] = BuildModel(static_cast<Model>(m));
      for (int b = 0; b < 256; ++b) {
        all[m].best[b] = all[m].score[0][b];
        for (int state = 1; state < kStates; ++state) all[m].best[b] = std::max(all[m].best[b], all[m].score[state][b]);
      }
    }
    return all;
  }();
  return tables;
}

const std::uint8_t* LeadPages() {
  static const auto* leads = [] {
    auto* all = new std::uint8_t[256]();
    const ModelTable* tables = Models();
    for (int k = 0; k < kDoubleBytePages; ++k) {
      for (int b = 0; b < 256; ++b) all[b] |= (tables[kShiftJis + k].next[0][b] == 1) << k;
    }
    return all;
  }();
  return leads;
}

// The highest score model m can give the window whose novel positions hold
// the byte counts of `counts`: its score is the sum of score[state][byte]
// over them, and every state is bounded by the byte's best score but where
// the states are known. A UTF-16 model's state is the position's parity
// (even: the counts of `even`); a double-byte page is in its trail state
// only after one of its lead bytes (`after_lead[leads][byte]`: counts by
// the lead pages of the byte before).
double ScoreBound(int m, const std::uint32_t* counts, const std::uint32_t* even,
                  const std::uint16_t (*after_lead)[256]) {
  const ModelTable& t = Models()[m];
  double bound = 0;
  for (int b = 0; b < 256; ++b) {
    if (Utf16(m)) {
      bound += even[b] * static_cast<double>(t.score[0][b]) + (counts[b] - even[b]) * static_cast<double>(t.score[1][b]);
    } else if (DoubleByte(m)) {
      std::uint32_t trail = 0;
      for (int leads = 0; leads < (1 << kDoubleBytePages); ++leads) {
        if (leads >> (m - kShiftJis) & 1) trail += after_lead[leads][b];
      }
      bound += (counts[b] - trail) * static_cast<double>(t.score[0][b]) + trail * static_cast<double>(t.best[b]);
    } else {
      bound += counts[b] * static_cast<double>(t.best[b]);
    }
  }
  return bound;
}

// The likelihood ratio a window must reach. Each model m has a share w(m)
// of the evidence budget (UTF-8, the most common by far, half of it), and the
// n-th window judged in a content (from 0) the share 2^-(n+1); a model
// passes a window when its ratio reaches 1 / (kFalseEvidence * w(m) *
// 2^-(n+1)). By the union bound over models and windows, random bytes then
// give evidence anywhere in a content with probability at most
// kFalseEvidence. A score counts only the novel positions (see below): a
// repeated pattern, which the chunk transform makes of a run under any key,
// is no evidence however long.
constexpr double kFalseEvidence = 1e-8;
constexpr double ModelShare(int m) { return m == kUtf8 ? 0.5 : 0.5 / (kModels - 1); }
double Threshold(int model, std::uint64_t window) {
  return -std::log(kFalseEvidence * ModelShare(model)) + static_cast<double>(window + 1) * std::log(2.0);
}

// ---------------------------------------------------------------------------
// The test of uniformity, on windows of the content. It counts only the
// positions that do not continue an 8-byte string seen before in the window:
// the chunk transform turns a run of one value into a short repeated
// pattern, under any key, so programs, disk images and databases give such
// patterns whether the password is right or wrong; what the test must judge
// is the rest.
//
// The statistic: Pearson's chi-square of the 256 byte counts of the m novel
// positions against the uniform distribution, X2 = 256/m * sum(count^2) - m.
// For random bytes its mean is 255 and its standard deviation
// sigma = sqrt(510 * (1 - 1/m)), about 22.6, whatever m. Real content lies
// far above (text: tens of thousands on 64 KiB; machine code: thousands) or,
// for tables of evenly used values, far below. Random data is what falls in
// [255 - 7 sigma, 255 + 9 sigma]; chi-square with 255 degrees of freedom
// leaves that range less than once in 10^12 (Wilson and Hilferty's
// approximation), and every content has at most kMaxWindows windows.
constexpr double kLowSigmas = 7.0;
constexpr double kHighSigmas = 9.0;

// Fewer novel positions than this cannot be judged by the test: the counts
// are too few to tell structure from chance (below one per value on average).
constexpr std::uint64_t kMinNovel = 256;

// Windows: each piece shown is judged in windows of this size, at most
// kWindowsPerPiece of them spread evenly over it (its start and end among
// them); a piece shorter than that is cut into consecutive windows, the last
// one taking the rest.
constexpr std::size_t kWindow = 8 * 1024;
constexpr std::size_t kWindowsPerPiece = 8;

// A content shorter than this is short: the likelihood models judge it, and
// a random verdict says it is too short to tell.
constexpr std::uint64_t kShortContent = 1024;

// Key tables of an uneven shape: the sequence that fills a table can fall
// into a short cycle, and then the table holds 128 values (or fewer), each
// about twice, or every value once, in an affine order. Decrypting under such
// a table keeps some of the ciphertext's regularity (the repeated patterns
// that long runs of one value leave), so a wrong password's result there is
// slightly uneven: a few percent more of some byte values than of others,
// never the strong preferences of real content. Under such a table, uneven
// counts are evidence only when they are far from even: an excess of
// (X2 - 255) / m of this much or more, where what such tables leave stays
// below a fifth.
constexpr double kUnevenTableExcess = 0.5;

bool UnevenTable(const std::uint8_t* table) {
  bool seen[256] = {};
  int distinct = 0;
  for (int i = 0; i < 256; ++i) distinct += !std::exchange(seen[table[i]], true);
  // A table drawn at random holds 162 distinct values, give or take 7.
  return distinct < 140 || distinct > 200;
}

// The 8-byte strings seen in a window: open addressing on a table at least
// twice the size of the most it holds (every position adds at most one),
// sized to each window. The longest window is the last one of a piece cut
// into consecutive windows: under 2 * kWindow bytes.
constexpr std::size_t kSeenSize = 4 * kWindow;

// The most windows a content is judged in, for the thresholds' sake.
constexpr std::uint64_t kMaxWindows = (CheckLookAhead + CheckSamples) * kWindowsPerPiece;
static_assert(kMaxWindows < 1000);

}  // namespace

std::vector<std::uint64_t> CheckSampleChunks(std::uint64_t chunks, std::uint64_t shown) {
  std::vector<std::uint64_t> samples;
  if (shown >= chunks) return samples;
  const std::uint64_t rest = chunks - shown;
  const std::uint64_t count = std::min<std::uint64_t>(rest, CheckSamples);
  for (std::uint64_t k = 1; k <= count; ++k) samples.push_back(shown + (rest * k + count - 1) / count - 1);
  return samples;
}

struct ContentJudge::State {
  std::unique_ptr<std::uint64_t[]> seen_strings{new std::uint64_t[kSeenSize]};
  std::unique_ptr<bool[]> repeated{new bool[kSeenSize / 2]};  // per position of a window
  std::uint16_t after_lead[1 << kDoubleBytePages][256];          // see ScoreBound
  int seen_bits = 0;  // the window's table: the first 2^seen_bits slots
  std::uint64_t added = 0;
  std::uint64_t windows = 0;  // windows judged
  bool any_random = false;
  bool uneven_table = false;
  bool decided = false;
  ContentKind verdict = ContentKind::Unknown;
  const char* format = "";

  // Whether the 8-byte string ending at this position was seen before in
  // the window; it is recorded if not.
  bool Seen(std::uint64_t string, bool* seen_zero) {
    if (string == 0) return std::exchange(*seen_zero, true);
    const std::size_t mask = (std::size_t{1} << seen_bits) - 1;
    std::size_t slot = static_cast<std::size_t>((string * 0x9E3779B97F4A7C15ull) >> (64 - seen_bits));
    for (;; slot = (slot + 1) & mask) {
      if (seen_strings[slot] == string) return true;
      if (seen_strings[slot] == 0) {
        seen_strings[slot] = string;
        return false;
      }
    }
  }

  // The verdict on one window: Text, Varied, Random, or Unknown when it has
  // too few novel positions for the test of uniformity.
  ContentKind Window(const std::uint8_t* bytes, std::size_t n, bool short_content) {
    seen_bits = std::max(4, static_cast<int>(std::bit_width(2 * n - 1)));
    std::fill(seen_strings.get(), seen_strings.get() + (std::size_t{1} << seen_bits), 0);
    // First the novel positions and their byte counts.
    bool seen_zero = false;
    std::uint64_t window = 0, novel = 0;
    std::uint32_t counts[256] = {}, even[256] = {};
    std::fill(&after_lead[0][0], &after_lead[0][0] + sizeof after_lead / sizeof after_lead[0][0], 0);
    const std::uint8_t* leads = LeadPages();
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t b = bytes[i];
      const std::uint64_t previous = window;
      window = (window << 8) | b;
      // A run of one value repeats the string at the last position: no need
      // to look it up.
      const bool is_repeated = i >= 7 && (window == previous || Seen(window, &seen_zero));
      repeated[i] = is_repeated;
      if (is_repeated) continue;
      ++counts[b];
      even[b] += (i & 1) == 0;
      ++after_lead[i > 0 ? leads[bytes[i - 1]] : 0][b];
      ++novel;
    }
    const std::uint64_t index = windows++;
    // Then the models that can still pass: on random bytes the bound rules
    // out every one of them before it is run.
    const ModelTable* tables = Models();
    double scores[kModels] = {};
    int states[kModels] = {};
    int run[kModels];
    int running = 0;
    for (int m = 0; m < kModels; ++m) {
      if (m == kBinary && !short_content) continue;
      // (a little slack for the sums' rounding)
      if (ScoreBound(m, counts, even, after_lead) + 1.0 >= Threshold(m, index)) run[running++] = m;
    }
    // A window may begin inside a UTF-8 character.
    while (states[kUtf8] < static_cast<int>(std::min<std::size_t>(n, 3)) && (bytes[states[kUtf8]] & 0xC0) == 0x80) {
      ++states[kUtf8];
    }
    states[kUtf8Wide] = states[kUtf8];
    for (std::size_t i = 0; i < n && running > 0; ++i) {
      const std::uint8_t b = bytes[i];
      for (int k = 0; k < running; ++k) {
        const int m = run[k];
        if (!repeated[i]) scores[m] += tables[m].score[states[m]][b];
        states[m] = tables[m].next[states[m]][b];
      }
    }
    for (int m = 0; m < kTextModels; ++m) {
      if (scores[m] >= Threshold(m, index)) return ContentKind::Text;
    }
    if (short_content && scores[kBinary] >= Threshold(kBinary, index)) return ContentKind::Varied;
    if (novel < kMinNovel) return short_content ? ContentKind::Random : ContentKind::Unknown;
    double squares = 0;
    for (const std::uint32_t c : counts) squares += static_cast<double>(c) * static_cast<double>(c);
    const double m = static_cast<double>(novel);
    const double chi_square = 256.0 / m * squares - m;
    const double sigma = std::sqrt(510.0 * (1.0 - 1.0 / m));
    if (chi_square > 255.0 + kHighSigmas * sigma) {
      if (uneven_table && (chi_square - 255.0) / m < kUnevenTableExcess) return ContentKind::Random;
      return ContentKind::Varied;
    }
    if (chi_square < 255.0 - kLowSigmas * sigma && !uneven_table) return ContentKind::Varied;
    return ContentKind::Random;
  }

  // Judges a piece in its windows; true once it settles the verdict.
  bool Judge(const std::uint8_t* bytes, std::size_t n, bool short_content) {
    std::size_t count = std::max<std::size_t>(1, n / kWindow);
    const bool spread = count > kWindowsPerPiece;
    if (spread) count = kWindowsPerPiece;
    for (std::size_t k = 0; k < count; ++k) {
      std::size_t at, size;
      if (spread) {
        // Evenly from the start to the end, on even offsets (UTF-16).
        at = ((n - kWindow) * k / (count - 1)) & ~std::size_t{1};
        size = kWindow;
      } else {
        at = k * kWindow;
        size = k + 1 == count ? n - at : kWindow;
      }
      const ContentKind kind = Window(bytes + at, size, short_content);
      if (kind == ContentKind::Random) any_random = true;
      if (kind == ContentKind::Text || kind == ContentKind::Varied) {
        verdict = kind;
        return true;
      }
    }
    return false;
  }
};

ContentJudge::ContentJudge(const std::uint8_t* decryption_table) : decryption_table_(decryption_table) {}
ContentJudge::~ContentJudge() = default;

ContentKind ContentJudge::Add(const std::uint8_t* bytes, std::size_t n) {
  if (!state_) {
    state_.reset(new State);  // may throw std::bad_alloc, as the file operations expect
    state_->uneven_table = decryption_table_ && UnevenTable(decryption_table_);
  }
  State& s = *state_;
  if (s.decided) return s.verdict;
  const bool first = s.added == 0;
  s.added += n;
  if (first) {
    if (const char* found = ValidatedFormat(bytes, std::min(n, kHeadSize))) {
      s.format = found;
      s.verdict = ContentKind::Format;
      s.decided = true;
      return s.verdict;
    }
  }
  // A piece shorter than a chunk is the content's last; one that is the first
  // and shorter than kShortContent is a short content.
  const bool short_content = first && n < kShortContent;
  if (n >= ContentJudgedFrom && s.Judge(bytes, n, short_content)) {
    s.decided = true;
    return s.verdict;
  }
  s.verdict = s.any_random ? ContentKind::Random : ContentKind::Unknown;
  return s.verdict;
}

ContentKind ContentJudge::Finish() {
  if (!state_) return ContentKind::Unknown;
  state_->decided = true;
  return state_->verdict;
}

const char* ContentJudge::format() const {
  return state_ && state_->verdict == ContentKind::Format ? state_->format : "";
}

std::uint64_t ContentJudge::seen() const { return state_ ? state_->added : 0; }

bool ContentJudge::too_short() const {
  return state_ && state_->verdict == ContentKind::Random && state_->added < kShortContent;
}

}  // namespace tarnwick
