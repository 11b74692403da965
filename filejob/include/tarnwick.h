// tarnwick: password-keyed, in-place file transform.
//
// The public header of the file job, over the format (tarnwick_format.h). A
// caller derives a key table from a password into a KeyContext, then
// encrypts or decrypts a file in place with it, or writes the file's
// encrypted or decrypted content to an output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick_format.h"

namespace tarnwick {

// Status values left in KeyContext::status by every file operation below.
// Each is a distinct bit; an operation leaves at most one of them.
enum : std::int32_t {
  StatusNone = 0,               // success (a file or stream with content); never after a failure
  StatusInputOpenFailed = 1,    // the target (or the input of a stream) could not be opened; nothing was
                                // created (the temporary file is not tried)
  StatusTempOpenFailed = 2,     // the temporary file could not be created or, at the end, given its name
                                // (the name is taken, or too long)
  StatusEmptyInput = 4,         // the target is empty; the result is still true
  StatusException = 16,         // an exception (in practice: out of memory)
  StatusIoFailed = 32,          // a system call on an open file failed: a read, write, query, lock, flush,
                                // the copy of the file's attributes, or the final replace
  StatusUnsupportedTarget = 64, // the target is not a single regular file (in place: a directory, FIFO,
                                // device, or a file with more than one hard link; a stream: a directory)
  StatusRefused = 128,          // the run may not go on (Detail says why: the target may not be written,
                                // another run or program holds it, a symbolic link, the content); the
                                // target is left as it was and nothing reaches an output
  StatusTargetChanged = 256,    // another program moved, replaced or changed the target (or the
                                // temporary file) during the run
};

// The key table and the outcome of the last file operation. The front end
// owns one for a run and lends it to the library.
struct KeyContext : KeyTable {
  KeyContext() = default;
  // A context for this key table, with no outcome yet.
  KeyContext(const KeyTable& key) : KeyTable(key) {}  // NOLINT: implicit on purpose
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
  DetailInUse,            // StatusRefused: another program has the target open and keeps it from being replaced
  DetailContentRefused,   // StatusRefused: FileOptions::check refused the content; nothing was written
  DetailSymbolicLink,     // StatusRefused: a symbolic link on the path, with FileOptions::no_follow
  DetailFileFlags,        // StatusRefused: the file or its directory is append-only or immutable
};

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

// What FileOptions::check answers about the content shown to it so far.
enum class CheckAnswer {
  More,    // nothing settled: show the next chunk
  Go,      // write the result
  Refuse,  // random so far: show a sample if there is one, else write nothing and fail
};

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
  // When set, the content is shown to check before any of the result is
  // written: the file's chunks from the first, in order, each as read when
  // check_input holds, else as transformed, while it answers More, at most
  // CheckLookAhead of them. When it answered More or Refuse to those, and
  // the file (of a known length: in place, or a regular file read by
  // CheckDecryption) has more chunks, it is then shown the chunks that
  // CheckSampleChunks gives, until it answers Go. Go writes the result; a
  // last answer of Refuse fails the run with StatusRefused and
  // DetailContentRefused: in place the target stays as it was, and nothing
  // reaches an output. More to the last chunk shown goes ahead. Called on
  // the calling thread.
  std::function<CheckAnswer(const std::uint8_t* bytes, std::size_t n)> check;
  bool check_input = false;
  // Follow no symbolic link anywhere on the path, a directory's name
  // included: a path with one is refused (StatusRefused, DetailSymbolicLink),
  // and so is a run whose path gains one while it works (a directory
  // swapped for a link: StatusTargetChanged). Keeps a user who may change a
  // directory on the path from leading the run to another file.
  bool no_follow = false;
};

bool EncryptFile(KeyContext& ctx, const char* path, const FileOptions& options);
bool DecryptFile(KeyContext& ctx, const char* path, const FileOptions& options);

// Where EncryptToOutput and DecryptToOutput write: an open file descriptor on
// POSIX systems, a HANDLE on Windows, that stays open and owned by the caller.
using OutputHandle = std::intptr_t;

// Encrypt (or decrypt) the content of the file at path and write the result to
// output, leaving the file alone: output receives exactly the bytes that
// EncryptFile (DecryptFile) would have left in the file. path may name any
// readable file, pipes, FIFOs and /dev/stdin included (path null: the
// process's standard input): it is read through to
// its end and cut into ChunkSize chunks as it comes, the last one shorter.
// No temporary file is made. options.threads works as for EncryptFile;
// options.progress is not called (a stream's length is not known ahead).
//
// Returns true when the whole result was written, the empty one included
// (status StatusEmptyInput). Returns false with ctx.status
// StatusInputOpenFailed (path could not be opened), StatusUnsupportedTarget
// (path is a directory), StatusRefused (output is the file at path, which
// would grow without end, a symbolic link with options.no_follow, or the
// content refused by options.check; nothing is written), StatusIoFailed (a read
// failed, or with detail DetailOutputFailed a write to output failed: a reader
// that has gone away included) or StatusException; ctx.error holds the
// system's reason. What was written before a failure stays written: it is the
// caller's to discard. Never throws.
bool EncryptToOutput(KeyContext& ctx, const char* path, OutputHandle output, const FileOptions& options);
bool DecryptToOutput(KeyContext& ctx, const char* path, OutputHandle output, const FileOptions& options);

// Reads the start of the file at path as DecryptToOutput would (path null:
// standard input), decrypts it in memory and shows it to options.check as a
// run would, writing nothing anywhere. Returns false when the file could not
// be read (ctx.status as for DecryptToOutput) or when check refused
// (StatusRefused, DetailContentRefused); true otherwise, when check answered
// Go or no answer came. Never throws.
bool CheckDecryption(KeyContext& ctx, const char* path, const FileOptions& options);

// The temporary path that EncryptFile and DecryptFile use for path, when path
// is not a symbolic link.
std::string TemporaryPath(std::string_view path);

// Why the last file operation on path failed, as the two parts of one line:
// the reason, naming the file concerned ("data.bin: read-only"), and what
// that left of the file ("; left unchanged", empty where the reason says it
// already or nothing needs saying). A caller may put words of its own between
// them (its option that asked for what was refused). Both are empty when
// ctx.status and the result say nothing failed. The words name no option.
struct FailureAccount {
  std::string reason;
  std::string outcome;
};
FailureAccount AccountForFailure(const KeyContext& ctx, const char* path);

// The account as one line: "data.bin: No such file or directory".
std::string DescribeFailure(const KeyContext& ctx, const char* path);

}  // namespace tarnwick
