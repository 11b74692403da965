// Everything the file job asks of the operating system, as one interface.
// SystemDisk (system_disk.cc) hands each call to the platform layer; the
// tests put an in-memory disk in its place, whose files and failures they
// script, to reach every branch of the in-place replace on any machine.
//
// Calls that return int return 0 on success or an error code of the disk's
// own; only the disk's Is... functions classify its codes. Handles are the
// disk's own too: a file handle is NoFile when nothing is open, a directory
// handle NoDir.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform.h"

namespace tarnwick {

using platform::DirHandle;
using platform::FileHandle;
using platform::FileInfo;
using platform::Links;
using platform::NoDir;
using platform::NoFile;

class Disk {
 public:
  virtual ~Disk() = default;

  // Opens the existing file at path for reading (following symbolic links,
  // or failing with a code for which IsLinkOnPath holds when links says to
  // refuse one anywhere on the path). Never blocks. A file other than a
  // regular one may come back good for QueryFile alone.
  virtual int OpenForReading(const char* path, Links links, FileHandle* out) = 0;
  // Opens any readable file (a FIFO or device too) to be read to its end.
  virtual int OpenStream(const char* path, Links links, FileHandle* out) = 0;
  // A handle of this run's own on standard input.
  virtual int DuplicateStandardInput(FileHandle* out) = 0;
  virtual int CloseFile(FileHandle file) = 0;

  // What the open file is: its kind, size, links, mode, owner and identity
  // (device and inode), and when its content and status last changed.
  virtual int QueryFile(FileHandle file, FileInfo* info) = 0;
  // What name in dir is, without following a last link.
  virtual int QueryName(DirHandle dir, const std::string& name, FileInfo* info) = 0;
  // Whether a and b are both open on one regular file.
  virtual bool SameRegularFile(FileHandle a, FileHandle b) = 0;

  // An exclusive lock on the open file until it is closed; fails at once,
  // with a code for which IsBusy holds, when another holds it.
  virtual int LockFile(FileHandle file) = 0;
  // Keeps others from writing to the opened target while the run works; may
  // put another handle on the same file in *file. Fails with a code for
  // which IsInUse holds when another program's use of the file excludes it.
  virtual int ClaimTarget(FileHandle* file) = 0;
  // Opens the directory that holds the file opened from path and finds its
  // name there. When that name no longer leads to the opened file (info),
  // sets *moved and fails; *dir is then NoDir.
  virtual int LocateOpenedFile(const char* path, Links links, FileHandle opened, const FileInfo& info,
                               DirHandle* dir, std::string* name, bool* moved) = 0;
  virtual void CloseDirectory(DirHandle dir) = 0;

  // The checks before any work, each 0 when the replace may go ahead: this
  // run may write to name in dir; may rename a file over target in dir (no
  // other user's file in a directory with the sticky bit); neither the file
  // nor dir is append-only or immutable.
  virtual int CheckWritable(DirHandle dir, const std::string& name) = 0;
  virtual int CheckReplaceable(DirHandle dir, const FileInfo& target) = 0;
  virtual int CheckFileFlags(FileHandle file, DirHandle dir) = 0;

  // The temporary file for name in dir, opened for writing and readable by
  // its owner alone. Fails with a code for which IsAlreadyExists holds when
  // name is taken, and never truncates an existing file. Where the system
  // can, it has no name until KeepTemporary.
  virtual int CreateTemporary(DirHandle dir, const std::string& name, FileHandle* out) = 0;
  // Makes the finished temporary file outlive the run under its name; fails
  // with a code for which IsAlreadyExists holds when the name was taken.
  virtual int KeepTemporary(FileHandle file) = 0;
  // Removes the temporary file's name when it still leads to that file;
  // otherwise empties the file through its handle, so that whoever took it
  // away keeps nothing of it.
  virtual int RemoveTemporary(FileHandle file) = 0;

  // ReadFull and ReadAt read up to n bytes, *got < n only at the end of the
  // file; ReadAt leaves the position ReadFull reads from alone. WriteFull
  // writes all n bytes.
  virtual int ReadFull(FileHandle file, void* buffer, std::size_t n, std::size_t* got) = 0;
  virtual int ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t n, std::size_t* got) = 0;
  virtual int WriteFull(FileHandle file, const void* buffer, std::size_t n) = 0;
  // Gives file the owner, group, permission bits (set-ID bits included),
  // access lists and other attributes of from, never more access than they
  // give at any moment; *lost gets what could not be kept (platform::Lost...).
  // A later write may clear set-ID bits: call it again after the last one.
  virtual int CopyAttributes(FileHandle from, FileHandle file, const FileInfo& info, unsigned* lost) = 0;
  // The file's data and attributes on the disk when this returns.
  virtual int FlushToDisk(FileHandle file) = 0;
  // Marks the whole temporary file with what it holds, for a run that finds
  // it left behind; takes the mark off the file that replaced the target.
  // Neither fails: where nothing can be marked, nothing is.
  virtual void MarkWhole(FileHandle file, const std::string& what) = 0;
  virtual void ClearMark(FileHandle file) = 0;
  // Hints, which may do nothing: start writing bytes [offset, offset + n)
  // now; the bytes [offset, offset + n) already read will not be read again.
  virtual void StartWriteback(FileHandle file, std::uint64_t offset, std::size_t n) = 0;
  virtual void DropCached(FileHandle file, std::uint64_t offset, std::size_t n) = 0;

