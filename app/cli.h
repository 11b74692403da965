// The command line of the tarnwick program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tarnwick::app {

enum : int { ModeEncrypt = 1, ModeDecrypt = 2 };

// What the command line asks for: the usage text, or a run of mode on file
// with password.
struct Command {
  bool usage = false;
  int mode = ModeEncrypt;
  std::string password;
  std::string file;
  // "--password-charset NAME": the character set the key is derived in;
  // empty for the password's bytes as given (see charset.h).
  std::string password_charset;
};

// The 20-draw password made up from a 32-bit seed, cut at its first zero draw
// (so it may be empty). Its bytes are the draws 1..93 themselves.
std::string GenerateDefaultPassword(std::uint32_t seed);

// Scans argv[1..argc-1]. "--help" anywhere (but as the value of "-p"), a "-p"
// or "--password-charset" with nothing after it, or no file name asks for the
// usage text.
Command ScanArguments(int argc, const char* const* argv, const std::string& default_password);

// The four usage lines.
void PrintUsage(std::FILE* out);

// "encrypting file:'data.bin' with password:kd47mv" and a line feed, as raw bytes.
std::string SummaryLine(const Command& command);

// The whole program; returns its exit status. On Windows the arguments are
// WTF-8, made from the wide command line (see platform.h).
int Run(int argc, const char* const* argv);

}  // namespace tarnwick::app
