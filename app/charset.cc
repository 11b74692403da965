#include "charset.h"

#include <utility>

#ifdef _WIN32
#include <windows.h>

#include <cctype>
#include <cstdlib>

#include "platform.h"
#else
#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#endif

namespace tarnwick::app {

#ifdef _WIN32

namespace {

// The code page a name stands for, or 0.
UINT CodePage(const std::string& charset) {
  std::string name;
  for (char ch : charset) name += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (name == "UTF-8" || name == "UTF8") return CP_UTF8;
  std::string digits;
  for (const char* prefix : {"CP", "WINDOWS-"}) {
    if (name.rfind(prefix, 0) == 0) digits = name.substr(std::string(prefix).size());
  }
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  const auto page = static_cast<UINT>(std::strtoul(digits.c_str(), nullptr, 10));
  return page != 0 && IsValidCodePage(page) ? page : 0;
}

}  // namespace

CharsetResult ConvertPassword(std::string_view password, const std::string& charset, std::string* bytes) {
  bytes->clear();
  const UINT page = CodePage(charset);
  if (page == 0) return CharsetResult::UnknownCharset;
  const std::wstring wide = platform::WideText(password);
  if (wide.empty()) return CharsetResult::Converted;
  // No best fit and no default character: a character the code page lacks is
  // an error, never a look-alike or a question mark.
  const bool utf8 = page == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL used_default = FALSE;
  BOOL* used = utf8 ? nullptr : &used_default;
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(page, flags, wide.data(), size, nullptr, 0, nullptr, used);
  if (n <= 0) {
    // Some code pages (the ISO 2022 ones, for one) take no flags at all.
    return GetLastError() == ERROR_INVALID_FLAGS ? CharsetResult::UnknownCharset : CharsetResult::Unconvertible;
  }
  if (used_default) return CharsetResult::Unconvertible;
  bytes->resize(static_cast<std::size_t>(n));
  WideCharToMultiByte(page, flags, wide.data(), size, bytes->data(), n, nullptr, used);
  return CharsetResult::Converted;
}

#else

namespace {

// The character set of the user's locale (LC_ALL, LC_CTYPE or LANG), as
// iconv names it. The program's own locale is left as it was.
std::string LocaleCharset() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = current ? current : "C";
  std::string codeset = "ANSI_X3.4-1968";  // what the C locale uses
  if (std::setlocale(LC_CTYPE, "")) codeset = nl_langinfo(CODESET);
  std::setlocale(LC_CTYPE, saved.c_str());
  return codeset;
}

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Runs text through a conversion into *out; false when some character in it
// cannot be converted (or is not text in the source character set).
bool Convert(const Converter& converter, std::string_view text, std::string* out) {
  std::string input(text);
  char* in = input.data();
  std::size_t in_left = input.size();
  // Four output bytes per input byte hold any conversion; the buffer grows
  // should one need more.
  std::string result(input.size() * 4 + 16, '\0');
  std::size_t used = 0;
  bool flushing = false;
  for (;;) {
    char* dst = result.data() + used;
    std::size_t out_left = result.size() - used;
    // Converting the input, then (with null input) the shift back to the
    // initial state that stateful encodings such as ISO-2022-JP need.
    const std::size_t r = flushing ? iconv(converter.get(), nullptr, nullptr, &dst, &out_left)
                                   : iconv(converter.get(), &in, &in_left, &dst, &out_left);
    used = static_cast<std::size_t>(dst - result.data());
    if (r == static_cast<std::size_t>(-1)) {
      if (errno != E2BIG) return false;  // EILSEQ or EINVAL
      result.resize(result.size() * 2);
      continue;
    }
    // glibc counts characters it replaced instead of failing: none may be.
    if (r > 0) return false;
    if (flushing) break;
    flushing = true;
  }
  result.resize(used);
  *out = std::move(result);
  return true;
}

}  // namespace

CharsetResult ConvertPassword(std::string_view password, const std::string& charset, std::string* bytes) {
  bytes->clear();
  if (charset.empty() || charset.find('/') != std::string::npos) return CharsetResult::UnknownCharset;
  const Converter to_charset(charset.c_str(), "UTF-8");
  if (!to_charset.ok()) return CharsetResult::UnknownCharset;
  // Through UTF-8, so that bytes the locale cannot read are told apart from
  // characters the target cannot hold.
  const Converter from_locale("UTF-8", LocaleCharset().c_str());
  std::string text;
  if (!from_locale.ok() || !Convert(from_locale, password, &text)) return CharsetResult::NotLocaleText;
  return Convert(to_charset, text, bytes) ? CharsetResult::Converted : CharsetResult::Unconvertible;
}

#endif

}  // namespace tarnwick::app
