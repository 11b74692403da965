// The command line of the tarnwick program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tarnwick::app {

enum : int { ModeEncrypt = 1, ModeDecrypt = 2 };

// What the command line asks for: the usage text, the version, or a run of
// mode on file with password.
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
  // One line for each argument the scan passed over, in order, without the
  // "tarnwick: " prefix.
  std::vector<std::string> warnings;
};

// The 20-draw password made up from a 32-bit seed, cut at its first zero draw
// (so it may be empty). Its bytes are the draws 1..93 themselves.
std::string GenerateDefaultPassword(std::uint32_t seed);

// Scans argv[1..argc-1]. "--help" or "--version" anywhere (but as the value of
// "-p" or after "--") ends the scan and asks for the usage text or the version.
// A "-p" with nothing after it, or no file name, asks for the usage text with
// a mistake to report. Every argument after "--" is a file name.
Command ScanArguments(int argc, const char* const* argv, const std::string& default_password);

// The four usage lines.
void PrintUsage(std::FILE* out);

// "encrypting file:'data.bin' with password:kd47mv" and a line feed, as raw bytes.
std::string SummaryLine(const Command& command);

// "tarnwick 0.1.0" and a line feed.
std::string VersionLine();

// The whole program; returns its exit status: 0 done (or help, or version),
// 1 the file was not transformed, 2 a mistake on the command line.
int Run(int argc, const char* const* argv);

}  // namespace tarnwick::app
