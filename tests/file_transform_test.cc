#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform.h"
#include "tarnwick.h"
#include "test_util.h"

namespace tarnwick {
namespace {

using test::Bytes;
using test::ScratchDir;

using test::Keys;

using test::Chunkwise;

Bytes TwoChunkPlaintext() {
  Bytes plain(ChunkSize + 2);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 11));
  return plain;
}

// A context's outcome is the file job's: deriving a key table into it
// leaves the outcome of the last run alone.
TEST(FileTransform, KeyDerivationLeavesTheOutcomeAlone) {
  KeyContext ctx;
  ctx.status = StatusEmptyInput;
  DeriveKeyTable("kd47mv", ctx);
  EXPECT_EQ(ctx.status, StatusEmptyInput);
  const KeyTable expected = Keys("kd47mv");
  EXPECT_EQ(Bytes(ctx.table, ctx.table + 256), Bytes(expected.table, expected.table + 256));
}

TEST(FileTransform, KnownTwoChunkFileBothWays) {
  ScratchDir dir;
  const std::string file = dir / "data.bin";
  test::WriteFile(file, test::ReadFile(test::VectorPath("two-chunks.kd47mv.enc")));
  KeyContext ctx = Keys("kd47mv");
  ASSERT_TRUE(DecryptFile(ctx, file.c_str()));
  EXPECT_EQ(ctx.status, StatusNone);
  EXPECT_EQ(test::ReadFile(file), TwoChunkPlaintext());
  ASSERT_TRUE(EncryptFile(ctx, file.c_str()));
  EXPECT_EQ(test::ReadFile(file), test::ReadFile(test::VectorPath("two-chunks.kd47mv.enc")));
  EXPECT_EQ(dir.List(), std::vector<std::string>{"data.bin"});
}

TEST(FileTransform, RoundTripAroundChunkBoundaries) {
  const std::size_t lengths[] = {1,         2,         3,         ChunkSize - 1,        ChunkSize,
                                 ChunkSize + 1, ChunkSize + 2, 2 * ChunkSize + 1, 3 * ChunkSize + 5};
  ScratchDir dir;
  const std::string file = dir / "f";
  KeyContext ctx = Keys("secret");
  for (std::size_t n : lengths) {
    SCOPED_TRACE("length " + std::to_string(n));
    const Bytes plain = test::RandomBytes(n, static_cast<std::uint32_t>(n));
    test::WriteFile(file, plain);
    ASSERT_TRUE(EncryptFile(ctx, file.c_str()));
    EXPECT_EQ(ctx.status, StatusNone);
    const Bytes cipher = test::ReadFile(file);
    EXPECT_EQ(cipher, Chunkwise(ctx, plain, true));
    ASSERT_TRUE(DecryptFile(ctx, file.c_str()));
    EXPECT_EQ(test::ReadFile(file), plain);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"f"});
  }
}

TEST(FileTransform, OtherPasswordSucceedsWithOtherBytes) {
  ScratchDir dir;
  const std::string file = dir / "f";
  const Bytes plain = test::RandomBytes(ChunkSize + 100, 3);
  test::WriteFile(file, plain);
  KeyContext enc = Keys("right"), dec = Keys("wrong");
  ASSERT_TRUE(EncryptFile(enc, file.c_str()));
  ASSERT_TRUE(DecryptFile(dec, file.c_str()));
  EXPECT_EQ(dec.status, StatusNone);
  const Bytes out = test::ReadFile(file);
  EXPECT_EQ(out.size(), plain.size());
  EXPECT_NE(out, plain);
}

TEST(FileTransform, EmptyFileStaysEmpty) {
  ScratchDir dir;
  const std::string file = dir / "empty";
  test::WriteFile(file, {});
  KeyContext ctx = Keys("x");
  EXPECT_TRUE(EncryptFile(ctx, file.c_str()));
  EXPECT_EQ(ctx.status, StatusEmptyInput);
  EXPECT_TRUE(test::ReadFile(file).empty());
  EXPECT_EQ(dir.List(), std::vector<std::string>{"empty"});
  EXPECT_TRUE(DescribeFailure(ctx, file.c_str()).empty());
}

