#include "password.h"

#include <cstdlib>
#include <vector>

#include "platform.h"

namespace tarnwick::app {

namespace {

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
  line->clear();
  bool ended = false;
  int err = 0;
  while (!ended && line->size() <= kMaxPasswordLine) {
    char ch = 0;
    std::size_t got = 0;
    err = platform::ReadFull(file, &ch, 1, &got);
    if (err || got == 0) break;
    if (ch == '\n') {
      ended = true;
    } else {
      line->push_back(ch);
    }
  }
  platform::CloseFile(file);
  if (err) {
    *reason = from + ": " + platform::ErrorText(err);
    return false;
  }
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

bool AskOnTerminal(bool twice, std::string* password, std::string* reason) {
  std::vector<std::string> prompts{"Password: "};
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

int SettlePassword(PasswordSource* source, const std::string& password_file, bool decrypting,
                   std::string* password, std::string* reason) {
  if (*source == PasswordSource::kMadeUp) {
    if (const char* value = std::getenv(kPasswordVariable)) {
      *source = PasswordSource::kEnvironment;
      *password = value;
    }
  }
  switch (*source) {
    case PasswordSource::kMadeUp:
      // A made-up password never decrypts anything.
      if (decrypting) {
        *reason = "decrypting needs the password (-p PASSWORD)";
        return 2;
      }
      return 0;
    case PasswordSource::kOption:
    case PasswordSource::kEnvironment:
      return 0;
    case PasswordSource::kFile:
      return ReadFirstLine(password_file, password, reason) ? 0 : 1;
    case PasswordSource::kTerminal:
      return AskOnTerminal(!decrypting, password, reason) ? 0 : 1;
  }
  return 0;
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

std::string ShellWord(const std::string& bytes) {
  std::string word = "$'";
  for (const char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '\\' || ch == '\'') {
      word += '\\';
      word += ch;
    } else if (byte < 0x20 || byte >= 0x7f) {
      word += HexEscape(byte);
    } else {
      word += ch;
    }
  }
  word += '\'';
  return word;
}

}  // namespace tarnwick::app
