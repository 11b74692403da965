// Windows standard streams: text out to a console or a redirection, raw
// output, opening a file to read through, and the files and devices the
// streams are open on.
#include <io.h>

#include <cstdio>
#include <string>

#include "win32.h"

namespace tarnwick::platform {

using win32::Handle;
using win32::LastError;
using win32::SystemPath;
using win32::kShareAll;

int win32::WriteConsoleText(HANDLE console, std::string_view text) {
  std::wstring wide;
  for (wchar_t ch : WideText(text)) {
    if (ch == L'\n') wide += L'\r';
    wide += ch;
  }
  for (std::size_t at = 0; at < wide.size();) {
    DWORD written = 0;
    const DWORD want = static_cast<DWORD>(wide.size() - at < 8192 ? wide.size() - at : 8192);
    if (!WriteConsoleW(console, wide.data() + at, want, &written, nullptr)) {
      const DWORD err = GetLastError();
      return err ? static_cast<int>(err) : static_cast<int>(ERROR_WRITE_FAULT);
    }
    if (written == 0) return ERROR_WRITE_FAULT;
    at += written;
  }
  return 0;
}

int WriteText(std::FILE* stream, std::string_view text) {
  std::fflush(stream);
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode)) {
    return win32::WriteConsoleText(h, text);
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

int OpenStream(const char* path, FileHandle* out) {
  const HANDLE h = CreateFileW(SystemPath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  *out = Handle(h);
  return 0;
}

int OpenStream(const char* path, Links links, FileHandle* out) {
  return links == Links::kFollow ? OpenStream(path, out) : ERROR_NOT_SUPPORTED;
}

FileHandle StandardOutput() { return Handle(GetStdHandle(STD_OUTPUT_HANDLE)); }

// No handle, or a character device that is no console: the NUL device (a
// serial port or printer as standard output is left out of account).
bool GoesNowhere(int stream) {
  const HANDLE handle = win32::StandardHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return true;
  DWORD mode = 0;
  return GetFileType(handle) == FILE_TYPE_CHAR && !GetConsoleMode(handle, &mode);
}

bool IsStandardStreamFile(int stream, const char* path) {
  const HANDLE open_on = win32::StandardHandle(stream);
  if (open_on == nullptr || open_on == INVALID_HANDLE_VALUE || GetFileType(open_on) != FILE_TYPE_DISK) return false;
  const HANDLE named =
      CreateFileW(SystemPath(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  const bool same = SameRegularFile(Handle(open_on), Handle(named));
  CloseHandle(named);
  return same;
}

void OccupyClosedStandardStreams() {}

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

}  // namespace tarnwick::platform