TEST(FileTransform, RelativePathUsesCurrentDirectory) {
  ScratchDir dir;
  test::WriteFile(dir / "rel.txt", test::RandomBytes(10, 1));
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  KeyContext ctx = Keys("p");
  const bool ok = EncryptFile(ctx, "rel.txt");
  std::filesystem::current_path(saved);
  EXPECT_TRUE(ok);
  EXPECT_EQ(test::ReadFile(dir / "rel.txt"), Chunkwise(ctx, test::RandomBytes(10, 1), true));
  EXPECT_EQ(dir.List(), std::vector<std::string>{"rel.txt"});
}

// The threaded path against everything on the calling thread, byte for byte,
// on files of several chunks (more than the chunks in flight) and on the
// lengths around them.
TEST(FileTransformThreads, SameBytesForEveryThreadCount) {
  const std::size_t lengths[] = {0, 1, ChunkSize + 1, 5 * ChunkSize + 3, 13 * ChunkSize + ChunkSize / 2};
  const unsigned thread_counts[] = {0, 2, 3, 8};
  ScratchDir dir;
  const std::string file = dir / "f";
  KeyContext ctx = Keys("threads");
  for (std::size_t n : lengths) {
    const Bytes plain = test::RandomBytes(n, static_cast<std::uint32_t>(n + 5));
    FileOptions one;
    one.threads = 1;
    test::WriteFile(file, plain);
    ASSERT_TRUE(EncryptFile(ctx, file.c_str(), one));
    const Bytes cipher = test::ReadFile(file);
    ASSERT_EQ(cipher, Chunkwise(ctx, plain, true)) << "length " << n;
    for (unsigned threads : thread_counts) {
      SCOPED_TRACE("length " + std::to_string(n) + " threads " + std::to_string(threads));
      FileOptions options;
      options.threads = threads;
      test::WriteFile(file, plain);
      ASSERT_TRUE(EncryptFile(ctx, file.c_str(), options));
      ASSERT_EQ(test::ReadFile(file), cipher);
      ASSERT_TRUE(DecryptFile(ctx, file.c_str(), options));
      ASSERT_EQ(test::ReadFile(file), plain);
    }
  }
  EXPECT_EQ(dir.List(), std::vector<std::string>{"f"});
}

