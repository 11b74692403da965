// Where the password comes from: the command line, the environment, a file,
// the terminal, or made up when there is none.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "tarnwick_format.h"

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

// How settling the password went.
enum class Settled {
  kSettled,
  kNotRead,  // its source gave none: an empty variable, a file that cannot be read, nothing typed
  kMissing,  // decrypting with no password at all: a mistake on the command line
};

// Settles the password before anything is touched. With *source kMadeUp the
// environment variable is looked at first; a file or the terminal is read
// (asked twice unless decrypting, the prompt naming `purpose`, as "decrypt
// report.pdf"). Anything but kSettled comes with *reason saying why.
Settled SettlePassword(PasswordSource* source, const std::string& password_file, bool decrypting,
                       const std::string& purpose, std::string* password, std::string* reason);

// The key table for the settled password, from its bytes as the file's
// maker had them, whatever the source: in the character set named charset
// (see charset.h), or with none named, as a program reading its command line
// in the system's legacy encoding saw them (the ANSI code page on Windows,
// where every source gives text). Returns an empty string with key->table
// filled, else the mistake ("--password-charset NAME: unknown character
// set"). *note gets what must be said of a password keyed with stand-ins for
// characters the legacy encoding lacks (showing how it was keyed unless
// source hides it), and is empty otherwise.
std::string DeriveKey(const std::string& password, PasswordSource source, const std::string& charset, KeyTable* key,
                      std::string* note);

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

// text with every byte that could drive a terminal shown as \xNN: C0
// controls and DEL, the C1 controls U+0080..U+009F (both bytes of their
// UTF-8 form), and every byte that is not part of valid UTF-8 (a lone 0x9b
// is CSI to a terminal that takes 8-bit controls). Other UTF-8 stays.
std::string EscapeForTerminal(std::string_view text);

}  // namespace tarnwick::app
