// Windows implementation of the platform layer. Paths and text are WTF-8 (see
// platform.h), turned into UTF-16 for the ...W functions; error codes are
// GetLastError values.
#include <io.h>
#include <windows.h>
// windows.h names its own ReplaceFile (a macro for ReplaceFileA), which
// would rename platform::ReplaceFile.
#undef ReplaceFile
#include <bcrypt.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform.h"

namespace tarnwick::platform {

std::string NarrowText(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    std::uint32_t c = wide[i];
    // A surrogate pair is one character; a surrogate on its own (which a
    // file name may hold) is encoded as if it were one.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

namespace {

// Decodes WTF-8 into out; false at the first malformed sequence (a stray or
// missing continuation byte, an overlong form, a value past U+10FFFF).
bool DecodeWtf8(std::string_view text, std::wstring* out) {
  out->clear();
  out->reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t n;
    std::uint32_t c;
    if (lead < 0x80) {
      n = 1, c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      n = 2, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      n = 3, c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      n = 4, c = lead & 0x07;
    } else {
      return false;
    }
    if (i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF))) return false;
    if (c >= 0x10000) {
      out->push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
      out->push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out->push_back(static_cast<wchar_t>(c));
    }
    i += n;
  }
  return true;
}

std::wstring FromCodePage(UINT code_page, std::string_view bytes) {
  std::wstring wide;
  if (bytes.empty()) return wide;
  const int n = MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return wide;
  wide.resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  return wide;
}

}  // namespace

std::wstring WideText(std::string_view text) {
  std::wstring wide;
  if (DecodeWtf8(text, &wide)) return wide;
  // Not WTF-8: bytes in the ANSI code page, as callers before wide names gave.
  return FromCodePage(CP_ACP, text);
}

std::string LegacyBytes(std::string_view text) {
  const std::wstring wide = WideText(text);
  std::string bytes;
  if (wide.empty()) return bytes;
  // No flags: the same best-fit mapping the system applies when it gives an
  // ANSI program its command line.
  const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                    nullptr);
  if (n <= 0) return bytes;
  bytes.resize(static_cast<std::size_t>(n));
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), n, nullptr, nullptr);
  return bytes;
}

int WriteText(std::FILE* stream, std::string_view text) {
  std::fflush(stream);
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode)) {
    // A console shows every character, whatever the code pages can hold.
    std::wstring wide;
    for (wchar_t ch : WideText(text)) {
      if (ch == L'\n') wide += L'\r';
      wide += ch;
    }
    for (std::size_t at = 0; at < wide.size();) {
      DWORD written = 0;
      const DWORD want = static_cast<DWORD>(wide.size() - at < 8192 ? wide.size() - at : 8192);
      if (!WriteConsoleW(h, wide.data() + at, want, &written, nullptr)) {
        const DWORD err = GetLastError();
        return err ? static_cast<int>(err) : static_cast<int>(ERROR_WRITE_FAULT);
      }
      if (written == 0) return ERROR_WRITE_FAULT;
      at += written;
    }
    return 0;
  }
  // Redirected: the ANSI code page, byte for byte what the old program wrote
  // for the names it could handle.
  const std::string bytes = LegacyBytes(text);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
  if (std::fflush(stream) == 0 && written && !std::ferror(stream)) return 0;
  // The C library keeps the system's reason for the last failed write.
  const DWORD err = GetLastError();
  return err ? static_cast<int>(err) : static_cast<int>(ERROR_WRITE_FAULT);
}

namespace {

// Others may read, write, rename or delete the files while they are open, as
// with the C library's fopen (a run's lock covers no byte of the file; see
// LockFile). Sharing deletion also lets the interrupt handler remove the
// temporary file while it is open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The temporary file that an interrupt must remove, or null. The console
// control handler runs on a thread of its own, so the path and every step
// that must not interleave with the handler (creating, forgetting, removing
// and renaming the file) are guarded by one lock.
SRWLOCK g_lock = SRWLOCK_INIT;
wchar_t* g_temporary = nullptr;
FileInfo g_temporary_info;  // which file it is
char* g_erase = nullptr;  // what the handler writes to standard error, or null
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
void TrackLocked(wchar_t* path) {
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
  // file that is gone.
  if (g_temporary) DeleteFileW(g_temporary);
  if (g_erase) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), g_erase, static_cast<DWORD>(std::strlen(g_erase)), &written,
              nullptr);
  }
  // Ends the process as the system's default handler does. Handing the event
  // on instead would leave the main thread waiting on the lock for ever
  // wherever the default handler lets the process go on (Wine, when Ctrl-C is
  // ignored for the console).
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

