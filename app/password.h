// Where the password comes from: the command line, the environment, a file,
// the terminal, or made up when there is none.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tarnwick::app {

enum class PasswordSource {
  kMadeUp,       // no source at all: a password made up for the run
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
// (asked twice unless decrypting, the prompt naming `purpose`, as "decrypt
// report.pdf"). Returns 0, or the exit status with *reason saying why:
// decrypting with no password at all is a command-line mistake.
int SettlePassword(PasswordSource* source, const std::string& password_file, bool decrypting,
                   const std::string& purpose, std::string* password, std::string* reason);

// The length of a made-up password.
inline constexpr std::size_t kMadeUpLength = 20;

// A made-up password: kMadeUpLength characters drawn uniformly from A-Z a-z
// 0-9, each from one random byte, bytes that would favour some characters
// (248..255) skipped. random(buffer, n) fills buffer with n random bytes and
// returns 0, or an error code, which is returned.
int MakeUpPassword(const std::function<int(unsigned char*, std::size_t)>& random, std::string* password);

// A byte as \xNN (two lower-case hex digits): how every message on
// standard error shows a control byte.
std::string HexEscape(unsigned char byte);

}  // namespace tarnwick::app
