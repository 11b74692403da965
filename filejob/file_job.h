// The file job's shared pieces: the read-transform pipeline that every run
// goes through, and what its sinks report. The in-place sink (replace.cc)
// owns every rule that keeps the target whole and the right file changed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "disk.h"
#include "platform.h"
#include "tarnwick.h"

namespace tarnwick {

using ChunkTransform = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t);

// How a run ended, as KeyContext carries it to DescribeFailure: after a
// failure, the status, the system's code and the detail; after success,
// StatusEmptyInput for an empty file.
struct Outcome {
  std::int32_t status = StatusNone;
  int error = 0;
  int detail = DetailNone;
};

// Records a failure and returns false, for `return Fail(...)`.
inline bool Fail(Outcome* failure, std::int32_t status, int error, int detail = DetailNone) {
  *failure = {status, error, detail};
  return false;
}

// How opening the file at path treats symbolic links on it.
inline platform::Links LinksFor(const FileOptions& options) {
  return options.no_follow ? platform::Links::kRefuse : platform::Links::kFollow;
}

// Records why the file at path could not be opened: a symbolic link that
// FileOptions::no_follow refuses, or the system's reason.
inline bool OpenFailure(Disk& disk, Outcome* failure, int error, const FileOptions& options) {
  if (options.no_follow && disk.IsLinkOnPath(error)) return Fail(failure, StatusRefused, error, DetailSymbolicLink);
  return Fail(failure, StatusInputOpenFailed, error);
}

// Closes a file on every path out of the job.
class OpenFile {
 public:
  explicit OpenFile(Disk& disk) : disk_(disk) {}
  ~OpenFile() { Close(); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  platform::FileHandle* Out() { return &handle_; }
  platform::FileHandle Get() const { return handle_; }
  int Close() {
    if (handle_ == platform::NoFile) return 0;
    const int err = disk_.CloseFile(handle_);
    handle_ = platform::NoFile;
    return err;
  }

 private:
  Disk& disk_;
  platform::FileHandle handle_ = platform::NoFile;
};

// Reads length bytes of in chunk by chunk, transforms each chunk and writes
// it to out, in file order; fails if in turns out longer or shorter. Chunks
// are transformed on pool threads while this thread does the I/O.
bool CopyTransformed(Disk& disk, platform::FileHandle in, platform::FileHandle out, std::uint64_t length,
                     const std::uint8_t* table, ChunkTransform transform, const FileOptions& options,
                     Outcome* failure);

// Transforms the file at path on disk in place (see EncryptFile, which
// gives it the system's disk; the tests give it one of their own). On
// failure the target is as it was and the temporary file is gone.
bool ReplaceInPlace(Disk& disk, const char* path, const std::uint8_t* table, ChunkTransform transform,
                    const FileOptions& options, Outcome* failure);

}  // namespace tarnwick
