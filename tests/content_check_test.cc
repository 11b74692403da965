// The content judge on made-up contents: signatures and the header checks
// that keep short ones from matching random bytes, text, the statistic, and
// what is too little to tell.
#include <gtest/gtest.h>

#include <string>

#include "format_fixtures.h"
#include "format_util.h"
#include "tarnwick_format.h"

namespace tarnwick {
namespace {

using test::Bytes;

// head's bytes, then random bytes up to n.
Bytes Starting(const std::string& head, std::size_t n = 4096) {
  Bytes b = test::RandomBytes(n, 77);
  std::copy(head.begin(), head.end(), b.begin());
  return b;
}

Bytes Of(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Repeated(std::uint8_t value, std::size_t n) { return Bytes(n, value); }

// An OpenPGP public-key session key packet for RSA: tag 1 (old format, two
// length bytes), version 3, a key id, algorithm 1, a 2048-bit MPI.
Bytes PgpRsaSessionKey() {
  std::string h = "\x85\x01\x0c\x03";
  h += "\x11\x22\x33\x44\x55\x66\x77\x88";
  h += std::string("\x01\x08\x00", 3);  // algorithm 1; MPI of 0x0800 bits
  return Starting(h);
}

// A PE file: "MZ", e_lfanew = 0x80 at 0x3C, "PE\0\0" there.
Bytes Pe() {
  Bytes b = Starting("MZ");
  b[0x3C] = 0x80, b[0x3D] = b[0x3E] = b[0x3F] = 0;
  const char pe[] = {'P', 'E', 0, 0};
  std::copy(pe, pe + 4, b.begin() + 0x80);
  return b;
}

struct JudgeCase {
  const char* name;
  Bytes content;
  ContentKind kind;
  const char* format = "";
};

void PrintTo(const JudgeCase& c, std::ostream* os) { *os << c.name; }

class Judge : public testing::TestWithParam<JudgeCase> {};

TEST_P(Judge, Verdict) {
  const JudgeCase& c = GetParam();
  ContentJudge judge;
  const ContentKind first = judge.Add(c.content.data(), c.content.size());
  EXPECT_EQ(judge.Finish(), c.kind);
  EXPECT_EQ(first, c.kind);  // a piece shorter than a chunk is the last one
  EXPECT_STREQ(judge.format(), c.format);
  EXPECT_EQ(judge.seen(), c.content.size());
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Cases, Judge,
    testing::Values(
        // Random bytes, as a wrong password gives, from 1 KiB on.
        JudgeCase{"Random1KiB", test::RandomBytes(1024, 1), ContentKind::Random},
        JudgeCase{"Random64KiB", test::RandomBytes(65536, 2), ContentKind::Random},
        JudgeCase{"Random300Bytes", test::RandomBytes(300, 3), ContentKind::Random},
        // Short random bytes show no structure: random (too short to tell).
        JudgeCase{"Random100Bytes", test::RandomBytes(100, 4), ContentKind::Random},
        JudgeCase{"Random16Bytes", test::RandomBytes(16, 4), ContentKind::Random},
        JudgeCase{"Text16Bytes", Bytes{'a', 'b', 'c', ' ', 'd', 'e', 'f', '\n', 'g', 'h', 'i', ' ', 'j', 'k', 'l', '.'},
                  ContentKind::Text},
        JudgeCase{"Text15Bytes", Bytes{'a', 'b', 'c', ' ', 'd', 'e', 'f', '\n', 'g', 'h', 'i', ' ', 'j', 'k', 'l'},
                  ContentKind::Unknown},
        JudgeCase{"TextUtf8", test::TextBytes(3000, 1), ContentKind::Text},
        JudgeCase{"Utf8Letters", Of("Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln, 5 \xe2\x82\xac \xf0\x9f\x98\x80\r\n"),
                  ContentKind::Text},
        // Short notes in the code pages and encodings of other systems.
        // Windows 1252: Grüße aus Köln… bis bald!
        JudgeCase{"Cp1252Note", Of(std::string("Gr" "\xfc\xdf" "e aus K" "\xf6" "ln" "\x85" " bis bald!" "\x0d\x0a", 27)), ContentKind::Text},
        // Windows 1251: Не забудь купить молоко и хлеб.
        JudgeCase{"Cp1251Note", Of(std::string("\xcd\xe5" " " "\xe7\xe0\xe1\xf3\xe4\xfc" " " "\xea\xf3\xef\xe8\xf2\xfc" " " "\xec\xee\xeb\xee\xea\xee" " " "\xe8" " " "\xf5\xeb\xe5\xe1" ".", 31)), ContentKind::Text},
        // KOI8-R: the same
        JudgeCase{"Koi8Note", Of(std::string("\xee\xc5" " " "\xda\xc1\xc2\xd5\xc4\xd8" " " "\xcb\xd5\xd0\xc9\xd4\xd8" " " "\xcd\xcf\xcc\xcf\xcb\xcf" " " "\xc9" " " "\xc8\xcc\xc5\xc2" ".", 31)), ContentKind::Text},
        // DOS 866: the same
        JudgeCase{"Cp866Note", Of(std::string("\x8d\xa5" " " "\xa7\xa0\xa1\xe3\xa4\xec" " " "\xaa\xe3\xaf\xa8\xe2\xec" " " "\xac\xae\xab\xae\xaa\xae" " " "\xa8" " " "\xe5\xab\xa5\xa1" ".", 31)), ContentKind::Text},
        // Shift-JIS: 牛乳とパンを買うのを忘れないでね。
        JudgeCase{"ShiftJisNote", Of(std::string("\x8b\x8d\x93\xfb\x82\xc6\x83" "p" "\x83\x93\x82\xf0\x94\x83\x82\xa4\x82\xcc\x82\xf0\x96" "Y" "\x82\xea\x82\xc8\x82\xa2\x82\xc5\x82\xcb\x81" "B", 34)), ContentKind::Text},
        // EUC-KR: 우유와 빵 사는 것 잊지 마세요.
        JudgeCase{"EucKrNote", Of(std::string("\xbf\xec\xc0\xaf\xbf\xcd" " " "\xbb\xa7" " " "\xbb\xe7\xb4\xc2" " " "\xb0\xcd" " " "\xc0\xd8\xc1\xf6" " " "\xb8\xb6\xbc\xbc\xbf\xe4" ".", 30)), ContentKind::Text},
        // UTF-16LE with its mark: Не забудь купить молоко.
        JudgeCase{"Utf16LeNote", Of(std::string("\xff\xfe\x1d\x04" "5" "\x04" " " "\x00" "7" "\x04" "0" "\x04" "1" "\x04" "C" "\x04" "4" "\x04" "L" "\x04" " " "\x00" ":" "\x04" "C" "\x04\x3f\x04" "8" "\x04" "B" "\x04" "L" "\x04" " " "\x00" "<" "\x04" ">" "\x04" ";" "\x04" ">" "\x04" ":" "\x04" ">" "\x04" "." "\x00", 50)), ContentKind::Text},
        // UTF-16BE: the same, no mark
        JudgeCase{"Utf16BeNote", Of(std::string("\x04\x1d\x04" "5" "\x00" " " "\x04" "7" "\x04" "0" "\x04" "1" "\x04" "C" "\x04" "4" "\x04" "L" "\x00" " " "\x04" ":" "\x04" "C" "\x04\x3f\x04" "8" "\x04" "B" "\x04" "L" "\x00" " " "\x04" "<" "\x04" ">" "\x04" ";" "\x04" ">" "\x04" ":" "\x04" ">" "\x00" ".", 48)), ContentKind::Text},
        JudgeCase{"Latin1", Bytes{'a', 'b', 0xe4, 'c', 'd', 'e', 'f', ' ', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n'},
                  ContentKind::Text},
        // One value repeated cannot be judged; some content around it can.
        JudgeCase{"Zeros", Repeated(0, 100000), ContentKind::Unknown},
        JudgeCase{"Spaces", Repeated(' ', 100000), ContentKind::Text},
        // Too even to be random: every value once, over and over.
        JudgeCase{"EveryValueInTurn",
                  [] {
                    Bytes b(8192);
                    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 37);
                    return b;
                  }(),
                  ContentKind::Varied},
        JudgeCase{"Skewed",
                  [] {
                    Bytes b = test::RandomBytes(8192, 5);
                    for (auto& v : b) v = static_cast<std::uint8_t>(v & 0x7f);
                    return b;
                  }(),
                  ContentKind::Varied},
        // Signatures, with the header checks of short ones.
        JudgeCase{"Gzip", fixture::Gzip(), ContentKind::Format, "gzip"},
        JudgeCase{"GzipReservedFlag", Starting("\x1f\x8b\x08\xe0\x00\x00\x00\x00\x00\x03"s), ContentKind::Random},
        JudgeCase{"Bzip2", Starting("BZh91AY&SY"), ContentKind::Format, "bzip2"},
        JudgeCase{"Bzip2WithoutBlockMagic", Starting("BZh9"), ContentKind::Random},
        JudgeCase{"Zstd", fixture::Zstd(), ContentKind::Format, "zstd"},
        JudgeCase{"Xz", fixture::Xz(), ContentKind::Format, "xz"},
        JudgeCase{"Zip", fixture::Zip(), ContentKind::Format, "zip"},
        JudgeCase{"Tar", fixture::Tar(),
                  ContentKind::Format, "tar"},
        JudgeCase{"Png", fixture::Png(), ContentKind::Format, "PNG"},
        JudgeCase{"Jpeg", fixture::Jpeg(), ContentKind::Format, "JPEG"},
        JudgeCase{"JpegUnknownMarker", Starting("\xff\xd8\xff\x01"), ContentKind::Random},
        JudgeCase{"Mp3", fixture::Mp3Id3(), ContentKind::Format, "MP3"},
        JudgeCase{"Mp3BadVersion", Starting("ID3\x09\x00\x00"s), ContentKind::Random},
        JudgeCase{"Mp4", fixture::Mp4(), ContentKind::Format, "ISO media"},
        JudgeCase{"TrueType", fixture::TrueType(), ContentKind::Format, "TrueType"},
        JudgeCase{"TrueTypeBadSearchRange", Starting("\0\x01\0\0\0\x0b\0\x70"s), ContentKind::Random},
        JudgeCase{"Pe", Pe(), ContentKind::Format, "PE"},
        JudgeCase{"MzWithoutPe", Starting("MZ"), ContentKind::Random},
        JudgeCase{"PgpSymmetric", fixture::PgpSymmetric(), ContentKind::Format, "OpenPGP"},
        JudgeCase{"PgpPublicKey", fixture::PgpPublicKeySession(), ContentKind::Format, "OpenPGP"},
        JudgeCase{"PgpWrongLength", [] {
                    Bytes b = PgpRsaSessionKey();
                    b[2] = 0x0d;
                    return b;
                  }(),
                  ContentKind::Random},
        JudgeCase{"OpenSsl", Starting("Salted__"), ContentKind::Format, "OpenSSL"},
        JudgeCase{"Ico", fixture::Ico(), ContentKind::Format, "ICO"},
        JudgeCase{"Riff", fixture::Riff(), ContentKind::Format, "RIFF"},
        JudgeCase{"GitPack", fixture::GitPack(2), ContentKind::Format, "git pack"},
        JudgeCase{"GitPackVersion3", fixture::GitPack(3), ContentKind::Format, "git pack"},
        JudgeCase{"GitPackBadVersion", Starting("PACK\0\0\0\x04"s), ContentKind::Random},
        JudgeCase{"GitPackIndex", fixture::GitPackIndex(), ContentKind::Format, "git pack index"},
        // DER private keys, PKCS #1 and PKCS #8: SEQUENCE, then INTEGER 0.
        JudgeCase{"DerPrivateKey", Starting("\x30\x82\x04\xa4\x02\x01\x00\x02\x82\x01\x01\x00"s, 1192),
                  ContentKind::Format, "DER"},
        JudgeCase{"DerPrivateKeyInfo", Starting("\x30\x82\x04\xbd\x02\x01\x00\x30\x0d\x06\x09"s),
                  ContentKind::Format, "DER"},
        JudgeCase{"DerLongerThanTheFile", Starting("\x30\x82\x04\xa4\x02\x01\x00"s, 1191), ContentKind::Random},
        JudgeCase{"DerLengthNotMinimal", Starting("\x30\x82\x00\x80\x02\x01\x00"s, 1024), ContentKind::Random},
        JudgeCase{"DerOtherVersion", Starting("\x30\x82\x04\xa4\x02\x01\x07"s), ContentKind::Random},
        JudgeCase{"PasswordSafe", fixture::PasswordSafe(), ContentKind::Format, "Password Safe"},
        JudgeCase{"Parquet", fixture::Parquet(), ContentKind::Format, "Parquet"},
        JudgeCase{"Hdf5", fixture::Hdf5(), ContentKind::Format, "HDF5"},
        JudgeCase{"Arrow", Starting("ARROW1\0\0"s), ContentKind::Format, "Arrow"},
        JudgeCase{"Avro", fixture::Avro(), ContentKind::Format, "Avro"},
        JudgeCase{"Gguf", fixture::Gguf(), ContentKind::Format, "GGUF"},
        JudgeCase{"GgufBadVersion", Starting("GGUF\x09\0\0\0"s), ContentKind::Random},
        JudgeCase{"Compress", fixture::Compress(), ContentKind::Format, "compress"},
        JudgeCase{"CompressReservedFlag", Starting("\x1f\x9d\xf0"), ContentKind::Random},
        JudgeCase{"CompressBadCodeWidth", Starting("\x1f\x9d\x91"), ContentKind::Random},
        // The volume descriptor of an ISO 9660 image stands after 32 KiB of
        // zeros.
        JudgeCase{"Iso9660", fixture::Iso9660(),
                  ContentKind::Format, "ISO 9660"},
        JudgeCase{"ShortSignature", fixture::ZipShort(), ContentKind::Format, "zip"}),
    [](const testing::TestParamInfo<JudgeCase>& info) { return std::string(info.param.name); });

// A content is random only when every window is: a random start (an
// embedded key, a compressed header) with text after it is not. Short
// random content is random too, and says that it is too short to tell.
TEST(JudgeWindows, RandomOnlyWhenEveryWindowIs) {
  Bytes mixed = test::RandomBytes(100 * 1024, 11);
  const Bytes text = test::TextBytes(200 * 1024, 12);
  mixed.insert(mixed.end(), text.begin(), text.end());
  ContentJudge judge;
  EXPECT_EQ(judge.Add(mixed.data(), mixed.size()), ContentKind::Text);

  for (const std::size_t n : {16, 32, 1023}) {
    ContentJudge key;
    const Bytes random = test::RandomBytes(n, 13);
    EXPECT_EQ(key.Add(random.data(), n), ContentKind::Random) << n;
    EXPECT_TRUE(key.too_short()) << n;
  }
  ContentJudge longer;
  const Bytes random = test::RandomBytes(1024, 14);
  EXPECT_EQ(longer.Add(random.data(), random.size()), ContentKind::Random);
  EXPECT_FALSE(longer.too_short());
}

// A chunk of zeros leaves the verdict open; the next chunk decides.
TEST(JudgeLookAhead, NextChunkDecides) {
  const Bytes zeros(ChunkSize, 0);
  const Bytes random = test::RandomBytes(ChunkSize, 9);
  ContentJudge judge;
  EXPECT_EQ(judge.Add(zeros.data(), zeros.size()), ContentKind::Unknown);
  EXPECT_EQ(judge.Add(random.data(), random.size()), ContentKind::Random);
  // Once decided, it stays.
  EXPECT_EQ(judge.Add(zeros.data(), zeros.size()), ContentKind::Random);
  EXPECT_EQ(judge.Finish(), ContentKind::Random);
  ContentJudge empty;
  EXPECT_EQ(empty.Finish(), ContentKind::Unknown);
  EXPECT_EQ(empty.seen(), 0u);
}

// A wrong password's result of 1 KiB is random data to the judge: not one of
// many tries passes.
TEST(JudgeLookAhead, WrongPasswordsOnOneKiBAreRefused) {
  const Bytes plain = test::TextBytes(1024, 3);
  const Bytes cipher = test::Chunkwise(test::Keys("right"), plain, true);
  for (int i = 0; i < 2000; ++i) {
    Bytes tried = cipher;
    const KeyTable key = test::Keys("wrong" + std::to_string(i));
    DecryptChunk(key.table, tried.data(), tried.size());
    ContentJudge judge;
    ASSERT_EQ(judge.Add(tried.data(), tried.size()), ContentKind::Random) << i;
  }
}

}  // namespace
}  // namespace tarnwick
