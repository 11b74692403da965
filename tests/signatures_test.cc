// The known formats: a genuine small file of each is taken under its name,
// the same file with one structural fault is not, and random bytes of any
// length pass no row.
#include "signatures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "format_fixtures.h"

namespace tarnwick {
namespace {

using test::Bytes;

const char* Format(const Bytes& b) { return ValidatedFormat(b.data(), b.size()); }

struct FormatCase {
  const char* name;
  std::function<Bytes()> make;
  const char* format;
  // The fault: the byte at this offset (from the end when negative) XORed
  // with 0x55.
  long fault;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class SignatureRows : public testing::TestWithParam<FormatCase> {};

TEST_P(SignatureRows, GenuineTakenFaultRefused) {
  const FormatCase& c = GetParam();
  const Bytes genuine = c.make();
  const char* found = Format(genuine);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found, c.format);
  Bytes broken = genuine;
  const std::size_t at = c.fault >= 0 ? static_cast<std::size_t>(c.fault) : broken.size() - static_cast<std::size_t>(-c.fault);
  broken[at] ^= 0x55;
  EXPECT_EQ(Format(broken), nullptr) << "fault at " << at << " still taken as " << Format(broken);
}

namespace fx = fixture;

INSTANTIATE_TEST_SUITE_P(
    Formats, SignatureRows,
    testing::Values(
        // Deflate-based: a broken byte in the deflate data, or the checksum after it.
        FormatCase{"Gzip", fx::Gzip, "gzip", 30},
        FormatCase{"GzipTrailer", fx::Gzip, "gzip", -6},
        FormatCase{"Zlib", fx::Zlib, "zlib", 20},
        FormatCase{"ZlibAdler", fx::Zlib, "zlib", -1},
        FormatCase{"GitObject", fx::GitObject, "git object", 1},
        FormatCase{"GitPack", [] { return fx::GitPack(2); }, "git pack", 15},
        FormatCase{"GitPackIndex", fx::GitPackIndex, "git pack index", 8 + 4 * 0x20 + 3},
        FormatCase{"Zip", [] { return fx::Zip(); }, "zip", 30 + 14 + 20},
        FormatCase{"ZipCrc", [] { return fx::Zip(); }, "zip", 14},
        FormatCase{"ZipShortStored", fx::ZipShort, "zip", 31},
        FormatCase{"Png", fx::Png, "PNG", 18},
        // Lengths, checksums and fields of the rest.
        FormatCase{"Zstd", fx::Zstd, "zstd", 7},
        FormatCase{"Xz", fx::Xz, "xz", 7},
        FormatCase{"Compress", fx::Compress, "compress", 10},
        FormatCase{"Tar", fx::Tar, "tar", 3},
        FormatCase{"DebianPackage", fx::DebianPackage, "Debian package", 67},
        FormatCase{"Jpeg", fx::Jpeg, "JPEG", 2 + 18 + 3},
        FormatCase{"Ico", fx::Ico, "ICO", 18},
        FormatCase{"Riff", fx::Riff, "RIFF", 19},
        FormatCase{"Mp3Id3", fx::Mp3Id3, "MP3", 11},
        FormatCase{"Mp3Frames", fx::Mp3Frames, "MP3", 417 * 2 + 1},
        FormatCase{"Adts", fx::Adts, "AAC", 100 + 4},
        FormatCase{"Mp4", fx::Mp4, "ISO media", 3},
        FormatCase{"Matroska", fx::Matroska, "Matroska", 5 + 16 + 3 + 1},
        FormatCase{"H264", fx::H264, "H.264", 5},
        FormatCase{"H265", fx::H265, "H.265", 8},
        FormatCase{"TrueType", fx::TrueType, "TrueType", 9},
        FormatCase{"Type1Font", fx::Pfb, "Type 1 font", 8},
        FormatCase{"Iso9660", fx::Iso9660, "ISO 9660", 32768 + 80},
        FormatCase{"PgpSymmetric", fx::PgpSymmetric, "OpenPGP", 5},
        FormatCase{"PgpSymmetricThenData", fx::PgpSymmetric, "OpenPGP", 15},
        FormatCase{"PgpPublicKeySession", fx::PgpPublicKeySession, "OpenPGP", 14},
        FormatCase{"PgpPublicKey", fx::PgpPublicKey, "OpenPGP", 2},
        FormatCase{"PgpPublicKeyExponent", fx::PgpPublicKey, "OpenPGP", 3 + 6 + 258 + 1},
        FormatCase{"PgpDetachedSignature", fx::PgpSignature, "OpenPGP", 3 + 4 + 2},
        FormatCase{"PasswordSafe", fx::PasswordSafe, "Password Safe", -40},
        FormatCase{"Parquet", fx::Parquet, "Parquet", 6},
        FormatCase{"Avro", fx::Avro, "Avro", 8},
        FormatCase{"Gguf", fx::Gguf, "GGUF", 12},
        FormatCase{"Hdf5", fx::Hdf5, "HDF5", 8},
        FormatCase{"Midi", fx::Midi, "MIDI", 7}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// A file cut short inside its structure is no longer taken: the deflate
// stream neither ends nor gives enough, the key packet runs past the end.
TEST(SignatureEdges, TruncatedRefused) {
  // Cut so short that no more than the header and a few coded bytes remain.
  for (const auto& make : {fx::Gzip, fx::Zlib, fx::PgpPublicKey, fx::Png}) {
    Bytes b = make();
    b.resize(std::min<std::size_t>(b.size() / 3, 64));
    EXPECT_EQ(Format(b), nullptr) << Format(b);
  }
  for (std::size_t n = 0; n < 12; ++n) EXPECT_EQ(ValidatedFormat(fx::Zstd().data(), n), nullptr) << n;
}

// A magic alone, with random bytes after it, is not a format.
TEST(SignatureEdges, MagicAloneRefused) {
  for (const std::string magic : {"\x1f\x8b\x08", "\x1f\x9d\x90", "PK\x03\x04", "\x76\x2f\x31\x01", "\x89PNG\r\n\x1a\n",
                                  "\xff\xd8\xff\xe0", "RIFF", "II*\0", "\x78\x9c"}) {
    for (std::uint32_t seed = 0; seed < 64; ++seed) {
      Bytes b = test::RandomBytes(4096, seed);
      std::copy(magic.begin(), magic.end(), b.begin());
      EXPECT_EQ(Format(b), nullptr) << seed;
    }
  }
}

// Random heads of several lengths pass no row: every row checks much more
// than its magic, so that together they pass less than once in 10^9.
TEST(SignatureRandom, NoRowPassesRandomHeads) {
  std::mt19937_64 random(20240611);
  Bytes head(kSignatureHead);
  for (auto& b : head) b = static_cast<std::uint8_t>(random());
  for (const std::size_t n : {std::size_t{16}, std::size_t{100}, std::size_t{1024}, std::size_t{4096}, kSignatureHead}) {
    const int tries = n <= 1024 ? 400000 : 20000;
    for (int i = 0; i < tries; ++i) {
      // Fresh first 16 bytes each try (where the magics are), and a fresh
      // word further in from time to time.
      for (std::size_t k = 0; k < 16; k += 8) {
        const std::uint64_t r = random();
        std::memcpy(head.data() + k, &r, 8);
      }
      if (i % 16 == 0) {
        const std::uint64_t r = random();
        std::memcpy(head.data() + 16 + (r % (n > 24 ? n - 24 : 1)), &r, 8);
      }
      ASSERT_EQ(ValidatedFormat(head.data(), n), nullptr) << "length " << n << ", try " << i;
    }
  }
}

}  // namespace
}  // namespace tarnwick