// Whole chunks of one repeated byte value are transformed once and copied
// after that; the copies must be exact, whichever value, order, chunk length
// or thread count. Between the runs of one value stand other values, a
// chunk that differs in its last byte only, and a short last chunk.
TEST(FileTransformThreads, RepeatedConstantChunksAreExact) {
  std::vector<Bytes> chunks;
  for (std::uint8_t value : {0, 0, 0x41, 0, 0x41, 0x41, 0xFF}) chunks.push_back(Bytes(ChunkSize, value));
  chunks.push_back(Bytes(ChunkSize, 0));
  chunks.back().back() = 1;
  chunks.push_back(test::RandomBytes(ChunkSize, 3));
  chunks.push_back(Bytes(ChunkSize, 0));
  chunks.push_back(Bytes(1000, 0));
  Bytes plain;
  for (const Bytes& c : chunks) plain.insert(plain.end(), c.begin(), c.end());

  ScratchDir dir;
  const std::string file = dir / "f";
  KeyContext ctx = Keys("constant");
  const Bytes expected = Chunkwise(ctx, plain, true);
  for (unsigned threads : {1u, 2u, 4u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    FileOptions options;
    options.threads = threads;
    test::WriteFile(file, plain);
    ASSERT_TRUE(EncryptFile(ctx, file.c_str(), options));
    ASSERT_TRUE(test::ReadFile(file) == expected);
    ASSERT_TRUE(DecryptFile(ctx, file.c_str(), options));
    ASSERT_TRUE(test::ReadFile(file) == plain);
  }
}

// The result written to an output instead: the same bytes as the in-place
// transform, for every length around the chunk size and any thread count, and
// the input left as it was.
TEST(TransformToOutput, SameBytesAsInPlaceAndInputKept) {
  const std::size_t lengths[] = {0, 1, ChunkSize - 1, ChunkSize, ChunkSize + 1, 5 * ChunkSize + 3};
  ScratchDir dir;
  const std::string input = dir / "in";
  const std::string output = dir / "out";
  KeyContext ctx = Keys("stream");
  for (std::size_t n : lengths) {
    const Bytes plain = test::RandomBytes(n, static_cast<std::uint32_t>(n + 9));
    test::WriteFile(input, plain);
    for (unsigned threads : {1u, 2u, 8u}) {
      for (bool encrypt : {true, false}) {
        SCOPED_TRACE("length " + std::to_string(n) + " threads " + std::to_string(threads) +
                     (encrypt ? " encrypt" : " decrypt"));
        FileOptions options;
        options.threads = threads;
        const platform::FileHandle out = test::CreateOutput(output);
        const bool ok = encrypt ? EncryptToOutput(ctx, input.c_str(), out, options)
                                : DecryptToOutput(ctx, input.c_str(), out, options);
        platform::CloseFile(out);
        EXPECT_TRUE(ok);
        EXPECT_EQ(ctx.status, n == 0 ? StatusEmptyInput : StatusNone);
        ASSERT_TRUE(test::ReadFile(output) == Chunkwise(ctx, plain, encrypt));
        ASSERT_TRUE(test::ReadFile(input) == plain);
        std::filesystem::remove(output);
      }
    }
  }
  EXPECT_EQ(dir.List(), std::vector<std::string>{"in"});
}

TEST(TransformToOutput, FailuresSayWhichSide) {
  ScratchDir dir;
  const std::string input = dir / "in";
  const Bytes plain = test::RandomBytes(ChunkSize + 10, 4);
  test::WriteFile(input, plain);
  KeyContext ctx = Keys("stream");

  // An output that cannot be written to: a handle open for reading only (on
  // another file: the input itself as output is refused before any write).
  test::WriteFile(dir / "other", {1});
  platform::FileHandle read_only = platform::NoFile;
  ASSERT_EQ(platform::OpenForReading((dir / "other").c_str(), &read_only), 0);
  EXPECT_FALSE(EncryptToOutput(ctx, input.c_str(), read_only, FileOptions{}));
  platform::CloseFile(read_only);
  EXPECT_EQ(ctx.status, StatusIoFailed);
  EXPECT_EQ(ctx.detail, DetailOutputFailed);
  EXPECT_NE(ctx.error, 0);
  EXPECT_EQ(DescribeFailure(ctx, input.c_str()),
            input + ": cannot write the result: " + platform::ErrorText(ctx.error));
  EXPECT_TRUE(test::ReadFile(input) == plain);

  const std::string missing = dir / "missing";
  const platform::FileHandle out = test::CreateOutput(dir / "out");
  EXPECT_FALSE(DecryptToOutput(ctx, missing.c_str(), out, FileOptions{}));
  platform::CloseFile(out);
  EXPECT_EQ(ctx.status, StatusInputOpenFailed);
  EXPECT_EQ(DescribeFailure(ctx, missing.c_str()), missing + ": " + platform::ErrorText(test::kNoSuchFile));
  EXPECT_TRUE(test::ReadFile(dir / "out").empty());
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"in", "other", "out"}));
}

// Failures that the library sees on its own: each leaves the target as it was
// and no temporary file behind that this call created.
struct OpenFailure {
  const char* name;
  bool target_exists;
  bool long_name;   // the target's name is as long as it can be, so the temporary one is too long
  bool temp_taken;  // a file already holds the temporary name
  std::int32_t status;
  int error;                 // the system's code, as the test helpers name it
  const char* message_part;  // followed in the message by the system's reason when with_reason
  bool with_reason;
};

void PrintTo(const OpenFailure& c, std::ostream* os) { *os << c.name; }

class FileTransformOpenFailure : public testing::TestWithParam<OpenFailure> {};

