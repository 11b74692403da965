// In-place file transform: the target's chunks go through the chunk transform
// into a temporary file beside it, which then replaces the target.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "pipeline.h"
#include "platform.h"
#include "tarnwick.h"

namespace tarnwick {

namespace {

using platform::FileHandle;
using platform::FileInfo;
using platform::NoFile;

using ChunkTransform = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t);

struct Failure {
  std::int32_t status;
  int error;
  int detail = DetailNone;
};

// Closes a file on every path out of the operation.
class OpenFile {
 public:
  OpenFile() = default;
  ~OpenFile() { Close(); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  FileHandle* Out() { return &handle_; }
  FileHandle Get() const { return handle_; }
  bool IsOpen() const { return handle_ != NoFile; }
  int Close() {
    if (handle_ == NoFile) return 0;
    const int err = platform::CloseFile(handle_);
    handle_ = NoFile;
    return err;
  }

 private:
  FileHandle handle_ = NoFile;
};

// Reads the target chunk by chunk, transforms each chunk and writes it out.
// Returns the failure that stopped it, if any.
//
// The calling thread does all the I/O, in file order, and reads up to `slots`
// chunks ahead of the one it writes; the chunks in between are transformed by
// pool helpers meanwhile (or by this thread when it would otherwise wait).
// A file of one chunk, or threads = 1, keeps everything on this thread.
bool CopyTransformed(FileHandle in, FileHandle out, std::uint64_t length, const std::uint8_t* table,
                     ChunkTransform transform, const FileOptions& options, Failure* failure) {
  const std::uint64_t chunks = (length + ChunkSize - 1) / ChunkSize;
  const unsigned threads = std::max(1u, TransformThreads(options.threads, chunks));
  const std::size_t slots = threads <= 1 ? 1 : 2 * threads + 2;
  const std::size_t buffer_size = length < ChunkSize ? static_cast<std::size_t>(length) : ChunkSize;
  // Declared before the pool: its destructor lets running jobs finish first.
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers(slots);
  for (auto& b : buffers) b.reset(new std::uint8_t[buffer_size == 0 ? 1 : buffer_size]);
  ChunkPool pool(threads - 1, slots, table, transform);

  auto size_of = [&](std::uint64_t chunk) {
    const std::uint64_t rest = length - chunk * ChunkSize;
    return rest < ChunkSize ? static_cast<std::size_t>(rest) : ChunkSize;
  };
  std::uint64_t next_read = 0;
  for (std::uint64_t next_write = 0; next_write < chunks; ++next_write) {
    for (; next_read < chunks && next_read - next_write < slots; ++next_read) {
      const std::size_t size = size_of(next_read);
      std::uint8_t* buffer = buffers[next_read % slots].get();
      std::size_t got = 0;
      if (int err = platform::ReadFull(in, buffer, size, &got)) {
        *failure = {StatusIoFailed, err};
        return false;
      }
      if (got != size) {
        *failure = {StatusIoFailed, 0, DetailChangedWhileRead};
        return false;
      }
      platform::DropCached(in, next_read * ChunkSize, size);
      pool.Submit(next_read % slots, buffer, size);
    }
    pool.Wait(next_write % slots);
    const std::size_t size = size_of(next_write);
    if (int err = platform::WriteFull(out, buffers[next_write % slots].get(), size)) {
      *failure = {StatusIoFailed, err};
      return false;
    }
    const std::uint64_t done = next_write * ChunkSize + size;
    platform::StartWriteback(out, next_write * ChunkSize, size);
    if (options.progress) options.progress(done, length);
  }
  // A file that grew while it was read would lose its tail.
  std::size_t extra = 0;
  std::uint8_t probe;
  if (int err = platform::ReadFull(in, &probe, 1, &extra)) {
    *failure = {StatusIoFailed, err};
    return false;
  }
  if (extra != 0) {
    *failure = {StatusIoFailed, 0, DetailChangedWhileRead};
    return false;
  }
  return true;
}

// Everything after the opens: the temporary file is written, given the
// target's attributes, flushed, closed and renamed over the target.
bool WriteAndReplace(OpenFile& in, OpenFile& out, const FileInfo& info, const std::string& target,
                     const std::string& temp, const std::uint8_t* table, ChunkTransform transform,
                     const FileOptions& options, Failure* failure) {
  if (!CopyTransformed(in.Get(), out.Get(), info.size, table, transform, options, failure)) return false;
  if (int err = platform::CopyAttributes(out.Get(), info)) {
    *failure = {StatusIoFailed, err};
    return false;
  }
  if (int err = platform::FlushToDisk(out.Get())) {
    *failure = {StatusIoFailed, err};
    return false;
  }
  if (int err = out.Close()) {
    *failure = {StatusIoFailed, err};
    return false;
  }
  in.Close();
  bool target_changed = false;
  if (int err = platform::ReplaceFile(temp.c_str(), target.c_str(), &target_changed)) {
    *failure = {StatusIoFailed, err, target_changed ? DetailCopyIncomplete : DetailNone};
    return false;
  }
  return true;
}

bool TransformFile(KeyContext& ctx, const char* path, ChunkTransform transform, const FileOptions& options) {
  const std::string target = platform::ResolvePath(path);
  const std::string temp = TemporaryPath(target);

  // Both opens are tried before either result is looked at, so the status
  // tells which of the two failed. A target that is not a regular file with a
  // single name is refused before anything is created.
  OpenFile in, out;
  FileInfo info;
  const int in_err = platform::OpenForReading(target.c_str(), in.Out());
  if (!in_err) {
    if (int err = platform::QueryFile(in.Get(), &info)) {
      ctx.status = StatusIoFailed;
      ctx.error = err;
      return false;
    }
    if (!info.regular || info.links > 1) {
      ctx.status = StatusUnsupportedTarget;
      ctx.detail = info.directory ? DetailDirectory : info.regular ? DetailHardLinks : DetailSpecialFile;
      return false;
    }
  }
  const int out_err = platform::CreateTemporary(temp.c_str(), out.Out());
  if (in_err || out_err) {
    if (!out_err) {
      out.Close();
      platform::RemoveTemporary(temp.c_str());
    }
    ctx.status = in_err && out_err ? StatusNone : in_err ? StatusInputOpenFailed : StatusTempOpenFailed;
    ctx.error = in_err ? in_err : out_err;
    return false;
  }

  if (info.size == 0) ctx.status = StatusEmptyInput;
  Failure failure{StatusNone, 0};
  if (!WriteAndReplace(in, out, info, target, temp, ctx.table, transform, options, &failure)) {
    out.Close();
    // After a failed copy across file systems the temporary file holds the
    // only whole copy of the new content: keep it.
    if (failure.detail != DetailCopyIncomplete) platform::RemoveTemporary(temp.c_str());
    ctx.status = failure.status;
    ctx.error = failure.error;
    ctx.detail = failure.detail;
    return false;
  }
  return true;
}

bool RunFileOperation(KeyContext& ctx, const char* path, ChunkTransform transform,
                      const FileOptions& options) noexcept {
  ctx.status = StatusNone;
  ctx.error = 0;
  ctx.detail = DetailNone;
  try {
    return TransformFile(ctx, path, transform, options);
  } catch (...) {
    // In practice std::bad_alloc. Every file was closed on the way out.
    ctx.status = StatusException;
    return false;
  }
}

}  // namespace

std::string TemporaryPath(std::string_view path) { return std::string(path) + ".enctmp"; }

bool EncryptFile(KeyContext& ctx, const char* path, const FileOptions& options) {
  return RunFileOperation(ctx, path, EncryptChunk, options);
}

bool DecryptFile(KeyContext& ctx, const char* path, const FileOptions& options) {
  return RunFileOperation(ctx, path, DecryptChunk, options);
}

bool EncryptFile(KeyContext& ctx, const char* path) { return EncryptFile(ctx, path, FileOptions{}); }

bool DecryptFile(KeyContext& ctx, const char* path) { return DecryptFile(ctx, path, FileOptions{}); }

std::string DescribeFailure(const KeyContext& ctx, const char* path) {
  const std::string file(path);
  switch (ctx.status) {
    case StatusNone:
    case StatusInputOpenFailed:
      return ctx.error ? file + ": " + platform::ErrorText(ctx.error) : std::string();
    case StatusEmptyInput:
      return std::string();
    case StatusTempOpenFailed: {
      const std::string temp = TemporaryPath(platform::ResolvePath(path));
      if (platform::IsAlreadyExists(ctx.error)) {
        return temp + ": temporary file already exists, perhaps left by an interrupted run; " +
               "check its content, remove it, then try again (" + file + " is unchanged)";
      }
      return temp + ": cannot create temporary file: " + platform::ErrorText(ctx.error);
    }
    case StatusException:
      return file + ": out of memory";
    case StatusUnsupportedTarget:
      switch (ctx.detail) {
        case DetailDirectory:
          return file + ": is a directory";
        case DetailHardLinks:
          return file + ": has more than one hard link; replacing it would leave the other names " +
                 "with the old content, so it is left unchanged";
        default:
          return file + ": not a regular file";
      }
    case StatusIoFailed:
      switch (ctx.detail) {
        case DetailChangedWhileRead:
          return file + ": file changed size while being read; left unchanged";
        case DetailCopyIncomplete:
          return file + ": copying the result over the file failed part way (" +
                 platform::ErrorText(ctx.error) + "); the whole result is in " +
                 TemporaryPath(platform::ResolvePath(path));
        default:
          return file + ": " + platform::ErrorText(ctx.error) + "; left unchanged";
      }
    default:
      return file + ": failed";
  }
}

}  // namespace tarnwick
namespace tarnwick {

// Writing to an output comes with the stream pipeline; until then it fails.
bool EncryptToOutput(KeyContext& ctx, const char*, OutputHandle, const FileOptions&) {
  ctx.status = StatusException;
  return false;
}
bool DecryptToOutput(KeyContext& ctx, const char*, OutputHandle, const FileOptions&) {
  ctx.status = StatusException;
  return false;
}

}  // namespace tarnwick
