// The file operations of the public interface: the read-transform pipeline
// and its second sink (an output the caller gives, fed from any readable
// file). Replacing the target lives in replace.cc, the account of a failure
// in failures.cc.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "file_job.h"
#include "pipeline.h"

namespace tarnwick {

using platform::FileHandle;

namespace {

// The length Pump gets for a stream: read it to its end.
constexpr std::uint64_t kStreamLength = ~std::uint64_t{0};

// Reads chunk `index` of in into buffer: with a known length, exactly the
// bytes the length leaves for it (a file that turns out shorter fails); from
// a stream (length kStreamLength), up to ChunkSize bytes, *got fewer only at
// its end.
bool ReadChunk(Disk& disk, FileHandle in, std::uint64_t length, std::uint64_t index, std::uint8_t* buffer,
               std::size_t* got, Outcome* failure) {
  const bool stream = length == kStreamLength;
  const std::uint64_t rest = stream ? ChunkSize : length - index * ChunkSize;
  const std::size_t size = rest < ChunkSize ? static_cast<std::size_t>(rest) : ChunkSize;
  if (int err = disk.ReadFull(in, buffer, size, got)) return Fail(failure, StatusIoFailed, err);
  if (stream) return true;
  if (*got != size) return Fail(failure, StatusTargetChanged, 0, DetailChangedWhileRead);
  disk.DropCached(in, index * ChunkSize, size);
  return true;
}

// The chunks read and transformed ahead while options.check looks at them.
struct Screened {
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers;
  std::vector<std::size_t> sizes;
  bool ended = false;  // the input has no more chunks
};

// Shows the first chunks to options.check, reading and transforming them on
// this thread, while it answers More, at most CheckLookAhead of them. The
// chunks read stay in *screened, transformed, for the caller to write before
// any other. When that leaves the answer More or Refuse and a file of a
// known length has more chunks, samples spread over the rest are read at
// their offsets and shown (and dropped) until one is answered Go.
bool Screen(Disk& disk, FileHandle in, std::uint64_t length, const std::uint8_t* table, ChunkTransform transform,
            const FileOptions& options, Outcome* failure, Screened* screened) {
  const std::uint64_t chunks = length == kStreamLength ? kStreamLength : (length + ChunkSize - 1) / ChunkSize;
  CheckAnswer answer = CheckAnswer::More;
  const auto show = [&](std::uint8_t* bytes, std::size_t n) {
    if (options.check_input) answer = options.check(bytes, n);
    transform(table, bytes, n);
    if (!options.check_input) answer = options.check(bytes, n);
  };
  for (std::uint64_t index = 0; answer == CheckAnswer::More && index < CheckLookAhead; ++index) {
    if (index >= chunks) {
      screened->ended = true;
      break;
    }
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[ChunkSize]);
    std::size_t got = 0;
    if (!ReadChunk(disk, in, length, index, buffer.get(), &got, failure)) return false;
    if (got == 0) {
      screened->ended = true;
      break;
    }
    show(buffer.get(), got);
    screened->buffers.push_back(std::move(buffer));
    screened->sizes.push_back(got);
    if (got < ChunkSize) screened->ended = true;
    if (screened->ended) break;
  }
  if (answer != CheckAnswer::Go && length != kStreamLength && !screened->ended) {
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[ChunkSize]);
    for (const std::uint64_t index : CheckSampleChunks(chunks, screened->buffers.size())) {
      const std::uint64_t at = index * ChunkSize;
      const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(ChunkSize, length - at));
      std::size_t got = 0;
      if (int err = disk.ReadAt(in, at, buffer.get(), size, &got)) return Fail(failure, StatusIoFailed, err);
      if (got != size) return Fail(failure, StatusTargetChanged, 0, DetailChangedWhileRead);
      show(buffer.get(), got);
      if (answer == CheckAnswer::Go) break;
    }
  }
  if (answer == CheckAnswer::Refuse) return Fail(failure, StatusRefused, 0, DetailContentRefused);
  return true;
}

