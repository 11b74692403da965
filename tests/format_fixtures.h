// Small genuine files of known formats, built in the test (zlib for the
// deflate-based ones, headers by hand for the rest), for the tests of the
// content check and its signatures.
#pragma once

#include <string>

#include "format_util.h"

namespace tarnwick::fixture {

using test::Bytes;

Bytes Text(std::size_t n);            // printable text that compresses well
Bytes Deflated(const Bytes& plain, int window_bits);  // deflate, zlib (15) or gzip (31)

Bytes Gzip();
Bytes Zlib();
Bytes GitObject();
Bytes GitPack(std::uint8_t version);
Bytes GitPackIndex();
Bytes Zip(const std::string& name = "doc/readme.txt");
Bytes ZipShort();                     // a stored entry of one byte, 32 bytes in all
Bytes Zstd();
Bytes Xz();
Bytes Compress();
Bytes Tar();
Bytes DebianPackage();
Bytes Png();
Bytes Jpeg();
Bytes Ico();
Bytes Riff();
Bytes Mp3Id3();
Bytes Mp3Frames();
Bytes Adts();
Bytes Mp4();
Bytes Matroska();
Bytes H264();
Bytes H265();
Bytes TrueType();
Bytes Pfb();
Bytes Iso9660();
Bytes PgpSymmetric();
Bytes PgpPublicKeySession();
Bytes PgpPublicKey();
Bytes PgpSignature();
Bytes PasswordSafe();
Bytes Parquet();
Bytes Avro();
Bytes Gguf();
Bytes Hdf5();
Bytes Midi();

}  // namespace tarnwick::fixture