HANDLE Win(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

FileHandle Handle(HANDLE h) { return reinterpret_cast<FileHandle>(h); }

// Largest count handed to one ReadFile or WriteFile call.
constexpr std::size_t kMaxIo = 1u << 30;

int LastError() {
  const DWORD err = GetLastError();
  return err ? static_cast<int>(err) : static_cast<int>(ERROR_GEN_FAILURE);
}

// The path handed to the ...W functions: path in UTF-16, and when its full
// form is too long for the plain Win32 functions, that full form with the
// "\\?\" prefix, which lifts the limit. Shorter paths stay as they were
// given, so that device names such as NUL keep their meaning.
std::wstring SystemPath(const char* path) {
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
  std::wstring resolved(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, resolved.data(), static_cast<DWORD>(resolved.size()), 0);
  if (n >= resolved.size()) {
    resolved.resize(n);
    n = GetFinalPathNameByHandleW(h, resolved.data(), static_cast<DWORD>(resolved.size()), 0);
  }
  CloseHandle(h);
  if (n == 0 || n >= resolved.size()) return path;
  resolved.resize(n);
  return NarrowText(PlainPath(resolved));
}

}  // namespace

std::string FollowLinks(const char* path) { return ResolvePath(path); }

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

int OpenStream(const char* path, FileHandle* out) {
  const HANDLE h = CreateFileW(SystemPath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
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
  return QueryPath(SystemPath(InDir(dir, name).c_str()).c_str(), info);
}

// Windows decides when the file is opened for writing, or replaced.
int CheckWritable(DirHandle, const std::string&) { return 0; }

int CheckReplaceable(DirHandle, const FileInfo&) { return 0; }

int CreateTemporary(DirHandle dir, const std::string& name, FileHandle* out) {
  // The new file takes the security its directory gives new files (see
  // CopyAttributes).
  const std::wstring path = SystemPath(InDir(dir, name).c_str());
  wchar_t* tracked = _wcsdup(path.c_str());
  if (!tracked) return ERROR_NOT_ENOUGH_MEMORY;
  Guard guard;
  const HANDLE h =
      CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const int err = LastError();
    std::free(tracked);
    return err;
  }
  TrackLocked(tracked);
  QueryFile(Handle(h), &g_temporary_info);
  *out = Handle(h);
  return 0;
}

int KeepTemporary(FileHandle) { return 0; }

