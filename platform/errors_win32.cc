// Windows error codes (GetLastError values): their text, and what kind of
// failure each says.
#include <string>

#include "win32.h"

namespace tarnwick::platform {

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

bool IsNotFound(int code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// No exchange of names on Windows: ReplaceWithTemporary never tells it.
bool IsReplaced(int) { return false; }

bool IsBusy(int code) { return code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING; }

bool IsInUse(int code) { return code == ERROR_SHARING_VIOLATION; }

bool IsAlreadyExists(int code) { return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS; }

bool IsNameTooLong(int code) { return code == ERROR_FILENAME_EXCED_RANGE || code == ERROR_INVALID_NAME; }

// Links refused: not yet on Windows, whose links are reparse points.
bool IsLinkOnPath(int) { return false; }

}  // namespace tarnwick::platform