// The pipeline behind both sinks. With a known length (the in-place job) the
// chunks are cut by it, a file that turns out shorter or longer fails,
// progress is reported, and the system is told to drop what was read and to
// start writing early. A stream (length kStreamLength) is cut into ChunkSize
// chunks as it comes, the last one shorter, so it gives the same chunks as a
// file of the same bytes; its input stays in the cache, and a failed write is
// the output's (detail DetailOutputFailed). *written gets the bytes written.
// With options.check, the first chunks are screened (see Screen) before
// anything is written.
//
// The calling thread does all the I/O, in order, and reads up to `slots`
// chunks ahead of the one it writes; the chunks in between are transformed by
// pool helpers meanwhile (or by this thread when it would otherwise wait).
// A file of one chunk, or threads = 1, keeps everything on this thread.
bool Pump(Disk& disk, FileHandle in, FileHandle out, std::uint64_t length, const std::uint8_t* table,
          ChunkTransform transform, const FileOptions& options, Outcome* failure, std::uint64_t* written) {
  const bool stream = length == kStreamLength;
  *written = 0;
  const auto write = [&](const std::uint8_t* bytes, std::size_t n, std::uint64_t index) {
    if (int err = disk.WriteFull(out, bytes, n)) {
      return Fail(failure, StatusIoFailed, err, stream ? DetailOutputFailed : DetailNone);
    }
    *written += n;
    if (stream) return true;
    disk.StartWriteback(out, index * ChunkSize, n);
    if (options.progress) options.progress(*written, length);
    return true;
  };
  Screened screened;
  if (options.check && !Screen(disk, in, length, table, transform, options, failure, &screened)) return false;
  const std::uint64_t held = screened.buffers.size();
  for (std::uint64_t index = 0; index < held; ++index) {
    if (!write(screened.buffers[index].get(), screened.sizes[index], index)) return false;
  }
  // A stream's number of chunks is known once its end has been read.
  std::uint64_t chunks = stream ? (screened.ended ? held : kStreamLength) : (length + ChunkSize - 1) / ChunkSize;
  screened = {};
  const unsigned threads = std::max(1u, TransformThreads(options.threads, chunks - held));
  const std::size_t slots = threads <= 1 ? 1 : 2 * threads + 2;
  const std::size_t buffer_size = length < ChunkSize ? static_cast<std::size_t>(length) : ChunkSize;
  // Declared before the pool: its destructor lets running jobs finish first.
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers(slots);
  for (auto& b : buffers) b.reset(new std::uint8_t[buffer_size == 0 ? 1 : buffer_size]);
  std::vector<std::size_t> sizes(slots);
  ChunkPool pool(threads - 1, slots, table, transform);

  std::uint64_t next_read = held;
  for (std::uint64_t next_write = held;; ++next_write) {
    for (; next_read < chunks && next_read - next_write < slots; ++next_read) {
      const std::size_t slot = next_read % slots;
      std::uint8_t* buffer = buffers[slot].get();
      std::size_t got = 0;
      if (!ReadChunk(disk, in, length, next_read, buffer, &got, failure)) return false;
      if (stream && got < ChunkSize) {
        chunks = next_read + (got > 0 ? 1 : 0);  // the end of the stream
        if (got == 0) break;
      }
      sizes[slot] = got;
      pool.Submit(slot, buffer, got);
    }
    if (next_write >= chunks) break;
    const std::size_t slot = next_write % slots;
    pool.Wait(slot);
    if (!write(buffers[slot].get(), sizes[slot], next_write)) return false;
  }
  if (stream) return true;
  // A file that grew while it was read would lose its tail.
  std::size_t extra = 0;
  std::uint8_t probe;
  if (int err = disk.ReadFull(in, &probe, 1, &extra)) return Fail(failure, StatusIoFailed, err);
  if (extra != 0) return Fail(failure, StatusTargetChanged, 0, DetailChangedWhileRead);
  return true;
}