int RemoveTemporary(FileHandle) {
  Guard guard;
  int err = 0;
  if (g_temporary) {
    // Another program may have put a file of its own under the name.
    FileInfo found;
    err = QueryPath(g_temporary, &found);
    if (!err && SameFile(found, g_temporary_info) && !DeleteFileW(g_temporary)) err = LastError();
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
  const std::wstring path = SystemPath(InDir(dir, target).c_str());
  // Under the lock, an interrupt either removes the temporary file before
  // the rename or finds it renamed and no longer tracked.
  Guard guard;
  if (!g_temporary) return ERROR_FILE_NOT_FOUND;
  if (!MoveFileExW(g_temporary, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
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

bool IsAlreadyExists(int code) { return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS; }

std::string ErrorText(int code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (n > 0 && text) message = NarrowText(std::wstring_view(text, n));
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


// Password input and secrecy.

namespace {

// The console input whose echo a prompt turned off, and its mode before that,
// for the handler that puts it back when Ctrl-C or Ctrl-Break ends the process.
HANDLE g_prompt_console = INVALID_HANDLE_VALUE;
DWORD g_prompt_saved_mode = 0;

BOOL WINAPI OnPromptControl(DWORD) {
  SetConsoleMode(g_prompt_console, g_prompt_saved_mode);
  return FALSE;  // then the process ends as it would have
}

// Reads up to a line feed, without it or the carriage return before it;
// *complete stays false when the input ends first.
int ReadConsoleLine(HANDLE in, std::string* line, bool* complete) {
  line->clear();
  *complete = false;
  for (;;) {
    char ch = 0;
    DWORD got = 0;
    if (!ReadFile(in, &ch, 1, &got, nullptr)) return LastError();
    if (got == 0) return 0;
    if (ch == '\n') break;
    line->push_back(ch);
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  *complete = true;
  return 0;
}

int WriteText(HANDLE out, const std::string& text) {
  DWORD written = 0;
  return WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ? 0 : LastError();
}

}  // namespace

int RandomSeed(std::uint32_t* seed) {
  const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(seed), sizeof *seed,
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  return BCRYPT_SUCCESS(status) ? 0 : static_cast<int>(ERROR_GEN_FAILURE);
}

// Windows has no name such as /dev/stdin that opens standard input again.
bool IsStandardStreamFile(int, const char*) { return false; }

void OccupyClosedStandardStreams() {}

// Windows writes no crash dump of a console program unless an administrator
// has set one up for it.
void DisableCoreDumps() {}

// Other processes read the command line from the process's parameter block,
// the buffer GetCommandLineW returns; the C runtime's argv is a copy of it.
// There the value stands after a "-p" and blanks, perhaps in quotes; each call
// blanks the next such value with spaces, and argv's copy with zero bytes. A
// value that needed escapes (a quote in it) is not found there.
void HideArgument(char* argument) {
  const std::size_t n = std::strlen(argument);
  static wchar_t* from = GetCommandLineW();  // past the values blanked so far
  if (n > 0 && from) {
    const std::wstring value = WideText(argument);  // the arguments are WTF-8
    const auto blank = [](wchar_t ch) { return ch == L' ' || ch == L'\t'; };
    for (wchar_t* p = std::wcsstr(from, L"-p"); p; p = std::wcsstr(p + 2, L"-p")) {
      if (p > from && !blank(p[-1])) continue;
      wchar_t* at = p + 2;
      if (!blank(*at)) continue;
      while (blank(*at)) ++at;
      if (*at == L'"') ++at;
      if (std::wcsncmp(at, value.c_str(), value.size()) != 0) continue;
      const wchar_t after = at[value.size()];
      if (after != L'\0' && after != L'"' && !blank(after)) continue;
      std::wmemset(at, L' ', value.size());
      from = at + value.size();
      break;
    }
  }
  std::memset(argument, 0, n);
}

int DuplicateStandardInput(FileHandle* out) {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == INVALID_HANDLE_VALUE || in == nullptr) return ERROR_INVALID_HANDLE;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), in, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return LastError();
  }
  *out = Handle(copy);
  return 0;
}

int ReadFromTerminal(const std::vector<std::string>& prompts, std::vector<std::string>* answers) {
  answers->clear();
  constexpr DWORD kShareConsole = FILE_SHARE_READ | FILE_SHARE_WRITE;
  const HANDLE in =
      CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, kShareConsole, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return LastError();
  const HANDLE out =
      CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, kShareConsole, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD saved = 0;
  if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &saved)) {
    const int err = LastError();
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    CloseHandle(in);
    return err;
  }
  g_prompt_console = in;
  g_prompt_saved_mode = saved;
  SetConsoleCtrlHandler(OnPromptControl, TRUE);
  const DWORD quiet = (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT);
  int err = SetConsoleMode(in, quiet) ? 0 : LastError();
  for (const std::string& prompt : prompts) {
    if (err) break;
    if ((err = WriteText(out, prompt))) break;
    std::string line;
    bool complete = false;
    err = ReadConsoleLine(in, &line, &complete);
    (void)WriteText(out, "\r\n");  // the Enter typed was not echoed
    if (err || !complete) break;
    answers->push_back(std::move(line));
  }
  SetConsoleMode(in, saved);
  SetConsoleCtrlHandler(OnPromptControl, FALSE);
  g_prompt_console = INVALID_HANDLE_VALUE;
  CloseHandle(out);
  CloseHandle(in);
  return err;
}

void SetInterruptErase(const std::string& bytes) {
  char* copy = bytes.empty() ? nullptr : _strdup(bytes.c_str());  // none when out of memory
  char* old;
  {
    Guard guard;
    old = g_erase;
    g_erase = copy;
  }
  std::free(old);
}

std::string OtherOwnerOnPath(const char*) { return std::string(); }

std::string OthersInSticky(const char*) { return std::string(); }

int CheckFileFlags(FileHandle, DirHandle) { return 0; }

bool IsNameTooLong(int code) { return code == ERROR_FILENAME_EXCED_RANGE || code == ERROR_INVALID_NAME; }

std::string UserName(std::uint32_t user) { return "user " + std::to_string(user); }

// Links refused: not yet on Windows, whose links are reparse points.
bool IsLinkOnPath(int) { return false; }

int OpenForReading(const char* path, Links links, FileHandle* out) {
  return links == Links::kFollow ? OpenForReading(path, out) : ERROR_NOT_SUPPORTED;
}

int OpenStream(const char* path, Links links, FileHandle* out) {
  return links == Links::kFollow ? OpenStream(path, out) : ERROR_NOT_SUPPORTED;
}

int LocateOpenedFile(const char* path, Links links, FileHandle opened, const FileInfo& info, DirHandle* dir,
                     std::string* name, std::string* shown, bool* moved) {
  *moved = false;
  return links == Links::kFollow ? LocateOpenedFile(path, opened, info, dir, name, shown, moved)
                                 : ERROR_NOT_SUPPORTED;
}

}  // namespace tarnwick::platform
