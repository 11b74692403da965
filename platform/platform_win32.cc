// Windows implementation of the platform layer. Paths and text are WTF-8 (see
// platform.h), turned into UTF-16 for the ...W functions; error codes are
// GetLastError values.
#include <io.h>
#include <windows.h>
// windows.h names its own ReplaceFile (a macro for ReplaceFileA), which
// would rename platform::ReplaceFile.
#undef ReplaceFile

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform.h"

namespace tarnwick::platform {

std::uint32_t TickCount() { return GetTickCount(); }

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

void WriteText(std::FILE* stream, std::string_view text) {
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
      if (!WriteConsoleW(h, wide.data() + at, want, &written, nullptr) || written == 0) break;
      at += written;
    }
    return;
  }
  // Redirected: the ANSI code page, byte for byte what the old program wrote
  // for the names it could handle.
  const std::string bytes = LegacyBytes(text);
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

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
wchar_t* g_temporary = nullptr;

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
  // The lock is never released: the main thread must not go on to rename a
  // file that is gone, and the process ends once this handler returns.
  AcquireSRWLockExclusive(&g_lock);
  if (g_temporary) DeleteFileW(g_temporary);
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

}  // namespace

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

int CreateTemporary(const char* path, FileHandle* out) {
  // The new file takes the security its directory gives new files (see
  // CopyAttributes).
  const std::wstring wide = SystemPath(path);
  wchar_t* tracked = _wcsdup(wide.c_str());
  if (!tracked) return ERROR_NOT_ENOUGH_MEMORY;
  Guard guard;
  const HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const int err = LastError();
    std::free(tracked);
    return err;
  }
  TrackLocked(tracked);
  *out = Handle(h);
  return 0;
}

void ForgetTemporary() {
  Guard guard;
  TrackLocked(nullptr);
}

int RemoveTemporary(const char* path) {
  const std::wstring wide = SystemPath(path);
  Guard guard;
  const int err = DeleteFileW(wide.c_str()) ? 0 : LastError();
  TrackLocked(nullptr);
  return err;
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
  info->links = by_handle.nNumberOfLinks;
  return 0;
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

int CopyAttributes(FileHandle, const FileInfo&) {
  // Permission bits, owner and group have no Windows counterpart. The
  // replaced file keeps the security its directory gives new files, not
  // access rules set on the target itself; a read-only target is refused by
  // ReplaceFile.
  return 0;
}

int FlushToDisk(FileHandle file) { return FlushFileBuffers(Win(file)) ? 0 : LastError(); }

int CloseFile(FileHandle file) { return CloseHandle(Win(file)) ? 0 : LastError(); }

int ReplaceFile(const char* from, const char* target, bool* target_changed) {
  *target_changed = false;
  const std::wstring wide_from = SystemPath(from), wide_target = SystemPath(target);
  // Windows refuses to replace a read-only file (Wine would replace it):
  // refuse it alike everywhere, before anything moves.
  const DWORD attributes = GetFileAttributesW(wide_target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) return ERROR_ACCESS_DENIED;
  {
    // A rename first: from and target normally share a directory. Under the
    // lock, an interrupt either removes from before the rename or finds it
    // renamed and no longer tracked.
    Guard guard;
    if (MoveFileExW(wide_from.c_str(), wide_target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      TrackLocked(nullptr);
      return 0;
    }
    const int err = LastError();
    if (err != ERROR_NOT_SAME_DEVICE) return err;
    // The copy overwrites the target in place; from stays the only whole copy
    // until it is done, so an interrupt must not remove it.
    TrackLocked(nullptr);
  }
  if (MoveFileExW(wide_from.c_str(), wide_target.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  const int err = LastError();
  // A copy that failed part way may have changed the target.
  *target_changed = GetFileAttributesW(wide_from.c_str()) != INVALID_FILE_ATTRIBUTES;
  return err;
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

void InstallInterruptCleanup() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

}  // namespace tarnwick::platform
