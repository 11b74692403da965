// Whether a content is random data: what this format's encryption makes of
// any file, and what a wrong password's decryption gives.
//
// Three looks, in this order:
//  1. Signatures. Compressed, encrypted and media formats are random-looking
//     by design; they are told by the structure at their start (kSignatures
//     below).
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
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnwick.h"

namespace tarnwick {

namespace {

// The first bytes kept for the signatures: enough for the ISO 9660 volume
// descriptor's identifier at 32769.
constexpr std::size_t kHeadSize = 32774;

std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint32_t Be16(const std::uint8_t* p) { return (p[0] << 8) | p[1]; }

// The extra header checks of short signatures. Each gets the first n bytes
// of the content (at most kHeadSize) and may read only those.
using HeaderCheck = bool (*)(const std::uint8_t* head, std::size_t n);

// RFC 1952, 2.3: method 8 (deflate, in the magic), no reserved flag bits,
// extra flags 0, 2 or 4, operating system 0..13 or 255.
bool GzipHeader(const std::uint8_t* h, std::size_t n) {
  return n >= 10 && (h[3] & 0xE0) == 0 && (h[8] == 0 || h[8] == 2 || h[8] == 4) && (h[9] <= 13 || h[9] == 255);
}

// ITU T.81, B.1.1.3 and the JFIF and Exif documents: the marker after
// SOI is an APPn, a table (DQT, DHT, DRI), a frame start or a comment.
bool JpegHeader(const std::uint8_t* h, std::size_t n) {
  if (n < 4) return false;
  const std::uint8_t m = h[3];
  return (m >= 0xE0 && m <= 0xEF) || m == 0xDB || m == 0xC4 || m == 0xDD || m == 0xFE || (m >= 0xC0 && m <= 0xC2);
}

// id3.org, ID3v2.4 structure, 3.1: major version 2..4, revision never 0xFF,
// no undefined flag bits.
bool Id3Header(const std::uint8_t* h, std::size_t n) {
  return n >= 6 && h[3] >= 2 && h[3] <= 4 && h[4] != 0xFF && (h[5] & 0x0F) == 0;
}

// SWF file format document 19, header: version 1..50 after the magic.
bool SwfHeader(const std::uint8_t* h, std::size_t n) { return n >= 4 && h[3] >= 1 && h[3] <= 50; }

// OpenType standard, table directory: numTables 1..100 and searchRange
// = 16 * the largest power of two not above numTables.
bool SfntHeader(const std::uint8_t* h, std::size_t n) {
  if (n < 12) return false;
  const std::uint32_t tables = Be16(h + 4);
  if (tables == 0 || tables > 100) return false;
  std::uint32_t power = 1;
  while (power * 2 <= tables) power *= 2;
  return Be16(h + 6) == 16 * power;
}

// LZMA SDK, lzma.txt (the .lzma header): properties 0x5D (in the magic), a
// dictionary size of 2^k or 2^k + 2^(k-1), and an unpacked size that is
// unknown (all ones) or below 2^48.
bool LzmaHeader(const std::uint8_t* h, std::size_t n) {
  if (n < 13) return false;
  const std::uint32_t dict = Le32(h + 1);
  bool sized = false;
  for (int k = 12; k <= 30 && !sized; ++k) {
    sized = dict == (1u << k) || dict == (1u << k) + (1u << (k - 1));
  }
  const bool unknown = std::all_of(h + 5, h + 13, [](std::uint8_t b) { return b == 0xFF; });
  return sized && (unknown || (h[11] == 0 && h[12] == 0));
}

// Microsoft PE format: the MS-DOS stub's e_lfanew (at 0x3C) leads to "PE\0\0".
bool PeHeader(const std::uint8_t* h, std::size_t n) {
  if (n < 0x40) return false;
  const std::uint32_t at = Le32(h + 0x3C);
  return at >= 0x40 && at <= n - 4 && std::memcmp(h + at, "PE\0\0", 4) == 0;
}

// RFC 4880, 5.3: a symmetric-key encrypted session key packet (old or new
// format, 13 bytes long), version 4, a symmetric algorithm 1..13, an
// iterated and salted S2K (type 3) with a hash of 2, 8, 9, 10 or 11.
bool PgpSymmetricHeader(const std::uint8_t* h, std::size_t n) {
  if (n < 6 || h[3] < 1 || h[3] > 13 || h[4] != 3) return false;
  return h[5] == 2 || (h[5] >= 8 && h[5] <= 11);
}

// RFC 4880, 4.2 and 5.1: a public-key encrypted session key packet, version
// 3, for RSA (1), ElGamal (16) or ECDH (18, RFC 6637), whose key material
// fills the packet's length exactly.
bool PgpPublicKeyHeader(const std::uint8_t* h, std::size_t n) {
  std::size_t length = 0, body = 0;
  if (n < 3) return false;
  if (h[0] == 0x84 && n > 2) {
    length = h[1], body = 2;
  } else if (h[0] == 0x85 && n > 3) {
    length = Be16(h + 1), body = 3;
  } else if (h[0] == 0xC1 && n > 3) {
    if (h[1] < 192) {
      length = h[1], body = 2;
    } else if (h[1] < 224) {
      length = ((h[1] - 192) << 8) + h[2] + 192, body = 3;
    }
  }
  const std::size_t end = body + length;
  if (body == 0 || end > n || length < 12 || h[body] != 3) return false;
  const std::uint8_t algorithm = h[body + 9];
  if (algorithm != 1 && algorithm != 16 && algorithm != 18) return false;
  std::size_t at = body + 10;
  const auto mpi = [&] {
    if (at + 2 > end) return false;
    const std::size_t bits = Be16(h + at);
    at += 2 + (bits + 7) / 8;
    return bits >= 160 && at <= end;
  };
  if (!mpi()) return false;
  if (algorithm == 16 && !mpi()) return false;
  if (algorithm == 18) {
    if (at >= end) return false;
    at += 1 + h[at];
  }
  return at == end;
}

// ITU X.690, 10.1: a DER SEQUENCE with a two-byte length, which DER uses
// only for 256 bytes and more, and which must fit the content when all of
// it is in view. Its first element is one of:
//  - RFC 7292 (PKCS #12): the INTEGER version 3;
//  - RFC 8017, A.1.2 (PKCS #1 RSAPrivateKey) and RFC 5208, 5 (PKCS #8
//    PrivateKeyInfo): the INTEGER version 0;
//  - RFC 5280 (X.509): a SEQUENCE (the certificate's body) with a two-byte
//    length.
bool DerHeader(const std::uint8_t* h, std::size_t n) {
  if (n < 7) return false;
  const std::size_t length = Be16(h + 2);
  if (length < 256 || (n < kHeadSize && 4 + length > n)) return false;
  const bool version = h[4] == 0x02 && h[5] == 0x01 && (h[6] == 0x03 || h[6] == 0x00);
  return version || (h[4] == 0x30 && h[5] == 0x82);
}

// GGUF (the ggml project's docs/gguf.md): "GGUF", then the version 1..3 as
// a little-endian uint32.
bool GgufHeader(const std::uint8_t* h, std::size_t n) {
  if (n < 8) return false;
  const std::uint32_t version = Le32(h + 4);
  return version >= 1 && version <= 3;
}

// compress(1) (ncompress sources, compress.c): the flags byte after the magic
// has bits 5 and 6 clear and the largest code width, 9..16, in bits 0-4.
bool CompressHeader(const std::uint8_t* h, std::size_t n) {
  if (n < 3 || (h[2] & 0x60) != 0) return false;
  const int bits = h[2] & 0x1F;
  return bits >= 9 && bits <= 16;
}

// ISO/IEC 14496-12 (ISO base media: MP4, MOV, HEIF, AVIF, 3GP) and the
// QuickTime File Format: a first box of a plausible size, below 64 KiB.
bool BoxHeader(const std::uint8_t* h, std::size_t n) { return n >= 8 && h[0] == 0 && h[1] == 0; }

// Microsoft's RIFF and EA's IFF 85: the form type is four printable ASCII characters.
bool FormHeader(const std::uint8_t* h, std::size_t n) {
  return n >= 12 && std::all_of(h + 8, h + 12, [](std::uint8_t b) { return b >= 0x20 && b < 0x7F; });
}

// Microsoft's ICO format: reserved 0, type 1 (in the magic), 1..255 images,
// and the first entry's reserved byte 0 and colour planes 0 or 1.
bool IcoHeader(const std::uint8_t* h, std::size_t n) {
  return n >= 22 && h[4] != 0 && h[5] == 0 && h[9] == 0 && h[11] == 0 && h[10] <= 1;
}

// Microsoft's BMP format: reserved words 0, pixel data after the headers
// and within 64 KiB, and a known info header size.
bool BmpHeader(const std::uint8_t* h, std::size_t n) {
  if (n < 18 || Le32(h + 6) != 0) return false;
  const std::uint32_t offset = Le32(h + 10), info = Le32(h + 14);
  const bool known = info == 12 || info == 40 || info == 52 || info == 56 || info == 64 || info == 108 || info == 124;
  return known && offset >= 14 + info && offset < 65536;
}

// PEP 552 and Python's importlib: a .pyc starts with its version's magic
// number, "\r\n", and a flags word of 0..3.
bool PycHeader(const std::uint8_t* h, std::size_t n) {
  return n >= 8 && h[4] <= 3 && h[5] == 0 && h[6] == 0 && h[7] == 0;
}

// RFC 8878, 3.1.2: a skippable frame's magic is 0x184D2A5? (little-endian).
bool ZstdSkippableHeader(const std::uint8_t* h, std::size_t n) { return n >= 8 && (h[0] & 0xF0) == 0x50; }

// ISO/IEC 13818-1: a transport stream packet starts with the sync byte 0x47
// every 188 bytes.
bool TransportStreamHeader(const std::uint8_t* h, std::size_t n) {
  return n >= 4 * 188 && h[188] == 0x47 && h[376] == 0x47 && h[564] == 0x47;
}

// bzip2 has no standard of its own; its sources (bzip2.c, decompress.c)
// give "BZh", a block size '1'..'9', then the block magic 0x314159265359 or,
// for an empty stream, the end magic 0x177245385090.
bool Bzip2Header(const std::uint8_t* h, std::size_t n) {
  if (n < 10 || h[3] < '1' || h[3] > '9') return false;
  return std::memcmp(h + 4, "\x31\x41\x59\x26\x53\x59", 6) == 0 || std::memcmp(h + 4, "\x17\x72\x45\x38\x50\x90", 6) == 0;
}

struct Signature {
  const char* format;
  std::size_t offset;          // where the magic stands
  std::string_view magic;      // the bytes that must stand there
  HeaderCheck more = nullptr;  // the rest of the header, for a magic of three bytes or fewer
};

using namespace std::string_view_literals;

// Each row: the format's name, as -t shows it, and where its signature is
// defined.
constexpr Signature kSignatures[] = {
    // Compressed streams and archives.
    {"gzip", 0, "\x1f\x8b\x08"sv, GzipHeader},               // RFC 1952, 2.3.1
    {"bzip2", 0, "BZh"sv, Bzip2Header},                      // bzip2 sources (see Bzip2Header)
    {"xz", 0, "\xfd" "7zXZ\0"sv},                            // The .xz File Format 1.0.4, 2.1.1.1
    {"lzma", 0, "\x5d\x00\x00"sv, LzmaHeader},               // LZMA SDK, lzma.txt
    {"zstd", 0, "\x28\xb5\x2f\xfd"sv},                       // RFC 8878, 3.1.1
    {"zstd", 1, "\x2a\x4d\x18"sv, ZstdSkippableHeader},      // RFC 8878, 3.1.2
    {"lz4", 0, "\x04\x22\x4d\x18"sv},                        // LZ4 Frame Format Description, general structure
    {"lz4", 0, "\x02\x21\x4c\x18"sv},                        // the same, legacy frame
    {"lzip", 0, "LZIP\x01"sv},                               // lzip manual, file format (version 1)
    {"lzop", 0, "\x89LZO\0\r\n\x1a\n"sv},                    // lzop sources, lzop.c (lzop_magic)
    {"zip", 0, "PK\x03\x04"sv},                              // PKWARE APPNOTE.TXT 4.3.7 (local file header)
    {"zip", 0, "PK\x05\x06"sv},                              // APPNOTE.TXT 4.3.16 (an empty archive)
    {"zip", 0, "PK\x07\x08"sv},                              // APPNOTE.TXT 8.5.3 (split archive marker)
    {"7z", 0, "7z\xbc\xaf\x27\x1c"sv},                       // 7-Zip, DOC/7zFormat.txt
    {"RAR", 0, "Rar!\x1a\x07\x00"sv},                        // RAR 4 technical note
    {"RAR", 0, "Rar!\x1a\x07\x01\x00"sv},                    // RAR 5 archive format
    {"ar", 0, "!<arch>\n"sv},                                // ar(5) (Debian packages among others)
    {"RPM", 0, "\xed\xab\xee\xdb"sv},                        // RPM file format, the lead
    {"CAB", 0, "MSCF\0\0\0\0"sv},                            // Microsoft [MS-CAB] 2.1
    {"tar", 257, "ustar\0" "00"sv},                          // POSIX.1-2001, pax, ustar header
    {"tar", 257, "ustar  \0"sv},                             // GNU tar manual, old GNU header
    {"squashfs", 0, "hsqs"sv},                               // squashfs-tools, squashfs_fs.h
    {"cpio", 0, "070701"sv},                                 // cpio(5), new ASCII format
    {"compress", 0, "\x1f\x9d"sv, CompressHeader},           // ncompress sources, compress.c
    {"git pack", 0, "PACK\0\0\0\x02"sv},                     // git, Documentation/gitformat-pack.txt
    {"git pack", 0, "PACK\0\0\0\x03"sv},                     // the same, version 3
    {"git pack index", 0, "\xfftOc\0\0\0\x02"sv},            // the same, pack index version 2
    {"ISO 9660", 32769, "CD001"sv},                          // ECMA-119, 8.1 (volume descriptor at sector 16)
    // Images.
    {"PNG", 0, "\x89PNG\r\n\x1a\n"sv},                       // PNG standard, 5.2
    {"GIF", 0, "GIF87a"sv},                                  // GIF 87a standard
    {"GIF", 0, "GIF89a"sv},                                  // GIF 89a standard, 17
    {"JPEG", 0, "\xff\xd8\xff"sv, JpegHeader},               // ITU T.81, B.1.1.3
    {"JPEG 2000", 0, "\0\0\0\x0cjP  \r\n\x87\n"sv},          // ISO/IEC 15444-1, I.5.1
    {"JPEG 2000", 0, "\xff\x4f\xff\x51"sv},                  // ISO/IEC 15444-1, A.4.1 (SOC, SIZ)
    {"JPEG XL", 0, "\0\0\0\x0cJXL \r\n\x87\n"sv},            // ISO/IEC 18181-2, container
    {"TIFF", 0, "II*\0"sv},                                  // TIFF 6.0, section 2
    {"TIFF", 0, "MM\0*"sv},                                  // TIFF 6.0, section 2
    {"TIFF", 0, "II+\0"sv},                                  // BigTIFF design
    {"BMP", 0, "BM"sv, BmpHeader},                           // Microsoft, BITMAPFILEHEADER
    {"ICO", 0, "\0\0\x01\0"sv, IcoHeader},                   // Microsoft, ICONDIR
    {"CUR", 0, "\0\0\x02\0"sv, IcoHeader},                   // Microsoft, ICONDIR (cursor)
    {"Photoshop", 0, "8BPS"sv},                              // Adobe Photoshop File Formats document
    {"OpenEXR", 0, "\x76\x2f\x31\x01"sv},                    // OpenEXR file layout
    // Audio and video.
    {"RIFF", 0, "RIFF"sv, FormHeader},                       // Microsoft RIFF (WAV, AVI, WebP)
    {"RIFF", 0, "RIFX"sv, FormHeader},                       // the same, big-endian
    {"RF64", 0, "RF64"sv},                                   // EBU Tech 3306
    {"IFF", 0, "FORM"sv, FormHeader},                        // EA IFF 85 (AIFF)
    {"ISO media", 4, "ftyp"sv, BoxHeader},                   // ISO/IEC 14496-12, 4.3
    {"QuickTime", 4, "moov"sv, BoxHeader},                   // QuickTime File Format, atoms
    {"QuickTime", 4, "mdat"sv, BoxHeader},
    {"QuickTime", 4, "wide"sv, BoxHeader},
    {"QuickTime", 4, "free"sv, BoxHeader},
    {"Matroska", 0, "\x1a\x45\xdf\xa3"sv},                   // RFC 9559 (EBML header)
    {"Ogg", 0, "OggS\0"sv},                                  // RFC 3533, 6
    {"FLAC", 0, "fLaC"sv},                                   // RFC 9639, 8
    {"MP3", 0, "ID3"sv, Id3Header},                          // ID3v2.4 structure, 3.1
    {"ASF", 0, "\x30\x26\xb2\x75\x8e\x66\xcf\x11"sv},        // ASF standard, header object GUID
    {"FLV", 0, "FLV\x01"sv},                                 // Adobe FLV standard, E.2
    {"MPEG", 0, "\0\0\x01\xba"sv},                           // ISO/IEC 13818-1, pack header
    {"MPEG", 0, "\0\0\x01\xb3"sv},                           // ISO/IEC 13818-2, sequence header
    {"MPEG-TS", 0, "\x47"sv, TransportStreamHeader},         // ISO/IEC 13818-1, 2.4.3.2
    {"Core Audio", 0, "caff\0\x01"sv},                       // Apple Core Audio Format standard
    {"Monkey's Audio", 0, "MAC "sv},                         // Monkey's Audio SDK
    {"WavPack", 0, "wvpk"sv},                                // WavPack file format
    {"Flash", 0, "FWS"sv, SwfHeader},                        // SWF file format document 19
    {"Flash", 0, "CWS"sv, SwfHeader},
    {"Flash", 0, "ZWS"sv, SwfHeader},
    // Fonts.
    {"WOFF", 0, "wOFF"sv},                                   // W3C WOFF 1.0, 3
    {"WOFF2", 0, "wOF2"sv},                                  // W3C WOFF 2.0, 3
    {"OpenType", 0, "OTTO"sv},                               // OpenType standard, table directory
    {"TrueType", 0, "\0\x01\0\0"sv, SfntHeader},             // the same
    {"TrueType", 0, "true"sv, SfntHeader},                   // Apple TrueType Reference Manual
    {"TrueType collection", 0, "ttcf"sv},                    // OpenType standard, TTC header
    // Documents, programs, databases.
    {"PDF", 0, "%PDF-"sv},                                   // ISO 32000-1, 7.5.2
    {"OLE", 0, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"sv},        // Microsoft [MS-CFB] 2.2 (doc, xls, msi)
    {"SQLite", 0, "SQLite format 3\0"sv},                    // sqlite.org/fileformat.html, 1.3
    {"ELF", 0, "\x7f" "ELF"sv},                              // System V ABI, e_ident
    {"PE", 0, "MZ"sv, PeHeader},                             // Microsoft PE format, MS-DOS stub
    {"Java class", 0, "\xca\xfe\xba\xbe"sv},                 // JVM standard, 4.1
    {"Mach-O", 0, "\xcf\xfa\xed\xfe"sv},                     // Apple, mach-o/loader.h
    {"Mach-O", 0, "\xce\xfa\xed\xfe"sv},
    {"Dalvik", 0, "dex\n"sv},                                // Android, Dalvik executable format
    {"WebAssembly", 0, "\0asm"sv},                           // WebAssembly core standard, 5.5.16
    {"Python bytecode", 2, "\r\n"sv, PycHeader},             // PEP 552
    {"gettext", 0, "\xde\x12\x04\x95"sv},                    // GNU gettext manual, MO files
    {"gettext", 0, "\x95\x04\x12\xde"sv},
    {"CHM", 0, "ITSF\x03\0\0\0"sv},                          // Microsoft HTML Help, ITSF header
    {"WIM", 0, "MSWIM\0\0\0"sv},                             // Microsoft WIM format
    {"qcow", 0, "QFI\xfb"sv},                                // QEMU docs, qcow2 format
    {"VMDK", 0, "KDMV"sv},                                   // VMware Virtual Disk Format 1.1
    {"VHDX", 0, "vhdxfile"sv},                               // Microsoft [MS-VHDX] 2.2.1
    {"Parquet", 0, "PAR1"sv},                                // Apache Parquet file format
    {"HDF5", 0, "\x89HDF\r\n\x1a\n"sv},                      // HDF5 file format document, superblock
    {"Arrow", 0, "ARROW1\0\0"sv},                            // Apache Arrow columnar format, IPC file format
    {"Avro", 0, "Obj\x01"sv},                                // Apache Avro standard, object container files
    {"GGUF", 0, "GGUF"sv, GgufHeader},                       // ggml, docs/gguf.md
    // Other encryption tools' containers and keys.
    {"OpenSSL", 0, "Salted__"sv},                            // OpenSSL enc(1)
    {"age", 0, "age-encryption.org/v1\n"sv},                 // age standard (C2SP)
    {"OpenPGP", 0, "\x8c\x0d\x04"sv, PgpSymmetricHeader},    // RFC 4880, 4.2 and 5.3 (old format)
    {"OpenPGP", 0, "\xc3\x0d\x04"sv, PgpSymmetricHeader},    // the same, new format
    {"OpenPGP", 0, ""sv, PgpPublicKeyHeader},                // RFC 4880, 4.2 and 5.1
    {"LUKS", 0, "LUKS\xba\xbe"sv},                           // LUKS1 On-Disk Format, 2.4
    {"KeePass", 0, "\x03\xd9\xa2\x9a"sv},                    // KeePass KDBX format
    {"Password Safe", 0, "PWS3"sv},                          // Password Safe, formatV3.txt
    {"DER", 0, "\x30\x82"sv, DerHeader},                     // ITU X.690; RFC 7292; RFC 8017; RFC 5208; RFC 5280
};

const char* MatchSignature(const std::uint8_t* head, std::size_t n) {
  for (const Signature& s : kSignatures) {
    if (s.offset + s.magic.size() > n || std::memcmp(head + s.offset, s.magic.data(), s.magic.size()) != 0) continue;
    if (!s.more || s.more(head, n)) return s.format;
  }
  return nullptr;
}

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

// The models: text in UTF-8 (ASCII included), in the single-byte code pages
// (Latin: Windows 1250/1252/1254/1257/1258, ISO 8859-1/2/9/15; letters in
// the upper half: Windows 1251/1253/1255/1256, KOI8, ISO 8859-5/7; OEM 866;
// OEM 437/850), in UTF-16 of either byte order, and the structure of short
// binary files (zero bytes, small integers, ASCII strings).
enum Model { kUtf8, kLatin, kUpperLetters, kOem866, kOem437, kUtf16Le, kUtf16Be, kBinary, kModels };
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
};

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
  for (int b = 0; b < 256; ++b) {
    p[b] = p_in[b] > 0 ? p_in[b] : kRest / unexpected;
    score[b] = static_cast<float>(std::log(256.0 * p[b]));
  }
}

// Latin text in a single-byte code page: accented letters in 0xC0-0xFF,
// punctuation and symbols in 0x80-0xBF.
constexpr Share kEnglish{0.55, 0.15, 0.10, 0.06, 0.07, 0.03};
constexpr Share kLatinAscii{0.50, 0.15, 0.09, 0.05, 0.06, 0.03};
// Text whose letters are mostly outside ASCII: spaces, digits, punctuation.
constexpr Share kOtherAscii{0.04, 0.15, 0.02, 0.04, 0.05, 0.03};

ModelTable BuildModel(Model m) {
  ModelTable t{};
  for (int state = 0; state < kStates; ++state) {
    double p[256] = {};
    int next[256];
    for (int b = 0; b < 256; ++b) next[b] = 0;
    switch (m) {
      case kUtf8:
        if (state == 0) {
          // ASCII text, and the lead bytes of longer characters.
          AsciiShares(kEnglish, p);
          Range(p, 0xC2, 0xF4, 0.03);
          for (int b = 0xC2; b <= 0xDF; ++b) next[b] = 1;
          for (int b = 0xE0; b <= 0xEF; ++b) next[b] = 2;
          for (int b = 0xF0; b <= 0xF4; ++b) next[b] = 3;
        } else {
          Range(p, 0x80, 0xBF, 1.0 - kRest);
          for (int b = 0x80; b <= 0xBF; ++b) next[b] = state - 1;
        }
        break;
      case kLatin:
        AsciiShares(kLatinAscii, p);
        Range(p, 0xC0, 0xFF, 0.09);
        Range(p, 0x80, 0xBF, 0.03);
        break;
      case kUpperLetters:
        AsciiShares(kOtherAscii, p);
        Range(p, 0xC0, 0xFF, 0.64);
        Range(p, 0xA0, 0xBF, 0.03);
        break;
      case kOem866:
        AsciiShares(kOtherAscii, p);
        Range(p, 0x80, 0xAF, 0.50);
        Range(p, 0xE0, 0xEF, 0.14);
        Range(p, 0xB0, 0xDF, 0.03);
        break;
      case kOem437:
        AsciiShares(kLatinAscii, p);
        Range(p, 0x80, 0xA5, 0.09);
        Range(p, 0xB0, 0xDF, 0.03);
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
          p[0] = 0.80;
          Range(p, 0x01, 0x1F, 0.05);
          Range(p, 0x20, 0xFF, 0.15);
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
    for (int m = 0; m < kModels; ++m) all[m] = BuildModel(static_cast<Model>(m));
    return all;
  }();
  return tables;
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
// Below this nothing can be told.
constexpr std::uint64_t kMinJudged = 16;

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

// The 8-byte strings seen in a window: open addressing on a table twice the
// size of the most it holds (every position adds at most one).
constexpr int kSeenBits = 14;
constexpr std::size_t kSeenSize = std::size_t{1} << kSeenBits;
static_assert(kSeenSize >= 2 * kWindow);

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
  std::uint8_t head[kHeadSize];
  std::size_t head_size = 0;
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
    std::size_t slot = static_cast<std::size_t>((string * 0x9E3779B97F4A7C15ull) >> (64 - kSeenBits));
    for (;; slot = (slot + 1) & (kSeenSize - 1)) {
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
    std::fill(seen_strings.get(), seen_strings.get() + kSeenSize, 0);
    const ModelTable* tables = Models();
    double scores[kModels] = {};
    int states[kModels] = {};
    // A window may begin inside a UTF-8 character.
    while (states[kUtf8] < static_cast<int>(std::min<std::size_t>(n, 3)) && (bytes[states[kUtf8]] & 0xC0) == 0x80) {
      ++states[kUtf8];
    }
    bool seen_zero = false;
    std::uint64_t window = 0, novel = 0;
    std::uint32_t counts[256] = {};
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t b = bytes[i];
      const std::uint64_t previous = window;
      window = (window << 8) | b;
      // A run of one value repeats the string at the last position: no need
      // to look it up.
      const bool repeated = i >= 7 && (window == previous || Seen(window, &seen_zero));
      for (int m = 0; m < kModels; ++m) {
        if (!repeated) scores[m] += tables[m].score[states[m]][b];
        states[m] = tables[m].next[states[m]][b];
      }
      if (repeated) continue;
      ++counts[b];
      ++novel;
    }
    const std::uint64_t index = windows++;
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
    s.head_size = std::min(n, kHeadSize);
    std::memcpy(s.head, bytes, s.head_size);
    if (const char* found = MatchSignature(s.head, s.head_size)) {
      s.format = found;
      s.verdict = ContentKind::Format;
      s.decided = true;
      return s.verdict;
    }
  }
  // A piece shorter than a chunk is the content's last; one that is the first
  // and shorter than kShortContent is a short content.
  const bool short_content = first && n < kShortContent;
  if (n >= kMinJudged && s.Judge(bytes, n, short_content)) {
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
