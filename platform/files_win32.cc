// Windows files: opening and looking at them, the temporary file and the
// replace. Paths are WTF-8 (see platform.h), turned into UTF-16 for the ...W
// functions; error codes are GetLastError values.
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "win32.h"
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

namespace tarnwick::platform {

using win32::Guard;
using win32::Handle;
using win32::LastError;
using win32::SystemPath;
using win32::Win;
using win32::g_temporary;
using win32::kShareAll;

namespace {

FileInfo g_temporary_info;  // which file it is
// The open temporary file, and whether it is marked for deletion on its
// close: while it is, a process that is killed leaves nothing behind.
HANDLE g_temporary_handle = INVALID_HANDLE_VALUE;
bool g_marked = false;

// Replaces the tracked path; the caller holds the lock.
void TrackLocked(wchar_t* path) {
  std::free(g_temporary);
  g_temporary = path;
  if (!path) {
    g_temporary_handle = INVALID_HANDLE_VALUE;
    g_marked = false;
  }
}

// Classes of file information that headers for older Windows leave out.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Largest count handed to one ReadFile or WriteFile call.
constexpr std::size_t kMaxIo = 1u << 30;

}  // namespace

std::wstring win32::SystemPath(const char* path) {
  std::wstring wide = WideText(path);
  if (wide.rfind(L"\\\\?\\", 0) == 0 || wide.empty()) return wide;
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {
    full.resize(n);
    n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (n == 0 || n >= full.size()) return wide;
  full.resize(n);
  // Directory functions allow 12 characters less than MAX_PATH; stay below
  // both limits.
  if (full.size() < MAX_PATH - 12) return wide;
  if (full.rfind(L"\\\\.\\", 0) == 0 || full.rfind(L"\\\\?\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

namespace {

// The path that the open file has now, as GetFinalPathNameByHandleW gives it
// (for a link, its target's); empty when it cannot be told.
std::wstring PathOf(HANDLE file) {
  std::wstring path(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
  if (n >= path.size()) {
    path.resize(n);
    n = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
  }
  path.resize(n < path.size() ? n : 0);
  return path;
}

// Strips the "\\?\" prefix that GetFinalPathNameByHandleW puts before a
// drive path, and turns "\\?\UNC\server\share" back into "\\server\share",
// unless the path (with the temporary suffix) is too long to do without it.
std::wstring PlainPath(const std::wstring& path) {
  constexpr std::size_t kRoom = MAX_PATH - 1 - 7;  // ".enctmp" must fit too
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0 && path.size() - 6 <= kRoom) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0 && path.size() >= 6 && path[5] == L':' && path.size() - 4 <= kRoom) {
    return path.substr(4);
  }
  return path;
}

// A directory given as its path, "" for the current one, ending in a
// separator otherwise; name in it.
std::string InDir(DirHandle dir, const std::string& name) { return *reinterpret_cast<std::string*>(dir) + name; }

// What the file at path is, without following a link.
int QueryPath(const wchar_t* path, FileInfo* info) {
  const HANDLE h = CreateFileW(path, 0, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  const int err = QueryFile(Handle(h), info);
  CloseHandle(h);
  return err;
}

std::string ResolvePath(const char* path) {
  // Only a name that is itself a reparse point (a symbolic link or a
  // junction) is resolved; any other path comes back as it was given.
  const std::wstring wide = SystemPath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
  const HANDLE h = CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return path;
  const std::wstring resolved = PathOf(h);
  CloseHandle(h);
  return resolved.empty() ? path : NarrowText(PlainPath(resolved));
}

}  // namespace

std::string FollowLinks(const char* path) { return ResolvePath(path); }

namespace {

// The volume and file index of a regular file open on a disk; false for
// anything else (a console, a pipe, a directory). A handle that Wine made
// from a Unix file descriptor (a redirection by a Unix shell) answers only the
// newer queries, and without its volume, which is then 0.
bool RegularFileIdentity(HANDLE h, std::uint64_t* volume, std::uint64_t* index) {
  FileInfo info;
  if (QueryFile(Handle(h), &info) == 0) {  // no disk file: not regular
    *volume = info.device;
    *index = info.inode;
    return info.regular;
  }
  FILE_BASIC_INFO basic;
  FILE_ID_INFO id;
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
      (basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) ||
      !GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id)) {
    return false;
  }
  *volume = id.VolumeSerialNumber;
  std::memcpy(index, id.FileId.Identifier, sizeof *index);
  return true;
}

}  // namespace

bool SameRegularFile(FileHandle a, FileHandle b) {
  std::uint64_t volume_a = 0, index_a = 0, volume_b = 0, index_b = 0;
  return RegularFileIdentity(Win(a), &volume_a, &index_a) && RegularFileIdentity(Win(b), &volume_b, &index_b) &&
         index_a == index_b && (volume_a == volume_b || volume_a == 0 || volume_b == 0);
}

int OpenForReading(const char* path, FileHandle* out) {
  // Backup semantics let a directory open too, so that QueryFile can say
  // what it is; a named pipe without a free instance fails at once.
  const HANDLE h = CreateFileW(SystemPath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS,
                               nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  *out = Handle(h);
  return 0;
}

int QueryFile(FileHandle file, FileInfo* info) {
  *info = FileInfo{};
  // A console, printer port or pipe is no file on a disk.
  if (GetFileType(Win(file)) != FILE_TYPE_DISK) return 0;
  BY_HANDLE_FILE_INFORMATION by_handle;
  if (!GetFileInformationByHandle(Win(file), &by_handle)) return LastError();
  info->size = (static_cast<std::uint64_t>(by_handle.nFileSizeHigh) << 32) | by_handle.nFileSizeLow;
  info->directory = (by_handle.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info->regular = !info->directory && !(by_handle.dwFileAttributes & FILE_ATTRIBUTE_DEVICE);
  info->read_only = (by_handle.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  info->links = by_handle.nNumberOfLinks;
  info->device = by_handle.dwVolumeSerialNumber;
  info->inode = (static_cast<std::uint64_t>(by_handle.nFileIndexHigh) << 32) | by_handle.nFileIndexLow;
  auto ticks = [](const FILETIME& t) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  };
  info->modified_ns = ticks(by_handle.ftLastWriteTime) * 100;
  FILE_BASIC_INFO basic;
  info->changed_ns = GetFileInformationByHandleEx(Win(file), FileBasicInfo, &basic, sizeof basic)
                         ? basic.ChangeTime.QuadPart * 100
                         : info->modified_ns;
  return 0;
}

int LockFile(FileHandle file) {
  // Windows locks are mandatory for the bytes they cover: lock one byte far
  // past the end of any file, so that other programs may still read it.
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFFE;
  at.OffsetHigh = 0x7FFFFFFF;
  if (!LockFileEx(Win(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return LastError();
  return 0;
}

namespace {

// Whether the volume of file renames over a file that others have open
// (POSIX semantics; see RenameOverOpenFile). Wine's and FAT volumes do not.
bool RenamesOverOpenFiles(HANDLE file) {
  DWORD flags = 0;
  constexpr DWORD kPosixUnlinkRename = 0x400;  // FILE_SUPPORTS_POSIX_UNLINK_RENAME
  return GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
         (flags & kPosixUnlinkRename) != 0;
}

// Whether another program has the file that h (this run's one handle on it)
// open: a handle of no sharing at all is refused while any other has it.
// Through a handle on the same file that reads nothing (and so shares with
// everything), h is let go for the look and opened again.
int AloneOnFile(HANDLE* h) {
  const HANDLE same = ReOpenFile(*h, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, 0);
  if (same == INVALID_HANDLE_VALUE) return LastError();
  CloseHandle(*h);
  int err = 0;
  const HANDLE alone = ReOpenFile(same, GENERIC_READ | DELETE, 0, 0);
  if (alone == INVALID_HANDLE_VALUE) err = LastError();
  else CloseHandle(alone);
  *h = err ? INVALID_HANDLE_VALUE
           : ReOpenFile(same, GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_FLAG_SEQUENTIAL_SCAN);
  if (!err && *h == INVALID_HANDLE_VALUE) err = LastError();
  CloseHandle(same);
  return err;
}

}  // namespace

int ClaimTarget(FileHandle* file) {
  // The same file, not the name again: the replace needs the delete access,
  // and a writer that came first makes this fail (as one that comes later
  // will) with a sharing violation.
  HANDLE h = ReOpenFile(Win(*file), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                        FILE_FLAG_SEQUENTIAL_SCAN);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  CloseHandle(Win(*file));
  *file = NoFile;
  // Where the replace cannot rename over a file that is open, a reader that
  // shares everything (a viewer, an indexer) would make it fail after all
  // the work: it is said now.
  int err = RenamesOverOpenFiles(h) ? 0 : AloneOnFile(&h);
  if (h != INVALID_HANDLE_VALUE) *file = Handle(h);
  return err;
}

int LocateOpenedFile(const char* path, FileHandle, const FileInfo& info, DirHandle* dir, std::string* name,
                     bool* moved) {
  // Windows has no directory-relative calls here: the directory is kept as
  // its path, and each use checks what the name there is.
  *moved = false;
  const std::string shown = ResolvePath(path);
  const std::size_t cut = shown.find_last_of("\\/");
  auto* dir_path = new std::string(cut == std::string::npos ? std::string() : shown.substr(0, cut + 1));
  *name = cut == std::string::npos ? shown : shown.substr(cut + 1);
  *dir = reinterpret_cast<DirHandle>(dir_path);
  FileInfo found;
  if (int err = QueryName(*dir, *name, &found)) {
    *moved = true;
    return err;
  }
  if (!SameFile(found, info)) {
    *moved = true;
    return ERROR_FILE_NOT_FOUND;
  }
  return 0;
}

void CloseDirectory(DirHandle dir) {
  if (dir != NoDir) delete reinterpret_cast<std::string*>(dir);
}

int QueryName(DirHandle dir, const std::string& name, FileInfo* info) {
  return QueryPath(SystemPath(InDir(dir, name).c_str()).c_str(), info);
}

// Windows decides when the file is opened for writing, or replaced.
int CheckWritable(DirHandle, const std::string&) { return 0; }

int CheckReplaceable(DirHandle, const FileInfo&) { return 0; }

namespace {

// Marks the temporary file for deletion when its last handle closes, or
// takes the mark away; the caller holds the lock. Only a safeguard: where
// the system cannot mark it, an interrupt still removes it.
int MarkLocked(bool delete_on_close) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = delete_on_close;
  if (!SetFileInformationByHandle(g_temporary_handle, FileDispositionInfo, &disposition, sizeof disposition)) {
    return LastError();
  }
  g_marked = delete_on_close;
  return 0;
}

// The user this process runs as, from its token.
std::vector<unsigned char> TokenUser() {
  std::vector<unsigned char> user;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return user;
  DWORD size = 0;
  GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
  user.resize(size);
  if (size == 0 || !GetTokenInformation(token, ::TokenUser, user.data(), size, &size)) user.clear();
  CloseHandle(token);
  return user;
}

// What the owner-only list grants: reading and writing, and giving the file
// other security; no execution.
constexpr DWORD kOwnerAccess = FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE | WRITE_DAC | WRITE_OWNER;

// A security descriptor that lets only this process's user at a new file,
// whatever its directory would give it: a decryption's plaintext is written
// there. Its parts live in the object.
class OwnerOnly {
 public:
  OwnerOnly() : user_(TokenUser()) {
    if (user_.empty()) return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    ok_ = InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) &&
          AddAccessAllowedAce(acl, ACL_REVISION, kOwnerAccess, sid) &&
          InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
          SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
          SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }
  // Null when it could not be made: the file then takes its directory's.
  SECURITY_ATTRIBUTES* Get() {
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
    return ok_ ? &attributes_ : nullptr;
  }

 private:
  std::vector<unsigned char> user_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ok_ = false;
};

}  // namespace

int CreateTemporary(DirHandle dir, const std::string& name, FileHandle* out) {
  // Readable by its owner only until it receives the target's security
  // (CopyAttributes). Opened with the rights to give it that security and to
  // mark it for deletion.
  // A name of more than 255 characters is past every Windows file system's
  // limit; some would make it anyway under another name.
  if (WideText(name).size() > 255) return ERROR_FILENAME_EXCED_RANGE;
  const std::wstring path = SystemPath(InDir(dir, name).c_str());
  wchar_t* tracked = _wcsdup(path.c_str());
  if (!tracked) return ERROR_NOT_ENOUGH_MEMORY;
  OwnerOnly security;
  constexpr DWORD kAccess = GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC | WRITE_OWNER;
  Guard guard;
  const HANDLE h = CreateFileW(path.c_str(), kAccess, kShareAll, security.Get(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const int err = LastError();
    std::free(tracked);
    return err;
  }
  TrackLocked(tracked);
  QueryFile(Handle(h), &g_temporary_info);
  g_temporary_handle = h;
  MarkLocked(true);
  *out = Handle(h);
  return 0;
}

int KeepTemporary(FileHandle) {
  Guard guard;
  return g_marked ? MarkLocked(false) : 0;
}

int RemoveTemporary(FileHandle) {
  Guard guard;
  int err = 0;
  if (g_marked) {
    // Goes when this run closes it.
  } else if (g_temporary) {
    // Another program may have put a file of its own under the name.
    FileInfo found;
    err = QueryPath(g_temporary, &found);
    if (!err && SameFile(found, g_temporary_info) && !DeleteFileW(g_temporary)) err = LastError();
  }
  TrackLocked(nullptr);
  return err;
}

namespace {

// Reads up to n bytes from the file's position, or at *offset when given,
// retrying short reads; *got < n only at the end of the file (or a pipe's).
int ReadLoop(FileHandle file, void* buffer, std::size_t n, std::size_t* got, const std::uint64_t* offset) {
  auto* p = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    const std::size_t want = n - done < kMaxIo ? n - done : kMaxIo;
    OVERLAPPED at{};
    if (offset) {
      at.Offset = static_cast<DWORD>(*offset + done);
      at.OffsetHigh = static_cast<DWORD>((*offset + done) >> 32);
    }
    DWORD r = 0;
    if (!ReadFile(Win(file), p + done, static_cast<DWORD>(want), &r, offset ? &at : nullptr)) {
      const DWORD err = GetLastError();
      if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) break;
      *got = done;
      return err ? static_cast<int>(err) : static_cast<int>(ERROR_READ_FAULT);
    }
    if (r == 0) break;
    done += r;
  }
  *got = done;
  return 0;
}

}  // namespace

int ReadFull(FileHandle file, void* buffer, std::size_t n, std::size_t* got) {
  return ReadLoop(file, buffer, n, got, nullptr);
}

int ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t n, std::size_t* got) {
  // A read at an offset moves a synchronous handle's position: put it back.
  LARGE_INTEGER zero{}, position{};
  *got = 0;
  if (!SetFilePointerEx(Win(file), zero, &position, FILE_CURRENT)) return LastError();
  int err = ReadLoop(file, buffer, n, got, &offset);
  if (!SetFilePointerEx(Win(file), position, nullptr, FILE_BEGIN) && err == 0) err = LastError();
  return err;
}

int WriteFull(FileHandle file, const void* buffer, std::size_t n) {
  const auto* p = static_cast<const char*>(buffer);
  while (n > 0) {
    const std::size_t want = n < kMaxIo ? n : kMaxIo;
    DWORD w = 0;
    if (!WriteFile(Win(file), p, static_cast<DWORD>(want), &w, nullptr)) return LastError();
    if (w == 0) return ERROR_WRITE_FAULT;  // no progress: never loop for ever
    p += w;
    n -= w;
  }
  return 0;
}

namespace {

// Gives file the security of from: its access list (inherited entries
// again from the directory both share, unless from's list is protected
// from them), and its owner and group where this process may set them.
int CopySecurity(HANDLE from, HANDLE file, unsigned* lost) {
  constexpr SECURITY_INFORMATION kWhat = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                         DACL_SECURITY_INFORMATION;
  PSID owner = nullptr, group = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (DWORD err = GetSecurityInfo(from, SE_FILE_OBJECT, kWhat, &owner, &group, &dacl, nullptr, &descriptor)) {
    return static_cast<int>(err);
  }
  PSID now_owner = nullptr, now_group = nullptr;
  PSECURITY_DESCRIPTOR now = nullptr;
  GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, &now_owner,
                  &now_group, nullptr, nullptr, &now);
  // Setting another owner or group needs a privilege most users lack.
  const auto keep = [file, lost](PSID sid, PSID current, SECURITY_INFORMATION what, unsigned flag) {
    if (!sid || (current && EqualSid(sid, current))) return;
    const DWORD err = SetSecurityInfo(file, SE_FILE_OBJECT, what, what == OWNER_SECURITY_INFORMATION ? sid : nullptr,
                                      what == GROUP_SECURITY_INFORMATION ? sid : nullptr, nullptr, nullptr);
    if (err) *lost |= flag;
  };
  keep(owner, now_owner, OWNER_SECURITY_INFORMATION, LostOwner);
  keep(group, now_group, GROUP_SECURITY_INFORMATION, LostGroup);
  // The entries from's list inherited from the directory are made again
  // from it; where from has none (its list is protected from inheritance,
  // or the directory had nothing to give when it was made), the file takes
  // none either, which could only widen it.
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  bool inherits = dacl && !(control & SE_DACL_PROTECTED);
  bool inherited = false;
  for (DWORD i = 0; inherits && dacl && i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (GetAce(dacl, i, reinterpret_cast<void**>(&ace)) && (ace->AceFlags & INHERITED_ACE)) inherited = true;
  }
  inherits = inherits && inherited;
  const SECURITY_INFORMATION inheritance =
      inherits ? UNPROTECTED_DACL_SECURITY_INFORMATION : PROTECTED_DACL_SECURITY_INFORMATION;
  // A descriptor without an access list (Wine gives such) has none to keep;
  // one with a null list lets everyone in, and is kept so.
  BOOL present = FALSE, defaulted = FALSE;
  PACL listed = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &listed, &defaulted);
  const DWORD err = present ? SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | inheritance, nullptr,
                                              nullptr, dacl, nullptr)
                            : 0;
  LocalFree(now);
  LocalFree(descriptor);
  return static_cast<int>(err);
}

// The names of from's named data streams (":name:$DATA"), the unnamed one
// left out.
int NamedStreams(HANDLE from, std::vector<std::wstring>* names) {
  names->clear();
  std::vector<unsigned char> buffer(16 * 1024);
  while (!GetFileInformationByHandleEx(from, FileStreamInfo, buffer.data(), static_cast<DWORD>(buffer.size()))) {
    const DWORD err = GetLastError();
    if (err == ERROR_HANDLE_EOF) return 0;  // no stream at all
    if (err != ERROR_MORE_DATA || buffer.size() >= (64u << 20)) return static_cast<int>(err);
    buffer.resize(buffer.size() * 4);
  }
  for (std::size_t at = 0;;) {
    const auto* entry = reinterpret_cast<const FILE_STREAM_INFO*>(buffer.data() + at);
    const std::wstring name(entry->StreamName, entry->StreamNameLength / sizeof(wchar_t));
    if (name != L"::$DATA") names->push_back(name);
    if (entry->NextEntryOffset == 0) return 0;
    at += entry->NextEntryOffset;
  }
}

// Copies the stream from (a path) to a new stream to (a path), byte for byte.
int CopyStream(const std::wstring& from, const std::wstring& to) {
  const HANDLE in = CreateFileW(from.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (in == INVALID_HANDLE_VALUE) return LastError();
  const HANDLE out = CreateFileW(to.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, 0, nullptr);
  int err = out == INVALID_HANDLE_VALUE ? LastError() : 0;
  std::vector<char> buffer(64 * 1024);
  for (std::size_t got = 0; !err;) {
    err = ReadFull(Handle(in), buffer.data(), buffer.size(), &got);
    if (!err) err = WriteFull(Handle(out), buffer.data(), got);
    if (got < buffer.size()) break;
  }
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  CloseHandle(in);
  return err;
}

// Gives the temporary file (file) the named data streams of from, such as
// the Zone.Identifier that marks a file as downloaded.
int CopyStreams(HANDLE from, HANDLE file) {
  std::vector<std::wstring> names;
  if (int err = NamedStreams(from, &names)) return err;
  if (names.empty()) return 0;
  const std::wstring source = PathOf(from), target = PathOf(file);
  if (source.empty() || target.empty()) return LastError();
  Guard guard;
  // A file marked for deletion takes no new stream: the mark goes meanwhile.
  const bool marked = g_marked;
  if (marked) {
    if (int err = MarkLocked(false)) return err;
  }
  int err = 0;
  for (const std::wstring& name : names) {
    // ":name:$DATA" names the stream as ":name" does.
    if ((err = CopyStream(source + name, target + name))) break;
  }
  if (marked) MarkLocked(true);
  return err;
}

// Wine reports the same stand-in access list for every file (the system and
// the user, full access), not the file's own; set on a file, it widens the
// file's Unix permission bits. There the owner-only list stays.
bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

}  // namespace

int CopyAttributes(FileHandle from, FileHandle file, const FileInfo&, unsigned* lost) {
  // What the volume keeps: a FAT volume has neither access lists nor streams.
  *lost = 0;
  DWORD flags = 0;
  if (!GetVolumeInformationByHandleW(Win(from), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) flags = 0;
  // The streams first: they are made by name, which the target's access
  // list might not let this process do.
  if (flags & FILE_NAMED_STREAMS) {
    if (int err = CopyStreams(Win(from), Win(file))) return err;
  }
  if ((flags & FILE_PERSISTENT_ACLS) && !UnderWine()) {
    if (int err = CopySecurity(Win(from), Win(file), lost)) return err;
  }
  // The attributes a program may set (read-only aside: such a target is
  // refused), with the archive bit that a change of content sets; and the
  // creation time. Zero times are left as they are.
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(Win(from), FileBasicInfo, &basic, sizeof basic)) return LastError();
  constexpr DWORD kSettable = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;
  FILE_BASIC_INFO keep{};
  keep.CreationTime = basic.CreationTime;
  keep.FileAttributes = (basic.FileAttributes & kSettable) | FILE_ATTRIBUTE_ARCHIVE;
  if (!SetFileInformationByHandle(Win(file), FileBasicInfo, &keep, sizeof keep)) return LastError();
  return 0;
}

int FlushToDisk(FileHandle file) { return FlushFileBuffers(Win(file)) ? 0 : LastError(); }

int CloseFile(FileHandle file) { return CloseHandle(Win(file)) ? 0 : LastError(); }

void ReleaseBeforeReplace(FileHandle* file) {
  // A file that is open cannot be replaced by a rename.
  if (*file == NoFile) return;
  CloseHandle(Win(*file));
  *file = NoFile;
}

namespace {

// The name the system's native calls take for path.
std::wstring NativePath(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {
    full.resize(n);
    n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  full.resize(n < full.size() ? n : 0);
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return L"\\??\\" + full.substr(4);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

// Renames from over to with POSIX semantics (Windows 10 1709 and later, on
// NTFS): a program that has the target open, sharing its deletion, goes on
// reading the old file instead of making the rename fail. Fails where the
// system or the volume lacks them.
int RenameOverOpenFile(const wchar_t* from, const std::wstring& to) {
  const HANDLE h = CreateFileW(from, DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  const std::wstring name = NativePath(to);
  const std::size_t bytes = name.size() * sizeof(wchar_t);
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  // Flags share their place with the older ReplaceIfExists.
  const DWORD flags = 0x1 /* FILE_RENAME_FLAG_REPLACE_IF_EXISTS */ | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  std::memcpy(buffer.data(), &flags, sizeof flags);
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, name.data(), bytes);
  const int err =
      SetFileInformationByHandle(h, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size())) ? 0 : LastError();
  CloseHandle(h);
  return err;
}

}  // namespace

int ReplaceWithTemporary(DirHandle dir, const std::string& target, const FileInfo&) {
  const std::wstring path = SystemPath(InDir(dir, target).c_str());
  // Under the lock, an interrupt either removes the temporary file before
  // the rename or finds it renamed and no longer tracked.
  Guard guard;
  if (!g_temporary) return ERROR_FILE_NOT_FOUND;
  // Where POSIX semantics are missing, a rename over a file that any other
  // program has open fails: the claim on the target (ClaimTarget) then
  // keeps writers out, but not readers that share everything.
  if (RenameOverOpenFile(g_temporary, path) != 0 &&
      !MoveFileExW(g_temporary, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return LastError();
  }
  TrackLocked(nullptr);
  return 0;
}

// Windows writes back and evicts on its own schedule; there is nothing to hint.
void StartWriteback(FileHandle, std::uint64_t, std::size_t) {}

void DropCached(FileHandle, std::uint64_t, std::size_t) {}

std::string OthersOnPath(const char*) { return std::string(); }

std::string OthersInSticky(const char*) { return std::string(); }

std::string OtherUsersFile(const char*) { return std::string(); }

// (No mark on Windows, where a killed run's temporary file goes with it.)
void MarkWhole(FileHandle, const std::string&) {}
void ClearMark(FileHandle) {}
std::string TemporaryMark(const char*) { return std::string(); }

int CheckFileFlags(FileHandle, DirHandle) { return 0; }

std::string UserName(std::uint32_t user) { return "user " + std::to_string(user); }

int OpenForReading(const char* path, Links links, FileHandle* out) {
  return links == Links::kFollow ? OpenForReading(path, out) : ERROR_NOT_SUPPORTED;
}

int LocateOpenedFile(const char* path, Links links, FileHandle opened, const FileInfo& info, DirHandle* dir,
                     std::string* name, bool* moved) {
  *moved = false;
  return links == Links::kFollow ? LocateOpenedFile(path, opened, info, dir, name, moved)
                                 : ERROR_NOT_SUPPORTED;
}

}  // namespace tarnwick::platform
