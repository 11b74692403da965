#include "password.h"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "charset.h"
#include "platform.h"

#ifdef _WIN32
#include <stdlib.h>  // _wgetenv
#endif

namespace tarnwick::app {

namespace {

// Whether line, read so far, is text in UTF-16 (a byte order mark leads it):
// then its first line ends with the two-byte line feed of that order.
bool IsUtf16(const std::string& line) {
  return line.size() >= 2 && ((line[0] == '\xff' && line[1] == '\xfe') || (line[0] == '\xfe' && line[1] == '\xff'));
}

bool LineEnded(const std::string& line) {
  if (!IsUtf16(line)) return line.back() == '\n';
  const std::size_t n = line.size();
  if (n % 2 != 0 || n < 4) return false;
  return line[0] == '\xff' ? line[n - 2] == '\n' && line[n - 1] == '\0' : line[n - 2] == '\0' && line[n - 1] == '\n';
}

// A password file's first line, its line feed included, as text: a UTF-8 or
// UTF-16 byte order mark, which an editor may put there unseen, says how it
// is encoded and goes. Without one the bytes are the password's; on Windows
// text that is valid UTF-8 is UTF-8, anything else bytes in the ANSI code page.
std::string FileText(const std::string& line) {
  if (IsUtf16(line)) {
    const bool little = line[0] == '\xff';
    std::wstring wide;
    for (std::size_t i = 2; i + 1 < line.size(); i += 2) {
      const auto a = static_cast<unsigned char>(line[i]), b = static_cast<unsigned char>(line[i + 1]);
      wide.push_back(static_cast<wchar_t>(little ? a | b << 8 : a << 8 | b));
    }
    return platform::NarrowText(wide);
  }
  const std::string_view text = std::string_view(line).substr(line.rfind("\xef\xbb\xbf", 0) == 0 ? 3 : 0);
#ifdef _WIN32
  return platform::NarrowText(platform::WideText(text));
#else
  return std::string(text);
#endif
}

// The first line of path, without its "\n" or "\r\n". An empty one, or none,
// is no password: an empty file or a command that printed nothing must not
// encrypt under the empty password. A zero byte would cut the password short.
bool ReadFirstLine(const std::string& path, std::string* line, std::string* reason) {
  const std::string name = path == "-" ? std::string("standard input") : path;
  const std::string from = "cannot read the password from " + name;
  platform::FileHandle file = platform::NoFile;
  // A FIFO waits for its writer, as --password-file <(command) needs.
  const int open_err =
      path == "-" ? platform::DuplicateStandardInput(&file) : platform::OpenStream(path.c_str(), &file);
  if (int err = open_err) {
    *reason = from + ": " + platform::ErrorText(err);
    return false;
  }
  // One byte at a time, so that standard input is not read past the line.
  std::string raw;
  bool ended = false;
  int err = 0;
  // A line in UTF-16 takes two bytes a character, and its mark two more.
  while (!ended && raw.size() <= (IsUtf16(raw) ? 2 * kMaxPasswordLine + 2 : kMaxPasswordLine)) {
    char ch = 0;
    std::size_t got = 0;
    err = platform::ReadFull(file, &ch, 1, &got);
    if (err || got == 0) break;
    raw.push_back(ch);
    ended = LineEnded(raw);
  }
  platform::CloseFile(file);
  if (err) {
    *reason = from + ": " + platform::ErrorText(err);
    return false;
  }
  *line = FileText(raw);
  if (ended) line->pop_back();
  if (line->size() > kMaxPasswordLine) {
    *reason = from + ": its first line is longer than " + std::to_string(kMaxPasswordLine) + " bytes";
    return false;
  }
  if (ended && !line->empty() && line->back() == '\r') line->pop_back();
  if (line->empty()) {
    *reason = "no password in " + name;
    return false;
  }
  if (line->find('\0') != std::string::npos) {
    *reason = "the password in " + name + " holds a zero byte";
    return false;
  }
  return true;
}

bool AskOnTerminal(bool twice, const std::string& purpose, std::string* password, std::string* reason) {
  std::vector<std::string> prompts{"Password to " + purpose + ": "};
  if (twice) prompts.push_back("Password again: ");
  std::vector<std::string> answers;
  if (int err = platform::ReadFromTerminal(prompts, &answers)) {
    *reason = "--ask-password needs a terminal: " + platform::ErrorText(err);
    return false;
  }
  if (answers.size() < prompts.size() || answers[0].empty()) {
    *reason = "no password typed";
    return false;
  }
  if (twice && answers[0] != answers[1]) {
    *reason = "the two passwords typed differ";
    return false;
  }
  *password = answers[0];
  return true;
}

}  // namespace

bool IsHidden(PasswordSource source) {
  return source == PasswordSource::kEnvironment || source == PasswordSource::kFile ||
         source == PasswordSource::kTerminal;
}

Settled SettlePassword(PasswordSource* source, const std::string& password_file, bool decrypting,
                       const std::string& purpose, std::string* password, std::string* reason) {
  if (*source == PasswordSource::kMadeUp) {
#ifdef _WIN32
    // As characters: the narrow environment holds the ANSI code page's
    // look-alikes of characters it lacks.
    if (const wchar_t* value = _wgetenv(platform::WideText(kPasswordVariable).c_str())) {
      *source = PasswordSource::kEnvironment;
      *password = platform::NarrowText(value);
    }
#else
    if (const char* value = std::getenv(kPasswordVariable)) {
      *source = PasswordSource::kEnvironment;
      *password = value;
    }
#endif
  }
  switch (*source) {
    case PasswordSource::kMadeUp:
      // A made-up password never decrypts anything.
      if (decrypting) {
        *reason = "decrypting needs the password (-p PASSWORD)";
        return Settled::kMissing;
      }
      return Settled::kSettled;
    case PasswordSource::kOption:
      return Settled::kSettled;
    case PasswordSource::kEnvironment:
      // As an empty password file: set but empty is a mistake, not the
      // empty password.
      if (password->empty()) {
        *reason = std::string(kPasswordVariable) + " is empty";
        return Settled::kNotRead;
      }
      return Settled::kSettled;
    case PasswordSource::kFile:
      return ReadFirstLine(password_file, password, reason) ? Settled::kSettled : Settled::kNotRead;
    case PasswordSource::kTerminal:
      return AskOnTerminal(!decrypting, purpose, password, reason) ? Settled::kSettled : Settled::kNotRead;
  }
  return Settled::kSettled;
}

namespace {

// The bytes of password in the legacy encoding; *note as DeriveKey says.
std::string LegacyKeyBytes(const std::string& password, PasswordSource source, std::string* note) {
  std::string keyed;
  unsigned code_page = 0;
  if (!platform::LegacyHoldsAll(password, &keyed, &code_page)) {
    // Files made by the old tool need those bytes; but a password keyed as
    // '?' is opened by others of the same length, which must be said.
    const std::string as =
        IsHidden(source) ? "with a '?' or a look-alike letter for each of them" : "as '" + keyed + "'";
    *note = "the password has characters that code page " + std::to_string(code_page) + " cannot hold; it is keyed " +
            as + ", as the old tool did, so any password that maps to the same bytes opens this file";
  }
  return platform::LegacyBytes(password);
}

}  // namespace

std::string DeriveKey(const std::string& password, PasswordSource source, const std::string& charset, KeyTable* key,
                      std::string* note) {
  note->clear();
  std::string bytes;
  if (charset.empty()) {
    bytes = LegacyKeyBytes(password, source, note);
  } else {
    std::string reason;
    switch (ConvertPassword(password, charset, &bytes)) {
      case CharsetResult::Converted:
        break;
      case CharsetResult::UnknownCharset:
        reason = "unknown character set";
        break;
      case CharsetResult::Unconvertible:
        reason = "the password has a character that " + charset + " cannot hold";
        break;
      case CharsetResult::NotLocaleText:
        reason = "the password is not text in the locale's character set (set LC_ALL or LANG)";
        break;
    }
    if (!reason.empty()) return "--password-charset " + charset + ": " + reason;
  }
  DeriveKeyTable(bytes, *key);
  return {};
}

std::string HexEscape(unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  return {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
}

namespace {

// The length of the valid UTF-8 sequence at the start of text, 0 when there
// is none: the second byte's range depends on the first (no overlong forms,
// surrogates or code points past U+10FFFF).
std::size_t Utf8Length(std::string_view text) {
  auto at = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  }
  if (length == 0 || text.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xbf) return 0;
  }
  return length;
}

}  // namespace

