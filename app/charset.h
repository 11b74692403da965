// Passwords in the character set a file was encrypted under.
//
// The key table comes from the password's bytes, so a non-ASCII password
// typed in one character set (UTF-8 in a Linux terminal, say) gives another
// key than the same password typed where the file was made (the Windows
// program read its command line in the ANSI code page, e.g. CP1252).
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::app {

enum class CharsetResult {
  Converted,
  UnknownCharset,
  Unconvertible,  // the password has a character that the character set cannot hold
  NotLocaleText,  // the password's bytes are not text in the locale's character set (POSIX)
};

// Converts password from the text of this system's command line (the
// locale's character set on POSIX; WTF-8 from the wide command line on
// Windows) to the character set named charset, into *bytes.
//
// POSIX: any name iconv knows (CP1252, CP1251, CP932, CP936, UTF-8, ...).
// Windows: "CPnnnn" or "WINDOWS-nnnn" for the code page nnnn, and "UTF-8".
// Names are matched without regard to case. A name with "//" options
// (//TRANSLIT, //IGNORE) is unknown: they would change the bytes silently.
CharsetResult ConvertPassword(std::string_view password, const std::string& charset, std::string* bytes);

}  // namespace tarnwick::app
