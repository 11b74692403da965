// The file job's disk on the machine it runs on: each call goes to the
// platform layer, which has the POSIX and the Windows implementations.
#include "disk.h"

namespace tarnwick {

// Every int-returning call here hands back the platform's code unchanged; callers treat any
// nonzero value as an error, and some pass it to the Is* tests below to choose a status.
int SystemDisk::OpenForReading(const char* path, Links links, FileHandle* out) {
  return platform::OpenForReading(path, links, out);
}
int SystemDisk::OpenStream(const char* path, Links links, FileHandle* out) {
  return platform::OpenStream(path, links, out);
}
int SystemDisk::DuplicateStandardInput(FileHandle* out) { return platform::DuplicateStandardInput(out); }
int SystemDisk::CloseFile(FileHandle file) { return platform::CloseFile(file); }
int SystemDisk::QueryFile(FileHandle file, FileInfo* info) { return platform::QueryFile(file, info); }
int SystemDisk::QueryName(DirHandle dir, const std::string& name, FileInfo* info) {
  return platform::QueryName(dir, name, info);
}
bool SystemDisk::SameRegularFile(FileHandle a, FileHandle b) { return platform::SameRegularFile(a, b); }
// Replace locks both the opened target and its own temporary file with this.
int SystemDisk::LockFile(FileHandle file) { return platform::LockFile(file); }
int SystemDisk::ClaimTarget(FileHandle* file) { return platform::ClaimTarget(file); }
// On failure, *moved separates a target that left its place since it was opened from other errors;
// on success, *dir and *name are where the later checks and the rename work.
int SystemDisk::LocateOpenedFile(const char* path, Links links, FileHandle opened, const FileInfo& info,
                                 DirHandle* dir, std::string* name, bool* moved) {
  return platform::LocateOpenedFile(path, links, opened, info, dir, name, moved);
}
void SystemDisk::CloseDirectory(DirHandle dir) { platform::CloseDirectory(dir); }
// LocateTarget runs these checks so that a rename that would fail is refused before any content is
// written.
int SystemDisk::CheckWritable(DirHandle dir, const std::string& name) { return platform::CheckWritable(dir, name); }
int SystemDisk::CheckReplaceable(DirHandle dir, const FileInfo& target) {
  return platform::CheckReplaceable(dir, target);
}
int SystemDisk::CheckFileFlags(FileHandle file, DirHandle dir) { return platform::CheckFileFlags(file, dir); }
// The temporary file is given its name for good only by KeepTemporary, just before the rename;
// until then, TemporaryFile calls RemoveTemporary on every failure path.
int SystemDisk::CreateTemporary(DirHandle dir, const std::string& name, FileHandle* out) {
  return platform::CreateTemporary(dir, name, out);
}
int SystemDisk::KeepTemporary(FileHandle file) { return platform::KeepTemporary(file); }
int SystemDisk::RemoveTemporary(FileHandle file) { return platform::RemoveTemporary(file); }
int SystemDisk::ReadFull(FileHandle file, void* buffer, std::size_t n, std::size_t* got) {
  return platform::ReadFull(file, buffer, n, got);
}
int SystemDisk::ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t n, std::size_t* got) {
  return platform::ReadAt(file, offset, buffer, n, got);
}
int SystemDisk::WriteFull(FileHandle file, const void* buffer, std::size_t n) {
  return platform::WriteFull(file, buffer, n);
}
// Replace calls this before and after the content is written, so the set-ID bits and capabilities
// that the writes clear come back; *lost receives the LostOwner and LostGroup bits that ReportLost
// reads.
int SystemDisk::CopyAttributes(FileHandle from, FileHandle file, const FileInfo& info, unsigned* lost) {
  return platform::CopyAttributes(from, file, info, lost);
}
int SystemDisk::FlushToDisk(FileHandle file) { return platform::FlushToDisk(file); }
void SystemDisk::StartWriteback(FileHandle file, std::uint64_t offset, std::size_t n) {
  platform::StartWriteback(file, offset, n);
}
void SystemDisk::DropCached(FileHandle file, std::uint64_t offset, std::size_t n) {
  platform::DropCached(file, offset, n);
}
// A finished temporary file gets this mark for a run that finds it left by a kill; ClearMark is
// called on it only after a successful replace.
void SystemDisk::MarkWhole(FileHandle file, const std::string& what) { platform::MarkWhole(file, what); }
void SystemDisk::ClearMark(FileHandle file) { platform::ClearMark(file); }
// Commit calls this for the target and the temporary file just before the rename, then tests the
// temporary handle against NoFile before clearing its mark.
void SystemDisk::ReleaseBeforeReplace(FileHandle* file) { platform::ReleaseBeforeReplace(file); }
int SystemDisk::ReplaceWithTemporary(DirHandle dir, const std::string& target, const FileInfo& read) {
  return platform::ReplaceWithTemporary(dir, target, read);
}
// InterruptHold calls HoldInterrupts when Commit begins and ReleaseInterrupts from its destructor,
// with committed true only once the rename has succeeded.
void SystemDisk::HoldInterrupts() { platform::HoldInterrupts(); }
void SystemDisk::ReleaseInterrupts(bool committed) { platform::ReleaseInterrupts(committed); }
// In use and busy codes become refusals, already-exists becomes a temporary-open failure, and
// replaced or a link on the path becomes a changed target or a symbolic-link refusal.
bool SystemDisk::IsInUse(int code) { return platform::IsInUse(code); }
bool SystemDisk::IsBusy(int code) { return platform::IsBusy(code); }
bool SystemDisk::IsAlreadyExists(int code) { return platform::IsAlreadyExists(code); }
bool SystemDisk::IsReplaced(int code) { return platform::IsReplaced(code); }
bool SystemDisk::IsLinkOnPath(int code) { return platform::IsLinkOnPath(code); }

}  // namespace tarnwick
