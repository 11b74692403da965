// The file operations of the public interface: the read-transform pipeline
// and the account of a failure. Replacing the target lives in replace.cc.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "file_job.h"
#include "pipeline.h"

namespace tarnwick {

using platform::FileHandle;

// The calling thread does all the I/O, in file order, and reads up to `slots`
// chunks ahead of the one it writes; the chunks in between are transformed by
// pool helpers meanwhile (or by this thread when it would otherwise wait).
// A file of one chunk, or threads = 1, keeps everything on this thread.
bool CopyTransformed(FileHandle in, FileHandle out, std::uint64_t length, const std::uint8_t* table,
                     ChunkTransform transform, const FileOptions& options, Outcome* failure) {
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
      return Fail(failure, StatusIoFailed, err);
    }
      if (got != size) return Fail(failure, StatusTargetChanged, 0, DetailChangedWhileRead);
      platform::DropCached(in, next_read * ChunkSize, size);
      pool.Submit(next_read % slots, buffer, size);
    }
    pool.Wait(next_write % slots);
    const std::size_t size = size_of(next_write);
    if (int err = platform::WriteFull(out, buffers[next_write % slots].get(), size)) {
      return Fail(failure, StatusIoFailed, err);
    }
    const std::uint64_t done = next_write * ChunkSize + size;
    platform::StartWriteback(out, next_write * ChunkSize, size);
    if (options.progress) options.progress(done, length);
  }
  // A file that grew while it was read would lose its tail.
  std::size_t extra = 0;
  std::uint8_t probe;
  if (int err = platform::ReadFull(in, &probe, 1, &extra)) {
      return Fail(failure, StatusIoFailed, err);
    }
  if (extra != 0) return Fail(failure, StatusTargetChanged, 0, DetailChangedWhileRead);
  return true;
}

namespace {

bool RunFileOperation(KeyContext& ctx, const char* path, ChunkTransform transform,
                      const FileOptions& options) noexcept {
  ctx.status = StatusNone;
  ctx.error = 0;
  ctx.detail = DetailNone;
  try {
    Outcome outcome;
    const bool ok = ReplaceInPlace(path, ctx.table, transform, options, &outcome);
    ctx.status = outcome.status;
    ctx.error = outcome.error;
    ctx.detail = outcome.detail;
    return ok;
  } catch (...) {
    // In practice std::bad_alloc. Every file was closed, and the temporary
    // file removed, on the way out.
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
  const std::string unchanged = "; left unchanged";
  switch (ctx.status) {
    case StatusNone:
    case StatusInputOpenFailed:
      return ctx.error ? file + ": " + platform::ErrorText(ctx.error) : std::string();
    case StatusEmptyInput:
      return std::string();
    case StatusTempOpenFailed: {
      // Named as it lies: beside the file that path leads to.
      const std::string temp = TemporaryPath(platform::FollowLinks(path));
      if (platform::IsAlreadyExists(ctx.error)) {
        // Each run holds the target's lock while its temporary file exists,
        // and this run held it: no run is working on this one.
        return temp + ": temporary file already exists, perhaps left by an interrupted run; " +
               "check its content, remove it, then try again (" + file + " is unchanged)";
      }
      return temp + ": cannot create temporary file: " + platform::ErrorText(ctx.error);
    }
    case StatusException:
      return file + ": out of memory" + unchanged;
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
    case StatusRefused:
      switch (ctx.detail) {
        case DetailReadOnly:
          return file + ": read-only" + unchanged;
        case DetailBusy:
          return file + ": another tarnwick run is working on this file" + unchanged;
        default:
          return file + ": " + platform::ErrorText(ctx.error) + unchanged;
      }
    case StatusTargetChanged:
      switch (ctx.detail) {
        case DetailMoved:
          return file + ": moved or replaced during the run" + unchanged;
        case DetailTemporaryReplaced:
          return file + ": its temporary file was replaced by another program during the run" + unchanged;
        default:
          return file + ": changed by another program during the run" + unchanged;
      }
    case StatusIoFailed:
      return file + ": " + platform::ErrorText(ctx.error) + unchanged;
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
