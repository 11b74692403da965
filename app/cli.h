// The command line of the tarnwick program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "password.h"

namespace tarnwick::app {

enum : int { ModeEncrypt = 1, ModeDecrypt = 2 };

// What the command line asks for: the usage text, the version, or a run of
// mode on file with password. The password is settled later for the sources
// that are read (the environment, a file, the terminal).
struct Command {
  bool usage = false;
  // Why the usage text is shown when it was not asked for ("no file name
  // given"); empty for "--help" and for a command line with no arguments.
  std::string mistake;
  bool version = false;
  // "-c": the result goes to standard output and the file is left alone.
  bool to_stdout = false;
  int mode = ModeEncrypt;
  std::string password;
  std::string file;
  PasswordSource source = PasswordSource::kMadeUp;
  std::string password_file;            // for PasswordSource::kFile
  std::vector<int> secret_arguments;    // indices of the arguments that hold a password
  // "--password-charset NAME": the character set the key is derived in;
  // empty for the password's bytes as given (see charset.h).
  std::string password_charset;
  // One line for each argument the scan passed over, in order, without the
  // "tarnwick: " prefix.
  std::vector<std::string> warnings;
};

// The 20-draw password made up from a 32-bit seed, cut at its first zero draw
// (so it may be empty). Its bytes are the draws 1..93 themselves.
std::string GenerateDefaultPassword(std::uint32_t seed);

// Scans argv[1..argc-1]. "--help" or "--version" anywhere (but as the value of
// an option that takes one, or after "--") ends the scan and asks for the
// usage text or the version. A "-p", "--password-file" or
// "--password-charset" with nothing after it, or no file name, asks for the
// usage text with a mistake to report. Every argument after "--" is a file
// name. Of "-p", "--password-file" and "--ask-password" the last one decides
// the password's source; with none, the password is default_password.
Command ScanArguments(int argc, const char* const* argv, const std::string& default_password);

// The four usage lines; 0, or the reason they could not be written.
int PrintUsage(std::FILE* out);

// "encrypting file:'data.bin' with password:kd47mv" and a line feed, as raw
// bytes; "(hidden)" stands for a password read from the environment, a file
// or the terminal.
std::string SummaryLine(const Command& command);

// "tarnwick 0.1.0", a line feed, then "chunk kernel: avx2" (the one in use)
// and a line feed.
std::string VersionLine();

// The environment variable that names the chunk kernel for a run.
inline constexpr char kKernelVariable[] = "TARNWICK_KERNEL";

// Makes the run use the chunk kernel called name (the value of
// kKernelVariable; null or empty leaves the fastest the processor can run).
// Returns what is wrong with the name, naming the variable and the choices,
// or an empty string when the kernel is in use.
std::string ChooseKernel(const char* name);

// The whole program; returns its exit status: 0 done (or help, or version),
// 1 the file was not transformed, 2 a mistake on the command line. The values
// of "-p" are blanked in argv as soon as they are scanned. On Windows the
// arguments are WTF-8, made from the wide command line (see platform.h).
int Run(int argc, char** argv);

}  // namespace tarnwick::app
