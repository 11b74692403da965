// The command line of the tarnwick program.
#pragma once

#include <string>
#include <vector>

#include "password.h"

namespace tarnwick::app {

enum : int { ModeEncrypt = 1, ModeDecrypt = 2 };

// What the command line asks for: the usage text, the help, the version, or
// a run of mode on file with password. The password is settled later, for
// the sources that are read (the environment, a file, the terminal) and for
// a made-up one.
struct Command {
  bool usage = false;
  // Why the usage text is shown when it was not asked for ("no file name
  // given"); empty for "--help" and for a command line with no arguments.
  std::string mistake;
  bool help = false;  // "-h": the full help
  bool version = false;
  // "-c": the result goes to standard output and the file is left alone.
  bool to_stdout = false;
  // "-t": the password is checked on the file's start; nothing is written.
  bool test = false;
  // "-f": no check of the content before the file is changed.
  bool force = false;
  // "--no-follow": no symbolic link anywhere on the file's path.
  bool no_follow = false;
  int mode = ModeEncrypt;
  std::string password;
  std::string file;
  // The file name "-" (before any "--"): standard input, with -c or -t.
  bool standard_input = false;
  PasswordSource source = PasswordSource::kMadeUp;
  std::string password_file;            // for PasswordSource::kFile
  std::vector<int> secret_arguments;    // indices of the arguments that hold a password
  // "--password-charset NAME": the character set the key is derived in;
  // empty for the password's bytes as given (see charset.h).
  std::string password_charset;
};

// Scans argv[1..argc-1]. "--help", "-h" or "--version" anywhere (but as the
// value of an option that takes one, or after "--") asks for the usage text,
// the help or the version, whatever else the line holds; the first of them
// wins. Otherwise a mistake asks for the usage text with the mistake to
// report: an option that is none of ours, a "-p", "--password-file" or
// "--password-charset" with nothing after it, no file name or more than one,
// or "-" to be changed in place. Every argument after "--" is a file name.
// Of "-p", "--password-file" and "--ask-password" the last one decides the
// password's source. Every argument that may hold a password (the value of a
// "-p", a password glued to it) is listed in secret_arguments, whatever else
// the line holds, and named in no mistake.
Command ScanArguments(int argc, const char* const* argv);

// The four usage lines.
std::string UsageText();

// The full help that "-h" shows: every option, the password's sources, the
// exit statuses and examples.
std::string HelpText();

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

// The whole program, the steps of run_steps.h in order; returns its exit status: 0 done (or help, or version,
// or with "-t" a password that fits or cannot be judged), 1 the file was not
// transformed (with "-t": the password does not fit), 2 a mistake on the
// command line. The values
// of "-p" are blanked in argv as soon as they are scanned. On Windows the
// arguments are WTF-8, made from the wide command line (see platform.h).
int Run(int argc, char** argv);

}  // namespace tarnwick::app