TEST_P(FileTransformOpenFailure, LeavesEverythingAsItWas) {
  const OpenFailure& c = GetParam();
  ScratchDir dir;
  const std::string name = c.long_name ? dir.LongestName() : "data.bin";
  const std::string file = dir / name;
  const Bytes content = test::RandomBytes(3000, 9);
  const Bytes stranger = {'m', 'i', 'n', 'e'};
  if (c.target_exists) test::WriteFile(file, content);
  if (c.temp_taken) test::WriteFile(file + ".enctmp", stranger);
  const auto before = dir.List();

  KeyContext ctx = Keys("pw");
  EXPECT_FALSE(EncryptFile(ctx, file.c_str()));
  EXPECT_EQ(ctx.status, c.status);
  EXPECT_EQ(ctx.error, c.error);
  EXPECT_EQ(dir.List(), before);
  if (c.target_exists) {
    EXPECT_EQ(test::ReadFile(file), content);
  }
  if (c.temp_taken) {
    EXPECT_EQ(test::ReadFile(file + ".enctmp"), stranger);
  }
  const std::string expected =
      std::string(c.message_part) + (c.with_reason ? platform::ErrorText(c.error) : std::string());
  EXPECT_NE(DescribeFailure(ctx, file.c_str()).find(expected), std::string::npos)
      << DescribeFailure(ctx, file.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileTransformOpenFailure,
    testing::Values(
        OpenFailure{"TargetMissing", false, false, false, StatusInputOpenFailed, test::kNoSuchFile, "data.bin: ",
                    true},
        OpenFailure{"TempNameTaken", true, false, true, StatusTempOpenFailed, test::kAlreadyExists,
                    "data.bin.enctmp: temporary file already exists", false},
        // (Said as "name too long for its temporary name" where the system
        // tells a name too long apart; not under Wine.)
        OpenFailure{"TempNotCreatable", true, true, false, StatusTempOpenFailed, test::kNameTooLong,
                    ".enctmp", false},
        OpenFailure{"MissingWithLongName", false, true, false, StatusInputOpenFailed, test::kNoSuchFile, "", true},
        OpenFailure{"MissingAndTempTaken", false, false, true, StatusInputOpenFailed, test::kNoSuchFile, "", true}),
    [](const testing::TestParamInfo<OpenFailure>& info) { return std::string(info.param.name); });

// FileOptions::check sees the first chunks before anything is written, as
// read (check_input) or as transformed, while it answers More; when its
// answer is then still More or Refuse, a file in place is shown chunks
// spread over the rest until one is answered Go (a stream is not). The last
// answer decides: Refuse leaves the file and the output untouched, Go and
// More write the whole result.
struct CheckCase {
  const char* name;
  std::size_t length;
  bool input;                        // check_input
  std::vector<CheckAnswer> answers;  // the answer to each call; the last one repeats
  std::vector<std::size_t> in_place; // the chunks shown, in order, in place
  std::vector<std::size_t> stream;   // and to an output
  bool written_in_place;
  bool written_stream;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class ContentCheckHook : public testing::TestWithParam<CheckCase> {};

TEST_P(ContentCheckHook, DecidesBeforeAnythingIsWritten) {
  const CheckCase& c = GetParam();
  const Bytes plain = test::TextBytes(c.length, 5);
  const KeyContext key = Keys("pw");
  const Bytes cipher = Chunkwise(key, plain, true);
  for (const bool in_place : {true, false}) {
    SCOPED_TRACE(in_place ? "in place" : "to output");
    const std::vector<std::size_t>& chunks = in_place ? c.in_place : c.stream;
    const bool written = in_place ? c.written_in_place : c.written_stream;
    ScratchDir dir;
    test::WriteFile(dir / "f", cipher);
    std::size_t calls = 0;
    FileOptions options;
    options.threads = 2;
    options.check_input = c.input;
    options.check = [&](const std::uint8_t* bytes, std::size_t n) {
      // What is shown is the chunk as read, or as decrypted.
      const Bytes& expected = c.input ? cipher : plain;
      if (calls < chunks.size()) {
        const std::size_t at = chunks[calls] * ChunkSize;
        EXPECT_EQ(n, std::min(ChunkSize, expected.size() - at));
        EXPECT_TRUE(std::equal(bytes, bytes + n, expected.begin() + static_cast<std::ptrdiff_t>(at)));
      }
      ++calls;
      return c.answers[std::min(calls, c.answers.size()) - 1];
    };
    KeyContext ctx = key;
    bool ok;
    if (in_place) {
      ok = DecryptFile(ctx, (dir / "f").c_str(), options);
    } else {
      const std::intptr_t out = test::CreateOutput(dir / "out");
      ok = DecryptToOutput(ctx, (dir / "f").c_str(), out, options);
      platform::CloseFile(out);
    }
    EXPECT_EQ(ok, written);
    EXPECT_EQ(calls, chunks.size());
    if (!written) {
      EXPECT_EQ(ctx.status, StatusRefused);
      EXPECT_EQ(ctx.detail, DetailContentRefused);
    }
    EXPECT_EQ(test::ReadFile(dir / "f"), in_place && written ? plain : cipher);
    if (!in_place) {
      EXPECT_EQ(test::ReadFile(dir / "out"), written ? plain : Bytes());
    }
    EXPECT_EQ(dir.List(), in_place ? std::vector<std::string>{"f"} : (std::vector<std::string>{"f", "out"}));
  }
}

constexpr CheckAnswer kMore = CheckAnswer::More, kGo = CheckAnswer::Go, kRefuse = CheckAnswer::Refuse;

INSTANTIATE_TEST_SUITE_P(
    Cases, ContentCheckHook,
    testing::Values(CheckCase{"GoAtOnce", 3 * ChunkSize + 7, false, {kGo}, {0}, {0}, true, true},
                    CheckCase{"RefuseAtOnceThenEverySample", 3 * ChunkSize + 7, false, {kRefuse}, {0, 1, 2, 3}, {0},
                              false, false},
                    CheckCase{"RefuseTheInput", 2 * ChunkSize, true, {kRefuse}, {0, 1}, {0}, false, false},
                    CheckCase{"GoOnTheSecondChunk", 3 * ChunkSize + 7, false, {kMore, kGo}, {0, 1}, {0, 1}, true,
                              true},
                    CheckCase{"RefuseOnTheThirdChunk", 3 * ChunkSize + 7, true, {kMore, kMore, kRefuse},
                              {0, 1, 2, 3}, {0, 1, 2}, false, false},
                    // Samples spread over the rest, the last chunk among them;
                    // the first one answered Go decides.
                    CheckCase{"ASampleGoes", 16 * ChunkSize, false, {kRefuse, kRefuse, kRefuse, kGo},
                              {0, 2, 4, 6}, {0}, true, false},
                    CheckCase{"EverySampleRefused", 16 * ChunkSize - 5, false, {kRefuse},
                              {0, 2, 4, 6, 8, 10, 12, 14, 15}, {0}, false, false},
                    CheckCase{"MoreUntilTheSamplesEnd", (CheckLookAhead + 3) * ChunkSize + 1, false, {kMore},
                              {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3}, true, true},
                    CheckCase{"MoreUntilTheFileEnds", 2 * ChunkSize + 1, false, {kMore}, {0, 1, 2}, {0, 1, 2}, true,
                              true},
                    CheckCase{"ShortFile", 100, false, {kMore}, {0}, {0}, true, true},
                    CheckCase{"EmptyFileNotShown", 0, false, {kRefuse}, {}, {}, true, true}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// The chunks shown after the first ones: spread evenly, the last included.
TEST(ContentCheckHook, SamplesSpreadOverTheRest) {
  using Chunks = std::vector<std::uint64_t>;
  EXPECT_EQ(CheckSampleChunks(4, 4), Chunks{});
  EXPECT_EQ(CheckSampleChunks(5, 1), (Chunks{1, 2, 3, 4}));
  EXPECT_EQ(CheckSampleChunks(16, 1), (Chunks{2, 4, 6, 8, 10, 12, 14, 15}));
  EXPECT_EQ(CheckSampleChunks(1000, 4), (Chunks{128, 252, 377, 501, 626, 750, 875, 999}));
}

// CheckDecryption decrypts the start in memory, shows it (and when it looks
// random, the rest of the file's samples: here every chunk), and writes
// nothing.
TEST(ContentCheckHook, CheckDecryptionWritesNothing) {
  ScratchDir dir;
  const Bytes plain = test::TextBytes(2 * ChunkSize + 9, 6);
  const Bytes cipher = Chunkwise(Keys("pw"), plain, true);
  test::WriteFile(dir / "f", cipher);
  for (const CheckAnswer answer : {CheckAnswer::Go, CheckAnswer::Refuse, CheckAnswer::More}) {
    KeyContext ctx = Keys("pw");
    std::size_t shown = 0;
    FileOptions options;
    options.check = [&](const std::uint8_t* bytes, std::size_t n) {
      EXPECT_TRUE(std::equal(bytes, bytes + n, plain.begin() + static_cast<std::ptrdiff_t>(shown)));
      shown += n;
      return answer;
    };
    EXPECT_EQ(CheckDecryption(ctx, (dir / "f").c_str(), options), answer != CheckAnswer::Refuse);
    EXPECT_EQ(shown, answer == CheckAnswer::Go ? ChunkSize : plain.size());
  }
  EXPECT_EQ(test::ReadFile(dir / "f"), cipher);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"f"});
  KeyContext ctx = Keys("pw");
  EXPECT_FALSE(CheckDecryption(ctx, (dir / "missing").c_str(), FileOptions{}));
  EXPECT_EQ(ctx.status, StatusInputOpenFailed);
}

}  // namespace
}  // namespace tarnwick
