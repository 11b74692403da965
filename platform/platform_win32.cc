// Windows implementation of the platform layer. Paths are byte strings handed
// to the ...A functions unchanged; error codes are GetLastError values.
#include <windows.h>
// windows.h names its own ReplaceFile (a macro for ReplaceFileA), which
// would rename platform::ReplaceFile.
#undef ReplaceFile

#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace tarnwick::platform {

std::uint32_t TickCount() { return GetTickCount(); }

namespace {

// Others may read, write, rename or delete the files while they are open, as
// with the C library's fopen: tarnwick locks nothing. Sharing deletion also
// lets the interrupt handler remove the temporary file while it is open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The temporary file that an interrupt must remove, or null. The console
// control handler runs on a thread of its own, so the path and every step
// that must not interleave with the handler (creating, forgetting, removing
// and renaming the file) are guarded by one lock.
SRWLOCK g_lock = SRWLOCK_INIT;
char* g_temporary = nullptr;
// From the last checks before the replace on, an interrupt is held back: the
// run ends on its own, with a status that says whether the file was replaced.
bool g_holding = false;
// Whether InstallInterruptCleanup ran: the process is the program.
bool g_cleanup_installed = false;

class Guard {
 public:
  Guard() { AcquireSRWLockExclusive(&g_lock); }
  ~Guard() { ReleaseSRWLockExclusive(&g_lock); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
};

// Replaces the tracked path; the caller holds the lock.
void TrackLocked(char* path) {
  std::free(g_temporary);
  g_temporary = path;
}

BOOL WINAPI OnConsoleControl(DWORD) {
  AcquireSRWLockExclusive(&g_lock);
  if (g_holding) {
    // Handled: the run is at its end and finishes by itself.
    ReleaseSRWLockExclusive(&g_lock);
    return TRUE;
  }
  // The lock is never released: the main thread must not go on to rename a
  // file that is gone, and the process ends once this handler returns.
  if (g_temporary) DeleteFileA(g_temporary);
  // FALSE hands the event on to the default handler, which ends the process
  // as it would have without this one.
  return FALSE;
}

HANDLE Win(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

FileHandle Handle(HANDLE h) { return reinterpret_cast<FileHandle>(h); }

// Largest count handed to one ReadFile or WriteFile call.
constexpr std::size_t kMaxIo = 1u << 30;

int LastError() {
  const DWORD err = GetLastError();
  return err ? static_cast<int>(err) : static_cast<int>(ERROR_GEN_FAILURE);
}

// Strips the "\\?\" prefix that GetFinalPathNameByHandleA puts before a
// drive path, and turns "\\?\UNC\server\share" back into "\\server\share",
// unless the path (with the temporary suffix) is too long to do without it.
std::string PlainPath(const std::string& path) {
  constexpr std::size_t kRoom = MAX_PATH - 1 - 7;  // ".enctmp" must fit too
  if (path.rfind("\\\\?\\UNC\\", 0) == 0 && path.size() - 6 <= kRoom) return "\\\\" + path.substr(8);
  if (path.rfind("\\\\?\\", 0) == 0 && path.size() >= 6 && path[5] == ':' && path.size() - 4 <= kRoom) {
    return path.substr(4);
  }
  return path;
}

// A directory given as its path, "" for the current one, ending in a
// separator otherwise; name in it.
std::string InDir(DirHandle dir, const std::string& name) { return *reinterpret_cast<std::string*>(dir) + name; }

// The directory handle of a path used whole.
const std::string kNoDirectory;

std::string ResolvePath(const char* path) {
  // Only a name that is itself a reparse point (a symbolic link or a
  // junction) is resolved; any other path comes back as it was given.
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
  const HANDLE h = CreateFileA(path, 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return path;
  std::string resolved(MAX_PATH, '\0');
  DWORD n = GetFinalPathNameByHandleA(h, resolved.data(), static_cast<DWORD>(resolved.size()), 0);
  if (n >= resolved.size()) {
    resolved.resize(n);
    n = GetFinalPathNameByHandleA(h, resolved.data(), static_cast<DWORD>(resolved.size()), 0);
  }
  CloseHandle(h);
  if (n == 0 || n >= resolved.size()) return path;
  resolved.resize(n);
  return PlainPath(resolved);
}

}  // namespace

std::string FollowLinks(const char* path) { return ResolvePath(path); }

int OpenForReading(const char* path, FileHandle* out) {
  // Backup semantics let a directory open too, so that QueryFile can say
  // what it is; a named pipe without a free instance fails at once.
  const HANDLE h = CreateFileA(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS,
                               nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  *out = Handle(h);
  return 0;
}

int OpenStream(const char* path, FileHandle* out) {
  const HANDLE h = CreateFileA(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  *out = Handle(h);
  return 0;
}

FileHandle StandardOutput() { return Handle(GetStdHandle(STD_OUTPUT_HANDLE)); }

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

bool IsBusy(int code) { return code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING; }

int LocateOpenedFile(const char* path, FileHandle, const FileInfo& info, DirHandle* dir, std::string* name,
                     std::string* shown, bool* moved) {
  // Windows has no directory-relative calls here: the directory is kept as
  // its path, and each use checks what the name there is.
  *moved = false;
  *shown = ResolvePath(path);
  const std::size_t cut = shown->find_last_of("\\/");
  auto* dir_path = new std::string(cut == std::string::npos ? std::string() : shown->substr(0, cut + 1));
  *name = cut == std::string::npos ? *shown : shown->substr(cut + 1);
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
  const HANDLE h = CreateFileA(InDir(dir, name).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  const int err = QueryFile(Handle(h), info);
  CloseHandle(h);
  return err;
}

// Windows decides when the file is opened for writing, or replaced.
int CheckWritable(DirHandle, const std::string&) { return 0; }

int CreateTemporary(DirHandle dir, const std::string& name, FileHandle* out) {
  // The new file takes the security its directory gives new files (see
  // CopyAttributes).
  const std::string path = InDir(dir, name);
  char* tracked = _strdup(path.c_str());
  if (!tracked) return ERROR_NOT_ENOUGH_MEMORY;
  Guard guard;
  const HANDLE h =
      CreateFileA(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const int err = LastError();
    std::free(tracked);
    return err;
  }
  TrackLocked(tracked);
  *out = Handle(h);
  return 0;
}

int RemoveTemporary(const FileInfo& info) {
  Guard guard;
  int err = 0;
  if (g_temporary) {
    // Another program may have put a file of its own under the name.
    const std::string path = g_temporary;
    FileInfo found;
    err = QueryName(reinterpret_cast<DirHandle>(&kNoDirectory), path, &found);
    if (!err && SameFile(found, info) && !DeleteFileA(path.c_str())) err = LastError();
  }
  TrackLocked(nullptr);
  return err;
}

int ReadFull(FileHandle file, void* buffer, std::size_t n, std::size_t* got) {
  auto* p = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    const std::size_t want = n - done < kMaxIo ? n - done : kMaxIo;
    DWORD r = 0;
    if (!ReadFile(Win(file), p + done, static_cast<DWORD>(want), &r, nullptr)) {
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

int CopyAttributes(FileHandle, FileHandle, const FileInfo&, unsigned* lost) {
  // Permission bits, owner and group have no Windows counterpart. The
  // replaced file keeps the security its directory gives new files, not
  // access rules set on the target itself.
  *lost = 0;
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

int ReplaceWithTemporary(DirHandle dir, const std::string& target) {
  const std::string path = InDir(dir, target);
  // Under the lock, an interrupt either removes the temporary file before
  // the rename or finds it renamed and no longer tracked.
  Guard guard;
  if (!g_temporary) return ERROR_FILE_NOT_FOUND;
  if (!MoveFileExA(g_temporary, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return LastError();
  }
  TrackLocked(nullptr);
  return 0;
}

void HoldInterrupts() {
  Guard guard;
  g_holding = true;
}

void ReleaseInterrupts(bool committed) {
  if (committed && g_cleanup_installed) return;
  Guard guard;
  g_holding = false;
}

// Windows writes back and evicts on its own schedule; there is nothing to hint.
void StartWriteback(FileHandle, std::uint64_t, std::size_t) {}

void DropCached(FileHandle, std::uint64_t, std::size_t) {}

// Console control events arrive on a thread of their own, not as signals on
// the worker threads, so there is nothing to block.
void WithInterruptsBlocked(const std::function<void()>& start) { start(); }

bool StderrIsTerminal(std::size_t* columns) {
  *columns = 0;
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (err == INVALID_HANDLE_VALUE || err == nullptr || !GetConsoleMode(err, &mode)) return false;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(err, &info)) {
    *columns = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
  }
  return true;
}

bool StdoutIsTerminal() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  return out != INVALID_HANDLE_VALUE && out != nullptr && GetConsoleMode(out, &mode);
}

void IgnoreBrokenPipe() {}

bool IsAlreadyExists(int code) { return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS; }

std::string ErrorText(int code) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message;
  if (n > 0 && text) message.assign(text, n);
  if (text) LocalFree(text);
  // One line that a caller may continue: the system's text ends with a full
  // stop and CR LF, sometimes with a space between.
  for (char& ch : message) {
    if (ch == '\r' || ch == '\n') ch = ' ';
  }
  while (!message.empty() && (message.back() == ' ' || message.back() == '.')) message.pop_back();
  if (message.empty()) message = "error " + std::to_string(code);
  return message;
}

void InstallInterruptCleanup() {
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  g_cleanup_installed = true;
}

}  // namespace tarnwick::platform
