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

int SettlePassword(PasswordSource* source, const std::string& password_file, bool decrypting,
                   const std::string& purpose, std::string* password, std::string* reason) {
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
      return 0;
    case PasswordSource::kEnvironment:
      // As an empty password file: set but empty is a mistake, not the
      // empty password.
      if (password->empty()) {
        *reason = std::string(kPasswordVariable) + " is empty";
        return 1;
      }
      return 0;
    case PasswordSource::kFile:
      return ReadFirstLine(password_file, password, reason) ? 0 : 1;
    case PasswordSource::kTerminal:
      return AskOnTerminal(!decrypting, purpose, password, reason) ? 0 : 1;
  }
  return 0;
}

std::string HexEscape(unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  return {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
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
