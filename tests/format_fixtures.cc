/*
 * Builds small in-memory byte images of many file formats from real header fields, zlib deflate
 * streams, CRCs computed here and seeded filler from test::RandomBytes. Each seed is fixed, so
 * every call returns the same bytes. The little- and big-endian writers and Append only grow one
 * Bytes buffer from front to back, so the order of calls in each builder is the byte order of the
 * result. Deflated is the one compressor, shared by the gzip, zlib, git, zip and PNG builders; its
 * window_bits argument picks the framing.
 */
#include "format_fixtures.h"

#include <zlib.h>

#include <cstring>

namespace tarnwick::fixture {
namespace {

void Append(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
void Append(Bytes& b, const Bytes& s) { b.insert(b.end(), s.begin(), s.end()); }
// Writes the low byte first; Le32 writes the low 16 bits and then the high 16, so 0x12345678
// becomes 78 56 34 12.
void Le16(Bytes& b, std::uint32_t v) { b.push_back(v & 0xFF), b.push_back((v >> 8) & 0xFF); }
void Le32(Bytes& b, std::uint32_t v) { Le16(b, v & 0xFFFF), Le16(b, v >> 16); }
// The mirror image: the high byte or high half goes first.
void Be16(Bytes& b, std::uint32_t v) { b.push_back((v >> 8) & 0xFF), b.push_back(v & 0xFF); }
void Be32(Bytes& b, std::uint32_t v) { Be16(b, v >> 16), Be16(b, v & 0xFFFF); }
// zlib's crc32 from a zero seed over [from, to), with to clipped to the buffer's end. Crc(b,
// start) therefore covers everything from start on, and from must not pass the clipped end.
std::uint32_t Crc(const Bytes& b, std::size_t from = 0, std::size_t to = std::string::npos) {
  to = std::min(to, b.size());
  return static_cast<std::uint32_t>(crc32(0, b.data() + from, static_cast<uInt>(to - from)));
}
Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A 2048-bit MPI: its bit count, then bytes whose first has its top bit set.
Bytes Mpi2048(std::uint32_t seed) {
  Bytes b;
  Be16(b, 2048);
  Bytes value = test::RandomBytes(256, seed);
  // Setting the top bit makes the value exactly 2048 bits long, which matches the count written
  // above.
  value[0] |= 0x80;
  Append(b, value);
  return b;
}

// An OpenPGP packet with a new-format header.
Bytes Packet(std::uint8_t tag, const Bytes& body) {
  Bytes b{static_cast<std::uint8_t>(0xC0 | tag)};
  // Bodies under 192 bytes take one length byte. Longer ones take two: with l = size - 192, they
  // are (l >> 8) + 192 and l & 0xFF, so 300 gives 192, 108. This form reaches only 8383 bytes.
  if (body.size() < 192) {
    b.push_back(static_cast<std::uint8_t>(body.size()));
  } else {
    const std::size_t l = body.size() - 192;
    b.push_back(static_cast<std::uint8_t>((l >> 8) + 192)), b.push_back(l & 0xFF);
  }
  Append(b, body);
  return b;
}

// Symmetrically encrypted integrity protected data, version 1.
Bytes EncryptedData() {
  // A version byte and 99 random bytes make a 100-byte body, which fits the one-byte length.
  Bytes body{1};
  Append(body, test::RandomBytes(99, 41));
  return Packet(18, body);
}

}  // namespace

Bytes Text(std::size_t n) { return test::TextBytes(n, 7); }

// Compresses at level 9 in one Z_FINISH call. window_bits 31 gives a gzip wrapper, 15 a zlib
// wrapper and -15 raw deflate.
Bytes Deflated(const Bytes& plain, int window_bits) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  // The bound plus a margin lets that single call finish the stream; the buffer is then cut down
  // to total_out.
  Bytes out(deflateBound(&z, static_cast<uLong>(plain.size())) + 32);
  z.next_in = const_cast<std::uint8_t*>(plain.data());
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes Gzip() { return Deflated(Text(3000), 31); }
Bytes Zlib() { return Deflated(Text(3000), 15); }

Bytes GitObject() {
  // The explicit length 19 keeps the NUL after the header inside the string; 11 is the length of
  // hello world.
  Bytes plain = Of(std::string("blob 11\0hello world", 19));
  return Deflated(plain, 15);
}

Bytes GitPack(std::uint8_t version) {
  Bytes b = Of("PACK");
  Be32(b, version);
  Be32(b, 1);
  const Bytes content = Text(100);
  // Type 3 sits in bits 4 to 6 and the size's low 4 bits below it, while 0x80 says a size byte
  // follows. So 100 gives 0xB4 here and 100 >> 4 = 6 next.
  b.push_back(0x80 | (3 << 4) | (100 & 15));  // a blob of 100 bytes
  b.push_back(100 >> 4);
  Append(b, Deflated(content, 15));
  Append(b, test::RandomBytes(20, 5));  // the pack's checksum
  return b;
}

Bytes GitPackIndex() {
  Bytes b = Of("\xfftOc");
  Be32(b, 2);
  // The counts are cumulative: 0 below 0x12 and 1 from there on, for a single object whose name
  // starts with byte 0x12.
  for (int i = 0; i < 256; ++i) Be32(b, i < 0x12 ? 0 : 1);
  // Random bytes for one 20-byte name, a 4-byte CRC, a 4-byte offset and two 20-byte checksums.
  Append(b, test::RandomBytes(20 + 4 + 4 + 40, 6));
  return b;
}

Bytes Zip(const std::string& name) {
  const Bytes plain = Text(2000);
  // Negative window bits give raw deflate, with no zlib header or trailer.
  Bytes packed = Deflated(plain, -15);
  Bytes b = Of("PK\x03\x04");
  Le16(b, 20), Le16(b, 0), Le16(b, 8), Le16(b, 0x6000), Le16(b, 0x5821);  // version, flags, method, time, date
  // The CRC of the uncompressed text, then the compressed size and the uncompressed size.
  Le32(b, Crc(plain)), Le32(b, static_cast<std::uint32_t>(packed.size())), Le32(b, static_cast<std::uint32_t>(plain.size()));
  Le16(b, static_cast<std::uint32_t>(name.size())), Le16(b, 0);
  Append(b, name);
  Append(b, packed);
  Append(b, "PK\x01\x02");
  // Only the local header and its data are well formed; random bytes follow the second signature.
  Append(b, test::RandomBytes(42, 8));
  return b;
}

Bytes ZipShort() {
  Bytes b = Of("PK\x03\x04");
  const Bytes data{'x'};
  Le16(b, 10), Le16(b, 0), Le16(b, 0), Le16(b, 0x6000), Le16(b, 0x5821);
  // The entry is stored: the CRC of its single byte, both sizes 1, name length 1 and no extra
  // field.
  Le32(b, Crc(data)), Le32(b, 1), Le32(b, 1), Le16(b, 1), Le16(b, 0);
  Append(b, "a");
  Append(b, data);
  Append(b, Bytes{'P', 'K', 5, 6});
  // The four marker bytes and 18 zeros add up to 22 bytes, all zero after the marker.
  Append(b, Bytes(18, 0));
  return b;
}

Bytes Zstd() {
  // A single-segment frame of 5 bytes: its size in one byte, then one raw,
  // last block.
  Bytes b{0x28, 0xb5, 0x2f, 0xfd, 0x20, 5, (5 << 3) | 1, 0, 0};
  // The block header before these bytes is 5 << 3 | 1 = 41, stored little-endian in three bytes:
  // the last-block flag 1, the raw type 0 and the size 5.
  Append(b, "hello");
  return b;
}

Bytes Xz() {
  Bytes b = Of(std::string("\xfd" "7zXZ\0\0\x01", 8));
  // The CRC covers only the two bytes from offset 6 on and is appended little-endian.
  Le32(b, Crc(b, 6));
  Append(b, test::RandomBytes(500, 9));
  return b;
}

Bytes Compress() {
  // Block mode, codes of up to 16 bits; the text as 9-bit literal codes.
  Bytes b{0x1f, 0x9d, 0x90};
  const Bytes text = Text(200);
  // Codes are packed least significant bit first. Each character adds 9 bits to acc, and whole
  // bytes leave from the bottom. 200 codes make 1800 bits, exactly 225 bytes, so no bits are left
  // for the final push.
  std::uint32_t acc = 0;
  int bits = 0;
  for (const std::uint8_t c : text) {
    acc |= static_cast<std::uint32_t>(c) << bits;
    bits += 9;
    while (bits >= 8) b.push_back(acc & 0xFF), acc >>= 8, bits -= 8;
  }
  if (bits > 0) b.push_back(acc & 0xFF);
  return b;
}

Bytes Tar() {
  Bytes h(512, 0);
  const auto put = [&](std::size_t at, const std::string& s) { std::memcpy(h.data() + at, s.data(), s.size()); };
  // Numeric fields are octal text; the size 00000000014 is 12, the length of the data written
  // below.
  put(0, "hello.txt"), put(100, "0000644"), put(108, "0001750"), put(116, "0001750"), put(124, "00000000014");
  put(136, "14533241760"), put(156, "0"), put(257, std::string("ustar\0" "00", 8)), put(265, "user"), put(297, "user");
  // The checksum is summed with its own 8-byte field filled with spaces. It is then written as six
  // octal digits, a NUL and a space.
  put(148, "        ");
  std::uint32_t sum = 0;
  for (const std::uint8_t c : h) sum += c;
  char field[8];
  std::snprintf(field, sizeof field, "%06o", sum);
  put(148, std::string(field, 6) + std::string("\0 ", 2));
  Bytes data(512, 0);
  std::memcpy(data.data(), "hello world\n", 12);
  Append(h, data);
  // Two zeroed 512-byte blocks end the archive.
  Append(h, Bytes(1024, 0));
  return h;
}

Bytes DebianPackage() {
  // Member headers are fixed-width text ending in a backquote and a newline; the first member's
  // body is 2.0 and a newline, 4 bytes.
  Bytes b = Of("!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n");
  Append(b, "control.tar.xz  1700000000  0     0     100644  500       `\n");
  Append(b, Xz());
  return b;
}

Bytes Png() {
  Bytes b = Of("\x89PNG\r\n\x1a\n");
  // Each chunk is its length big-endian, then its type and data, then a CRC. Because start is
  // taken after the length, the CRC covers only the type and data.
  const auto chunk = [&](const std::string& type, const Bytes& data) {
    Be32(b, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = b.size();
    Append(b, type);
    Append(b, data);
    Be32(b, Crc(b, start));
  };
  Bytes ihdr;
  Be32(ihdr, 4), Be32(ihdr, 4);
  Append(ihdr, Bytes{8, 2, 0, 0, 0});
  chunk("IHDR", ihdr);
  // Each of the 4 rows is a zero filter byte followed by 12 sample bytes: 4 pixels of 3 bytes.
  Bytes rows;
  for (int y = 0; y < 4; ++y) {
    rows.push_back(0);
    for (int x = 0; x < 12; ++x) rows.push_back(static_cast<std::uint8_t>(x * 20 + y));
  }
  chunk("IDAT", Deflated(rows, 15));
  chunk("IEND", {});
  return b;
}

Bytes Jpeg() {
  Bytes b{0xFF, 0xD8};
  Append(b, Bytes{0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
  Append(b, Bytes{0xFF, 0xDB, 0, 67, 0});
  Append(b, Bytes(64, 1));
  Append(b, Bytes{0xFF, 0xC0, 0, 17, 8, 0, 16, 0, 16, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
  Append(b, Bytes{0xFF, 0xC4, 0, 31, 0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0});
  for (int i = 0; i < 12; ++i) b.push_back(static_cast<std::uint8_t>(i));
  Append(b, Bytes{0xFF, 0xDA, 0, 12, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 0x3F, 0});
  Append(b, test::RandomBytes(200, 10));
  Append(b, Bytes{0xFF, 0xD9});
  return b;
}

Bytes Ico() {
  Bytes b{0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0};
  // The image size is 1064: a 40-byte header plus 16 x 16 pixels of 4 bytes. The offset is 22: a
  // 6-byte directory header plus one 16-byte entry.
  Le32(b, 40 + 16 * 16 * 4), Le32(b, 22);
  Le32(b, 40);
  // 36 bytes finish the 40-byte header after its size field, and 1024 pixel bytes follow.
  Append(b, test::RandomBytes(36 + 16 * 16 * 4, 11));
  return b;
}

Bytes Riff() {
  Bytes fmt;
  // The byte rate 176400 is 44100 samples x 2 channels x 2 bytes; the block align is 4.
  Le16(fmt, 1), Le16(fmt, 2), Le32(fmt, 44100), Le32(fmt, 176400), Le16(fmt, 4), Le16(fmt, 16);
  const Bytes samples = test::RandomBytes(2048, 12);
  Bytes b = Of("RIFF");
  // The RIFF size counts everything after itself: 4 + 8 + 16 + 8 + 2048 = 2084.
  Le32(b, static_cast<std::uint32_t>(4 + 8 + fmt.size() + 8 + samples.size()));
  Append(b, "WAVEfmt ");
  Le32(b, static_cast<std::uint32_t>(fmt.size()));
  Append(b, fmt);
  Append(b, "data");
  Le32(b, static_cast<std::uint32_t>(samples.size()));
  Append(b, samples);
  return b;
}

Bytes Mp3Frames() {
  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz: 417 bytes a frame.
  Bytes b;
  for (int i = 0; i < 6; ++i) {
    Append(b, Bytes{0xFF, 0xFB, 0x90, 0x64});
    // 4 header bytes plus 413 make each frame 417 bytes.
    Append(b, test::RandomBytes(413, 20 + i));
  }
  return b;
}

Bytes Mp3Id3() {
  Bytes frame = Of("TIT2");
  Be32(frame, 6);
  Append(frame, Bytes{0, 0, 3});
  Append(frame, "Song");
  frame.resize(64, 0);  // padding
  Bytes b = Of("ID3");
  // The tag size fits in its last byte because 64 is below 128.
  Append(b, Bytes{4, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(frame.size())});
  Append(b, frame);
  Append(b, Mp3Frames());
  return b;
}

Bytes Adts() {
  Bytes b;
  const std::uint32_t length = 100;
  for (int i = 0; i < 6; ++i) {
    // The 13-bit frame length spans three bytes. For 100, byte 3 gets 100 >> 11 = 0, byte 4 gets
    // 100 >> 3 = 12, and byte 5 gets (100 & 7) << 5 = 128 ORed with 0x1F.
    Append(b, Bytes{0xFF, 0xF1, 0x50, static_cast<std::uint8_t>(0x80 | (length >> 11)),
                    static_cast<std::uint8_t>((length >> 3) & 0xFF), static_cast<std::uint8_t>(((length & 7) << 5) | 0x1F),
                    0xFC});
    // 93 random bytes after the 7-byte header keep each frame exactly 100 bytes.
    Append(b, test::RandomBytes(length - 7, 30 + i));
  }
  return b;
}

Bytes Mp4() {
  Bytes b;
  // Box sizes include their own 8-byte size and type: ftyp is 24 = 8 + a 4-byte brand + a 4-byte
  // version + 8 bytes of brands, free is 8, and mdat is 1008.
  Be32(b, 24);
  Append(b, "ftypisom");
  Be32(b, 0x200);
  Append(b, "isomiso2");
  Be32(b, 8);
  Append(b, "free");
  Be32(b, 8 + 1000);
  Append(b, "mdat");
  Append(b, test::RandomBytes(1000, 13));
  return b;
}

Bytes Matroska() {
  // 0x80 | 35 is a one-byte size of 35, covering the 16, 3, 8 and 8 bytes appended next.
  Bytes b{0x1A, 0x45, 0xDF, 0xA3, 0x80 | 35};
  Append(b, Bytes{0x42, 0x86, 0x81, 1, 0x42, 0xF7, 0x81, 1, 0x42, 0xF2, 0x81, 4, 0x42, 0xF3, 0x81, 8});
  Append(b, Bytes{0x42, 0x82, 0x88});
  Append(b, "matroska");
  Append(b, Bytes{0x42, 0x87, 0x81, 4, 0x42, 0x85, 0x81, 2});
  Append(b, Bytes{0x18, 0x53, 0x80, 0x67, 0x01, 0, 0, 0, 0, 0, 0x10, 0});
  Append(b, Bytes{0x11, 0x4D, 0x9B, 0x74, 0x80 | 10});
  Append(b, test::RandomBytes(100, 14));
  return b;
}

Bytes H264() {
  return test::FromHex(
      "0000000109f0"
      "0000000167640028acd940780227e5c04400000300040000030078f183196000"
      "0000000168ebe3cb22c0"
      "00000165888400337ffe");
}

Bytes H265() {
  return test::FromHex(
      "0000000140010c01ffff016000000300b0000003000003005d95980900"
      "0000000142010101600000030090000003000003005da0028080"
      "000000014401c172b46240"
      "0000012601af12");
}

Bytes TrueType() {
  Bytes b{0, 1, 0, 0};
  Be16(b, 4), Be16(b, 64), Be16(b, 2), Be16(b, 0);
  // Table data starts after the 12-byte header and four 16-byte records, at 76, and each table is
  // 36 bytes.
  std::uint32_t offset = 12 + 4 * 16;
  for (const char* tag : {"cmap", "glyf", "head", "hhea"}) {
    Append(b, tag);
    Be32(b, 0), Be32(b, offset), Be32(b, 36);
    offset += 36;
  }
  Append(b, test::RandomBytes(4 * 36, 15));
  return b;
}

Bytes Pfb() {
  const std::string text = "%!PS-AdobeFont-1.0: Tarnwick-Test 001.000\n%%CreationDate: today\n/FontName /Test def\n";
  // Each segment is 0x80, a type (1 text, 2 binary, 3 end) and, except for the end, a
  // little-endian length.
  Bytes b{0x80, 1};
  Le32(b, static_cast<std::uint32_t>(text.size()));
  Append(b, text);
  Append(b, Bytes{0x80, 2});
  Le32(b, 200);
  Append(b, test::RandomBytes(200, 16));
  Append(b, Bytes{0x80, 3});
  return b;
}

Bytes Iso9660() {
  // 32768 zero bytes, sixteen 2048-byte sectors, come before the descriptor.
  Bytes b(32768, 0);
  Bytes d(2048, ' ');
  d[0] = 1;
  std::memcpy(d.data() + 1, "CD001\x01\x00", 7);
  const auto both32 = [&](std::size_t at, std::uint32_t v) {
    // Writes v little-endian in at..at+3 and big-endian in at+4..at+7, so 1000 becomes E8 03 00 00
    // 00 00 03 E8.
    for (int i = 0; i < 4; ++i) d[at + i] = (v >> (8 * i)) & 0xFF, d[at + 7 - i] = (v >> (8 * i)) & 0xFF;
  };
  const auto both16 = [&](std::size_t at, std::uint32_t v) {
    d[at] = v & 0xFF, d[at + 1] = v >> 8, d[at + 2] = v >> 8, d[at + 3] = v & 0xFF;
  };
  // Without this, the numeric fields would keep the spaces the descriptor was filled with.
  std::fill(d.begin() + 72, d.begin() + 120, 0);
  both32(80, 1000), both16(120, 1), both16(124, 1), both16(128, 2048);
  Append(b, d);
  return b;
}

Bytes PgpSymmetric() {
  Bytes b{0x8c, 0x0d, 4, 9, 3, 8};  // AES-256, iterated and salted S2K with SHA-256
  Append(b, test::RandomBytes(8, 17));
  b.push_back(0xFF);  // the count
  Append(b, EncryptedData());
  return b;
}

Bytes PgpPublicKeySession() {
  Bytes body{3};
  Append(body, test::RandomBytes(8, 18));
  body.push_back(1);
  Append(body, Mpi2048(19));
  Bytes b{0x85};
  // The body length goes in two big-endian bytes after the header byte, unlike Packet's new-format
  // length.
  Be16(b, static_cast<std::uint32_t>(body.size()));
  Append(b, body);
  Append(b, EncryptedData());
  return b;
}

Bytes PgpPublicKey() {
  Bytes body{4, 0x65, 0x43, 0x21, 0x00, 1};
  Append(body, Mpi2048(21));
  Append(body, Bytes{0, 17, 1, 0, 1});  // e = 65537
  Bytes b{0x99};
  Be16(b, static_cast<std::uint32_t>(body.size()));
  Append(b, body);
  // The 28-byte user id body fits Packet's one-byte length.
  Append(b, Packet(13, Of("Test User <test@example.org>")));
  return b;
}

Bytes PgpSignature() {
  Bytes body{4, 0x00, 1, 8};  // binary document, RSA, SHA-256
  Append(body, Bytes{0, 6, 5, 2, 0x65, 0x43, 0x21, 0x00});  // hashed: creation time
  Append(body, Bytes{0, 10, 9, 16});                         // unhashed: issuer key id
  Append(body, test::RandomBytes(8, 22));
  Append(body, Bytes{0xAB, 0xCD});
  Append(body, Mpi2048(23));
  Bytes b{0x89};
  Be16(b, static_cast<std::uint32_t>(body.size()));
  Append(b, body);
  return b;
}

Bytes PasswordSafe() {
  Bytes b = test::RandomBytes(400, 24);
  std::memcpy(b.data(), "PWS3", 4);
  // 2048 little-endian is 00 08 00 00.
  b[36] = 0, b[37] = 8, b[38] = 0, b[39] = 0;  // 2048 iterations
  // The 16-byte end marker sits 48 bytes before the end, so 32 random bytes follow it.
  std::memcpy(b.data() + b.size() - 48, "PWS3-EOFPWS3-EOF", 16);
  return b;
}

Bytes Parquet() {
  Bytes b = Of("PAR1");
  Append(b, Bytes{0x15, 0x00, 0x15, 0xA0, 0x01, 0x15, 0x80, 0x01, 0x2C});
  Append(b, test::RandomBytes(300, 25));
  Append(b, "PAR1");
  return b;
}

Bytes Avro() {
  Bytes b = Of("Obj\x01");
  b.push_back(4);   // two entries
  b.push_back(22);  // a key of 11 bytes
  Append(b, "avro.schema");
  // Lengths are zigzag varints, so a length n is written as 2n: 16 for the 8-byte schema, 20 and 8
  // for the codec key and value. The final 0 ends the map.
  b.push_back(2 * 8);
  Append(b, "\"string\"");
  b.push_back(20);
  Append(b, "avro.codec");
  b.push_back(2 * 4);
  Append(b, "null");
  b.push_back(0);
  Append(b, test::RandomBytes(16, 26));
  return b;
}

Bytes Gguf() {
  Bytes b = Of("GGUF");
  Le32(b, 3), Le32(b, 291), Le32(b, 0), Le32(b, 24), Le32(b, 0);
  Append(b, test::RandomBytes(500, 27));
  return b;
}

Bytes Hdf5() {
  Bytes b = Of("\x89HDF\r\n\x1a\n");
  Append(b, Bytes{0, 0, 0, 0, 0, 8, 8, 0, 4, 0, 16, 0});
  Append(b, test::RandomBytes(500, 28));
  return b;
}

Bytes Midi() {
  Bytes b = Of("MThd");
  // The header chunk is 6 bytes of three 16-bit fields; the track chunk that follows holds 4
  // bytes.
  Be32(b, 6), Be16(b, 1), Be16(b, 2), Be16(b, 96);
  Append(b, "MTrk");
  Be32(b, 4);
  Append(b, Bytes{0, 0xFF, 0x2F, 0});
  return b;
}

}  // namespace tarnwick::fixture
