// Where the password comes from: the command line, the environment, a file,
// the terminal, or made up when there is none; and how a made-up one is shown
// so that it can be typed back.
#pragma once

#include <cstddef>
#include <string>

namespace tarnwick::app {

enum class PasswordSource {
  kMadeUp,       // no source at all: the 20-draw password
  kOption,       // -p PASSWORD
  kEnvironment,  // TARNWICK_PASSWORD
  kFile,         // --password-file FILE ("-" for standard input)
  kTerminal,     // --ask-password
};

// The environment variable read when no option names a password.
inline constexpr char kPasswordVariable[] = "TARNWICK_PASSWORD";

// The longest first line taken from a password file.
inline constexpr std::size_t kMaxPasswordLine = 65536;

// Whether the summary line shows (hidden) in place of the password.
bool IsHidden(PasswordSource source);

// Settles the password before anything is touched. With *source kMadeUp the
// environment variable is looked at first; a file or the terminal is read
// (asked twice unless decrypting). Returns 0, or the exit status with *reason
// saying why: decrypting with no password at all is a command-line mistake.
int SettlePassword(PasswordSource* source, const std::string& password_file, bool decrypting,
                   std::string* password, std::string* reason);

// bytes as one word a POSIX shell reads back unchanged: $'...' with control
// and non-ASCII bytes as \xNN, and backslash and quote escaped.
std::string ShellWord(const std::string& bytes);

// A byte as \xNN (two lower-case hex digits): how ShellWord, and every
// message on standard error, show a control byte.
std::string HexEscape(unsigned char byte);

}  // namespace tarnwick::app
