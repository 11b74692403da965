// Helpers shared by the tests: hex, files, a scratch directory and running the
// built program. test_util.cc holds what every system shares; the scratch
// directory, running the program and the system's error codes come from
// test_util_posix.cc or test_util_win32.cc.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "format_util.h"
#include "tarnwick.h"

namespace tarnwick::test {

// Paths are byte strings as the platform layer takes them (on Windows: UTF-8,
// and any length).
std::filesystem::path FilePath(const std::string& path);
Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);
bool Exists(const std::string& path);
void MakeDirectory(const std::string& path);
// The system's error codes for the failures the tests provoke everywhere.
extern const int kNoSuchFile;
extern const int kAlreadyExists;
extern const int kNameTooLong;

// How the program ends a line on its standard output and standard error: a
// line feed, or CR LF on Windows (text mode).
extern const char kConsoleNewline[];
// text ("\n"-terminated lines) as the program prints it on this system.
std::string ConsoleText(const std::string& text);
// The inverse: what the program printed, with its line ends back to "\n".
std::string FromConsole(const std::string& printed);

// Creates (or empties) the file at path and opens it for writing, as an
// output for EncryptToOutput; the caller closes it with platform::CloseFile.
std::intptr_t CreateOutput(const std::string& path);

// A fresh directory, removed with its content afterwards.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Names in the directory, sorted.
  std::vector<std::string> List() const;
  // The longest file name this directory can hold: one byte more is past the
  // system's limit for a name (POSIX) or for a whole path (Windows).
  std::string LongestName() const;

 private:
  std::string path_;
};

struct RunResult {
  int exit_code = -1;  // -1 when a signal ended it
  int signal = 0;
  std::string out;
  std::string err;
};

// Where the program's standard error goes: a pipe, or (POSIX only) a
// pseudo-terminal in raw mode, without line-feed translation, so that
// isatty(2) holds in the program.
enum class Stderr { kPipe, kTerminal };

// Runs the built tarnwick with args in dir. before_exec runs in the child
// before the program starts (POSIX only: Windows has no such moment).
RunResult RunTool(const std::vector<std::string>& args, const std::string& dir = ".",
                  const std::function<void()>& before_exec = {}, Stderr stderr_to = Stderr::kPipe);

// RunTool with TARNWICK_PASSWORD set to env (on Windows as characters), or
// unset when env is null.
RunResult RunWithVariable(const std::vector<std::string>& args, const std::string& dir, const char* env);

// What a terminal shows after the bytes of out: a carriage return goes back to
// the start of the line, a line feed starts a new one, anything else is written
// over what stood there. Trailing blanks are dropped from every line.
std::vector<std::string> Screen(const std::string& out);

// In a child process on POSIX systems: replaces it with the built tarnwick
// run with args.
[[noreturn]] void ExecTool(const std::vector<std::string>& args);

}  // namespace tarnwick::test
