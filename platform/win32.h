// What the Windows implementation files of the platform layer share: handles
// and error codes, text and paths for the ...W functions, and the temporary
// file that an interrupt must remove, with the lock that guards it.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform.h"

namespace tarnwick::platform::win32 {

inline HANDLE Win(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

inline FileHandle Handle(HANDLE h) { return reinterpret_cast<FileHandle>(h); }

// The calling thread's last error, never 0: a failure reported without one
// is still a failure.
inline int LastError() {
  const DWORD err = GetLastError();
  return err ? static_cast<int>(err) : static_cast<int>(ERROR_GEN_FAILURE);
}

// The handle of standard input (0), output (1) or error (2); null or
// INVALID_HANDLE_VALUE when there is none.
inline HANDLE StandardHandle(int stream) {
  return GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : stream == 2 ? STD_ERROR_HANDLE : STD_INPUT_HANDLE);
}

// bytes in code page code_page as UTF-16; empty when they are not text there.
std::wstring FromCodePage(UINT code_page, std::string_view bytes);

// Writes text (WTF-8) to a console as characters, every "\n" as CR LF, so
// that every character shows whatever the code pages hold. 0, or the error.
int WriteConsoleText(HANDLE console, std::string_view text);

// The path handed to the ...W functions: path in UTF-16, and when its full
// form is too long for the plain Win32 functions, that full form with the
// "\\?\" prefix, which lifts the limit. Shorter paths stay as they were
// given, so that device names such as NUL keep their meaning.
std::wstring SystemPath(const char* path);

// Others may read, write, rename or delete the files while they are open, as
// with the C library's fopen (a run's lock covers no byte of the file; see
// LockFile). Sharing deletion also lets the interrupt handler remove the
// temporary file while it is open.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The temporary file that an interrupt must remove, or null. The console
// control handler runs on a thread of its own, so the path and every step
// that must not interleave with the handler (creating, forgetting, removing
// and renaming the file) are guarded by one lock.
extern SRWLOCK g_lock;
extern wchar_t* g_temporary;

class Guard {
 public:
  Guard() { AcquireSRWLockExclusive(&g_lock); }
  ~Guard() { ReleaseSRWLockExclusive(&g_lock); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
};

}  // namespace tarnwick::platform::win32
