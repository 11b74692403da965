// tarnwick's format: the key table a password gives, the chunk transform and
// its kernels, and the judge of whether a content is random data. Bytes in,
// bytes out: no file, no system call, no allocation in the transform.
//
// Encrypted files carry no header: they have the plaintext's length, cut into
// ChunkSize chunks that are each transformed on their own with the same key
// table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace tarnwick {

// The unit of the file transform: every chunk but the last holds this many bytes.
inline constexpr std::size_t ChunkSize = 1048576;

// The key table that a password gives: every chunk is transformed under it.
struct KeyTable {
  std::uint8_t table[256] = {};
};

// Fills key.table from the password (its bytes up to the first zero byte,
// each taken as 0..255; it may be empty). Never fails.
void DeriveKeyTable(std::string_view password, KeyTable& key);

// Fills key.table from a seed, the password's 32-bit hash: the table depends
// on the password only through it. DeriveKeyTable is this after the hash.
void DeriveKeyTableFromSeed(std::int32_t seed, KeyTable& key);

// Transform bytes[0..n-1] in place under the key table. DecryptChunk undoes
// EncryptChunk for the same table and n. Any n works: n = 0 leaves the buffer
// alone, and a one-byte chunk is XORed with table[0] in both directions.
// They allocate nothing, do no I/O and never fail.
void EncryptChunk(const std::uint8_t table[256], std::uint8_t* bytes, std::size_t n);
void DecryptChunk(const std::uint8_t table[256], std::uint8_t* bytes, std::size_t n);

// The chunk kernels: implementations of EncryptChunk and DecryptChunk for
// different processors, which all give the same bytes. The fastest kernel that
// this processor can run is used unless another is chosen.
//
// The names of the kernels built into the library ("portable", "scalar",
// "avx2", ...), the portable reference first and the fastest last; with
// runnable_only, only those this processor can run. The names, here and from
// ChunkKernelName, stay valid for the whole run.
std::vector<std::string_view> ChunkKernelNames(bool runnable_only = false);

enum class KernelChoice {
  Chosen,        // the kernel is in use from now on
  Unknown,       // no kernel has that name
  NotSupported,  // this processor cannot run that kernel
};

// Makes EncryptChunk and DecryptChunk, and every file operation after this
// call, run the named kernel (for the whole process; not meant to be called
// while another thread transforms). Anything but Chosen leaves the kernel in
// use as it was.
KernelChoice ChooseChunkKernel(std::string_view name);

// The name of the kernel that EncryptChunk and DecryptChunk run now.
std::string_view ChunkKernelName();

// The most chunks from the start that a file operation shows to
// FileOptions::check, in order (and holds in memory meanwhile).
inline constexpr std::size_t CheckLookAhead = 4;
// The most chunks spread over the rest of a file that it shows after those.
inline constexpr std::size_t CheckSamples = 8;

// After the first `shown` chunks of a file of `chunks` chunks left the check
// undecided or random, the indexes of the chunks it is shown next: at most
// CheckSamples, spread evenly over the rest, the last one included, ascending.
std::vector<std::uint64_t> CheckSampleChunks(std::uint64_t chunks, std::uint64_t shown);

// Contents shorter than this are not judged: ContentJudge calls them Unknown.
inline constexpr std::uint64_t ContentJudgedFrom = 16;

// What a look at a file's content found.
enum class ContentKind {
  Unknown,  // too little to tell: under 16 bytes, or mostly one value repeated
  Text,     // text (UTF-8, UTF-16, or a single-byte code page)
  Format,   // begins with the structure of a known file format (ContentJudge::format names it)
  Varied,   // other content that is not random data
  Random,   // random data: encrypted content, or what a wrong password gives
};

// Judges whether a content is random data, as what this format's encryption
// gives, or a wrong password's decryption: the structure of known file
// formats at its start, text by likelihood, and a statistical test of
// uniformity, on windows spread over what it is shown (content_check.cc says
// how). A content is random only when every window that can be judged is.
// Works on bytes only: no I/O; its first Add allocates 256 KiB (and may
// throw std::bad_alloc), nothing else does.
// Random bytes, and a wrong password's result, are taken for anything but
// Random less than once in 10^9 contents of 16 bytes or more.
class ContentJudge {
 public:
  // decryption_table: when the content is a decryption, the table that
  // made it (some tables leave a wrong password's result slightly uneven,
  // and the judge asks more of content under them). It must outlive the judge.
  explicit ContentJudge(const std::uint8_t* decryption_table = nullptr);
  ~ContentJudge();
  ContentJudge(const ContentJudge&) = delete;
  ContentJudge& operator=(const ContentJudge&) = delete;

  // Looks at the next n bytes of the content: its chunks, from the first,
  // each ChunkSize bytes but the file's last (a piece of a stream likewise),
  // possibly followed by chunks from further on (see CheckSampleChunks).
  // Returns Text, Format or Varied once the bytes so far settle it, and the
  // same from then on; Random while all that could be judged is random;
  // Unknown while nothing could be.
  ContentKind Add(const std::uint8_t* bytes, std::size_t n);
  // The verdict on the bytes added when no more will come: Unknown when
  // they cannot tell.
  ContentKind Finish();
  // For ContentKind::Format, the format's name ("gzip"); else empty.
  const char* format() const;
  // How many bytes were added.
  std::uint64_t seen() const;
  // Whether a Random verdict is on a content too short to tell (16 bytes to
  // 1 KiB): one that shows no structure, which a random key would also give.
  bool too_short() const;

 private:
  struct State;
  const std::uint8_t* decryption_table_;
  std::unique_ptr<State> state_;
};

}  // namespace tarnwick
