// Windows hardening: random bytes for a made-up password, no core dumps, and
// a password argument hidden from others.
#include "win32.h"
// After windows.h, which it needs.
#include <bcrypt.h>

#include <cstring>
#include <cwchar>
#include <string>

namespace tarnwick::platform {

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
