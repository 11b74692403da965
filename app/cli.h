// The command line of the tarnwick program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "password.h"

namespace tarnwick::app {

enum : int { ModeEncrypt = 1, ModeDecrypt = 2 };

// What the command line asks for: the usage text, or a run of mode on file
// with password. The password is settled later for the sources that are
// read (the environment, a file, the terminal).
struct Command {
  bool usage = false;
  int mode = ModeEncrypt;
  std::string password;
  std::string file;
  PasswordSource source = PasswordSource::kMadeUp;
  std::string password_file;            // for PasswordSource::kFile
  std::vector<int> secret_arguments;    // indices of the arguments that hold a password
  // "--password-charset NAME": the character set the key is derived in;
  // empty for the password's bytes as given (see charset.h).
  std::string password_charset;
};

// The 20-draw password made up from a 32-bit seed, cut at its first zero draw
// (so it may be empty). Its bytes are the draws 1..93 themselves.
std::string GenerateDefaultPassword(std::uint32_t seed);

// Scans argv[1..argc-1]. "--help" anywhere (but as the value of "-p"), a "-p"
// or "--password-file" or "--password-charset" with nothing after it, or no
// file name asks for the usage text. Of "-p", "--password-file" and
// "--ask-password" the last one decides the password's source; with none,
// the password is default_password.
Command ScanArguments(int argc, const char* const* argv, const std::string& default_password);

// The four usage lines.
void PrintUsage(std::FILE* out);

// "encrypting file:'data.bin' with password:kd47mv" and a line feed, as raw
// bytes; "(hidden)" stands for a password read from the environment, a file
// or the terminal.
std::string SummaryLine(const Command& command);

// The whole program; returns its exit status. The values of "-p" are blanked
// in argv as soon as they are scanned. On Windows the arguments are WTF-8,
// made from the wide command line (see platform.h).
int Run(int argc, char** argv);

}  // namespace tarnwick::app