// Opens the file a stream sink reads: path, or standard input when it is
// null. A directory is said as in place, not as the read's failure.
bool OpenInput(Disk& disk, const char* path, const FileOptions& options, OpenFile* in, Outcome* outcome) {
  const platform::Links links = LinksFor(options);
  if (int err = path ? disk.OpenStream(path, links, in->Out()) : disk.DuplicateStandardInput(in->Out())) {
    return OpenFailure(disk, outcome, err, options);
  }
  platform::FileInfo info;
  if (disk.QueryFile(in->Get(), &info) == 0 && info.directory) {
    return Fail(outcome, StatusUnsupportedTarget, 0, DetailDirectory);
  }
  return true;
}

// The second sink: the transformed stream goes to output, and path is only read.
bool StreamToOutput(Disk& disk, const char* path, OutputHandle output, const std::uint8_t* table,
                    ChunkTransform transform, const FileOptions& options, Outcome* outcome) {
  OpenFile in(disk);
  if (!OpenInput(disk, path, options, &in, outcome)) return false;
  // Appending the result to the file being read would never end. (With no
  // output open at all, the input may have taken output's number.)
  if (in.Get() != output && disk.SameRegularFile(in.Get(), output)) {
    return Fail(outcome, StatusRefused, 0, DetailInputIsOutput);
  }
  std::uint64_t written = 0;
  if (!Pump(disk, in.Get(), output, kStreamLength, table, transform, options, outcome, &written)) return false;
  if (written == 0) outcome->status = StatusEmptyInput;
  return true;
}

}  // namespace

bool CopyTransformed(Disk& disk, FileHandle in, FileHandle out, std::uint64_t length, const std::uint8_t* table,
                     ChunkTransform transform, const FileOptions& options, Outcome* failure) {
  std::uint64_t written = 0;
  return Pump(disk, in, out, length, table, transform, options, failure, &written);
}

namespace {

// Runs one sink's job on the system's disk with a fresh status and carries
// its outcome into ctx.
template <typename Job>
bool RunFileOperation(KeyContext& ctx, const Job& job) noexcept {
  ctx.status = StatusNone;
  ctx.error = 0;
  ctx.detail = DetailNone;
  try {
    Outcome outcome;
    SystemDisk disk;
    const bool ok = job(disk, &outcome);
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
  return RunFileOperation(
      ctx, [&](Disk& disk, Outcome* o) { return ReplaceInPlace(disk, path, ctx.table, EncryptChunk, options, o); });
}

bool DecryptFile(KeyContext& ctx, const char* path, const FileOptions& options) {
  return RunFileOperation(
      ctx, [&](Disk& disk, Outcome* o) { return ReplaceInPlace(disk, path, ctx.table, DecryptChunk, options, o); });
}

bool EncryptToOutput(KeyContext& ctx, const char* path, OutputHandle output, const FileOptions& options) {
  return RunFileOperation(
      ctx, [&](Disk& disk, Outcome* o) {
        return StreamToOutput(disk, path, output, ctx.table, EncryptChunk, options, o);
      });
}

bool DecryptToOutput(KeyContext& ctx, const char* path, OutputHandle output, const FileOptions& options) {
  return RunFileOperation(
      ctx, [&](Disk& disk, Outcome* o) {
        return StreamToOutput(disk, path, output, ctx.table, DecryptChunk, options, o);
      });
}

bool CheckDecryption(KeyContext& ctx, const char* path, const FileOptions& options) {
  return RunFileOperation(ctx, [&](Disk& disk, Outcome* o) {
    OpenFile in(disk);
    if (!OpenInput(disk, path, options, &in, o)) return false;
    // A named regular file is sampled over its whole length; anything else
    // is read as a stream.
    std::uint64_t length = kStreamLength;
    platform::FileInfo info;
    if (path && disk.QueryFile(in.Get(), &info) == 0 && info.regular) length = info.size;
    Screened screened;
    return !options.check || Screen(disk, in.Get(), length, ctx.table, DecryptChunk, options, o, &screened);
  });
}

bool EncryptFile(KeyContext& ctx, const char* path) { return EncryptFile(ctx, path, FileOptions{}); }

bool DecryptFile(KeyContext& ctx, const char* path) { return DecryptFile(ctx, path, FileOptions{}); }

}  // namespace tarnwick
