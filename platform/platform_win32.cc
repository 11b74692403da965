// Windows implementation of the platform layer: text in and out, the
// console's standard streams, the random seed and the process's command line.
// Files are in files_win32.cc, password prompts in terminal_win32.cc, UTF-16
// to WTF-8 in text.cc. Text is WTF-8 (see platform.h), turned into UTF-16 for
// the ...W functions; error codes are GetLastError values.
#include <io.h>

#include "win32.h"
// After windows.h, which it needs.
#include <bcrypt.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace tarnwick::platform {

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

}  // namespace

std::wstring win32::FromCodePage(UINT code_page, std::string_view bytes) {
  std::wstring wide;
  if (bytes.empty()) return wide;
  const int n = MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return wide;
  wide.resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  return wide;
}

std::wstring WideText(std::string_view text) {
  std::wstring wide;
  if (DecodeWtf8(text, &wide)) return wide;
  // Not WTF-8: bytes in the ANSI code page, as callers before wide names gave.
  return win32::FromCodePage(CP_ACP, text);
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

bool LegacyHoldsAll(std::string_view text, std::string* keyed, unsigned* code_page) {
  const UINT page = GetACP();
  // UTF-8 as the ANSI code page holds every character.
  if (page == CP_UTF8) return true;
  const std::wstring wide = WideText(text);
  if (wide.empty()) return true;
  // Without best fit, a character the code page lacks becomes the default
  // character, and the call says so.
  BOOL used_default = FALSE;
  const int n = WideCharToMultiByte(page, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, &used_default);
  if (n > 0 && !used_default) return true;
  *keyed = NarrowText(win32::FromCodePage(page, LegacyBytes(text)));
  *code_page = page;
  return false;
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

// Password input and secrecy.

int RandomBytes(void* buffer, std::size_t n) {
  auto* bytes = static_cast<PUCHAR>(buffer);
  while (n > 0) {  // BCryptGenRandom takes a 32-bit length
    const ULONG part = n > 0x40000000 ? 0x40000000 : static_cast<ULONG>(n);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return static_cast<int>(ERROR_GEN_FAILURE);
    }
    bytes += part;
    n -= part;
  }
  return 0;
}

// No handle, or a character device that is no console: the NUL device (a
// serial port or printer as standard output is left out of account).
bool GoesNowhere(int stream) {
  const HANDLE handle = win32::StandardHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return true;
  DWORD mode = 0;
  return GetFileType(handle) == FILE_TYPE_CHAR && !GetConsoleMode(handle, &mode);
}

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

}  // namespace tarnwick::platform
