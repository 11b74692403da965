// What the Windows implementation files of the platform layer share.
#pragma once

#include <windows.h>
// windows.h names its own ReplaceFile (a macro for ReplaceFileA), which
// would rename platform::ReplaceFile.
#undef ReplaceFile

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

}  // namespace tarnwick::platform::win32
