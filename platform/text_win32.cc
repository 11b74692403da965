// Windows text: WTF-8 (see platform.h) turned into UTF-16 for the ...W
// functions, and the ANSI code page that a program reading its command line
// as bytes sees. UTF-16 to WTF-8 is in text.cc.
#include <cstdint>
#include <string>
#include <string_view>

#include "win32.h"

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

}  // namespace tarnwick::platform