  // Just before the replace, with the target and the temporary file open:
  // where the system cannot rename an open file (Windows), closes it and
  // sets *file to NoFile; elsewhere keeps it open.
  virtual void ReleaseBeforeReplace(FileHandle* file) = 0;
  // Renames the kept temporary file over target in dir at once, provided
  // target is still the file `read` (where the system can tell at the very
  // moment of the rename), then flushes the directory so the rename is on
  // the disk (a directory that cannot be flushed fails nothing: the file's
  // data is on the disk already, so the name shows the old or the new content
  // whole). Fails, the target left as it was, with a code for which IsInUse
  // holds when another program's use of the target excludes the rename, and
  // one for which IsReplaced holds when another program has put another file
  // under target's name since the last look.
  virtual int ReplaceWithTemporary(DirHandle dir, const std::string& target, const FileInfo& read) = 0;

  // Interrupts wait from HoldInterrupts on; ReleaseInterrupts lets them
  // through again after a failure (committed false).
  virtual void HoldInterrupts() = 0;
  virtual void ReleaseInterrupts(bool committed) = 0;

  // What a code means: another program's use of the file excludes this run;
  // another holds the lock; the name is taken; a symbolic link on the path
  // that Links::kRefuse refused.
  virtual bool IsInUse(int code) = 0;
  virtual bool IsBusy(int code) = 0;
  virtual bool IsAlreadyExists(int code) = 0;
  virtual bool IsLinkOnPath(int code) = 0;
  virtual bool IsReplaced(int code) = 0;
};

// The disk of the machine this runs on, through the platform layer.
class SystemDisk final : public Disk {
 public:
  int OpenForReading(const char* path, Links links, FileHandle* out) override;
  int OpenStream(const char* path, Links links, FileHandle* out) override;
  int DuplicateStandardInput(FileHandle* out) override;
  int CloseFile(FileHandle file) override;
  int QueryFile(FileHandle file, FileInfo* info) override;
  int QueryName(DirHandle dir, const std::string& name, FileInfo* info) override;
  bool SameRegularFile(FileHandle a, FileHandle b) override;
  int LockFile(FileHandle file) override;
  int ClaimTarget(FileHandle* file) override;
  int LocateOpenedFile(const char* path, Links links, FileHandle opened, const FileInfo& info, DirHandle* dir,
                       std::string* name, bool* moved) override;
  void CloseDirectory(DirHandle dir) override;
  int CheckWritable(DirHandle dir, const std::string& name) override;
  int CheckReplaceable(DirHandle dir, const FileInfo& target) override;
  int CheckFileFlags(FileHandle file, DirHandle dir) override;
  int CreateTemporary(DirHandle dir, const std::string& name, FileHandle* out) override;
  int KeepTemporary(FileHandle file) override;
  int RemoveTemporary(FileHandle file) override;
  int ReadFull(FileHandle file, void* buffer, std::size_t n, std::size_t* got) override;
  int ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t n, std::size_t* got) override;
  int WriteFull(FileHandle file, const void* buffer, std::size_t n) override;
  int CopyAttributes(FileHandle from, FileHandle file, const FileInfo& info, unsigned* lost) override;
  int FlushToDisk(FileHandle file) override;
  void MarkWhole(FileHandle file, const std::string& what) override;
  void ClearMark(FileHandle file) override;
  void StartWriteback(FileHandle file, std::uint64_t offset, std::size_t n) override;
  void DropCached(FileHandle file, std::uint64_t offset, std::size_t n) override;
  void ReleaseBeforeReplace(FileHandle* file) override;
  int ReplaceWithTemporary(DirHandle dir, const std::string& target, const FileInfo& read) override;
  void HoldInterrupts() override;
  void ReleaseInterrupts(bool committed) override;
  bool IsInUse(int code) override;
  bool IsBusy(int code) override;
  bool IsAlreadyExists(int code) override;
  bool IsReplaced(int code) override;
  bool IsLinkOnPath(int code) override;
};

}  // namespace tarnwick