std::string EscapeForTerminal(std::string_view text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      shown += byte < 0x20 || byte == 0x7f ? HexEscape(byte) : std::string(1, text[i]);
      ++i;
      continue;
    }
    const std::size_t length = Utf8Length(text.substr(i));
    const bool c1 = length == 2 && byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
    if (length == 0 || c1) {
      const std::size_t n = c1 ? 2 : 1;
      for (std::size_t k = 0; k < n; ++k) shown += HexEscape(static_cast<unsigned char>(text[i + k]));
      i += n;
    } else {
      shown.append(text.substr(i, length));
      i += length;
    }
  }
  return shown;
}

int MakeUpPassword(const std::function<int(unsigned char*, std::size_t)>& random, std::string* password) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kLetters = sizeof kAlphabet - 1;     // 62
  constexpr unsigned kUsable = 256 / kLetters * kLetters;  // 248: each letter four times
  password->clear();
  unsigned char bytes[32];
  while (password->size() < kMadeUpLength) {
    if (int err = random(bytes, sizeof bytes)) return err;
    for (const unsigned char byte : bytes) {
      if (byte < kUsable && password->size() < kMadeUpLength) password->push_back(kAlphabet[byte % kLetters]);
    }
  }
  return 0;
}

}  // namespace tarnwick::app
