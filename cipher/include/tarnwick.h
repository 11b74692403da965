// tarnwick: password-keyed, in-place file transform.
//
// The one public header of the cipher library. A caller derives a key table
// from a password into a KeyContext, then encrypts or decrypts a file in place
// with it, or writes the file's encrypted or decrypted content to an output. Encrypted files carry no header: they have the plaintext's length,
// cut into ChunkSize chunks that are each transformed on their own with the
// same key table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The unit of the file transform: every chunk but the last holds this many bytes.
inline constexpr std::size_t ChunkSize = 1048576;

// Status values left in KeyContext::status by EncryptFile and DecryptFile.
// Each is a distinct bit; an operation leaves at most one of them.
enum : std::int32_t {
  StatusNone = 0,               // success, or neither file could be opened
  StatusInputOpenFailed = 1,    // the target could not be opened, the temporary file could
  StatusTempOpenFailed = 2,     // the temporary file could not be created (or its name is taken)
  StatusEmptyInput = 4,         // the target is empty; the result is still true
  StatusException = 16,         // an exception (in practice: out of memory)
  StatusIoFailed = 32,          // a read, write, flush, close or the final replace failed
  StatusUnsupportedTarget = 64, // the target is not a single regular file (directory, FIFO, device,
                                // or a file with more than one hard link)
  StatusRefused = 128,          // the target may not be written, or another run is working on it;
                                // nothing was created
  StatusTargetChanged = 256,    // another program moved, replaced or changed the target (or the
                                // temporary file) during the run
};

// The key table and the outcome of the last file operation. The front end
// owns one for a run and lends it to the library.
struct KeyContext {
  std::uint8_t table[256] = {};
  std::int32_t status = StatusNone;
  // The system's error code behind a failure (an errno value on POSIX), 0 if
  // there was none, and what the library found wrong itself. Read both
  // through DescribeFailure.
  int error = 0;
  int detail = 0;  // a Detail value
};

// What KeyContext::detail adds to a status.
enum : int {
  DetailNone = 0,
  DetailDirectory,        // StatusUnsupportedTarget: the target is a directory
  DetailSpecialFile,      // StatusUnsupportedTarget: a FIFO, device or socket
  DetailHardLinks,        // StatusUnsupportedTarget: more than one hard link
  DetailReadOnly,         // StatusRefused: no one may write the target (no write permission bit)
  DetailNotWritable,      // StatusRefused: this process may not write it (error says why)
  DetailBusy,             // StatusRefused: another run holds the target's lock
  DetailMoved,            // StatusTargetChanged: the name no longer leads to the file opened
  DetailChangedWhileRead, // StatusTargetChanged: its content, length or status changed
  DetailTemporaryReplaced,// StatusTargetChanged: the temporary name was taken over
  DetailOutputFailed,     // StatusIoFailed: writing to EncryptToOutput's output failed
  DetailInputIsOutput,    // StatusRefused: EncryptToOutput's output is the file it reads
  DetailOthersInSticky,   // StatusRefused: another user's file in a directory with the sticky bit
};

// Fills ctx.table from the password (its bytes up to the first zero byte,
// each taken as 0..255; it may be empty). Leaves ctx.status alone. Never fails.
void DeriveKeyTable(std::string_view password, KeyContext& ctx);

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

// Encrypt (or decrypt) the file at path in place under ctx.table: its chunks
// are transformed into a temporary file beside it, named as the file with
// ".enctmp" appended, which then replaces the file.
//
// path is opened once, following symbolic links as the system does; the file
// opened is the file replaced, in the directory that holds it (a link itself
// is never replaced). The file is refused when this process may not write
// it, when it is read-only, or when another run holds its lock (each run
// holds one until it ends). The run fails, leaving the file alone, when the
// name no longer leads to that file or the file changes before the replace.
// The new file keeps the old one's permission bits, extended attributes
// (access control lists included), and its owner and group where this process
// may set them; a group that cannot be kept loses its access.
//
// Returns true when the file now holds the transformed content, or when it was
// empty (status StatusEmptyInput; the file stays empty). Returns false when the
// file was not transformed: the target then holds exactly its old content, no
// temporary file that this call created is left, ctx.status says why and
// ctx.error holds the system's reason. Never throws.
bool EncryptFile(KeyContext& ctx, const char* path);
bool DecryptFile(KeyContext& ctx, const char* path);

// Optional settings of a file operation. The defaults are what the two-argument
// forms use; none of them changes the bytes written.
struct FileOptions {
  // Called on the calling thread as the work advances, with the bytes written
  // so far and the file's length; never called for an empty file.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
  // Threads that may transform chunks: 0 picks a number for the machine, 1
  // keeps all the work on the calling thread.
  unsigned threads = 0;
  // Called on the calling thread with a one-line note that names the file,
  // when something of the old file could not be kept (its owner or group);
  // the run goes on.
  std::function<void(const std::string& note)> notice;
};

bool EncryptFile(KeyContext& ctx, const char* path, const FileOptions& options);
bool DecryptFile(KeyContext& ctx, const char* path, const FileOptions& options);

// Where EncryptToOutput and DecryptToOutput write: an open file descriptor on
// POSIX systems, a HANDLE on Windows, that stays open and owned by the caller.
using OutputHandle = std::intptr_t;

// Encrypt (or decrypt) the content of the file at path and write the result to
// output, leaving the file alone: output receives exactly the bytes that
// EncryptFile (DecryptFile) would have left in the file. path may name any
// readable file, pipes, FIFOs and /dev/stdin included: it is read through to
// its end and cut into ChunkSize chunks as it comes, the last one shorter.
// No temporary file is made. options.threads works as for EncryptFile;
// options.progress is not called (a stream's length is not known ahead).
//
// Returns true when the whole result was written, the empty one included
// (status StatusEmptyInput). Returns false with ctx.status
// StatusInputOpenFailed (path could not be opened), StatusRefused (output is
// the file at path, which would grow without end; nothing is written),
// StatusIoFailed (a read
// failed, or with detail DetailOutputFailed a write to output failed: a reader
// that has gone away included) or StatusException; ctx.error holds the
// system's reason. What was written before a failure stays written: it is the
// caller's to discard. Never throws.
bool EncryptToOutput(KeyContext& ctx, const char* path, OutputHandle output, const FileOptions& options);
bool DecryptToOutput(KeyContext& ctx, const char* path, OutputHandle output, const FileOptions& options);

// The temporary path that EncryptFile and DecryptFile use for path, when path
// is not a symbolic link.
std::string TemporaryPath(std::string_view path);

// A one-line account of why the last file operation on path failed, naming the
// file concerned: "data.bin: No such file or directory". Empty when ctx.status
// and the result say nothing failed.
std::string DescribeFailure(const KeyContext& ctx, const char* path);

}  // namespace tarnwick
