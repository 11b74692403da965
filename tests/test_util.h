// Helpers shared by the tests: hex, files, a scratch directory and running the
// built program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarnwick::test {

using Bytes = std::vector<std::uint8_t>;

Bytes FromHex(const std::string& hex);

// Rows of a tab-separated vector file, comment lines skipped.
std::vector<std::vector<std::string>> ReadTable(const std::string& name);
std::string VectorPath(const std::string& name);

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);
bool Exists(const std::string& path);
// Bytes of a fixed pseudo-random pattern.
Bytes RandomBytes(std::size_t n, std::uint32_t seed);

// A fresh directory, removed with its content afterwards.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Names in the directory, sorted.
  std::vector<std::string> List() const;

 private:
  std::string path_;
};

struct RunResult {
  int exit_code = -1;  // -1 when a signal ended it
  int signal = 0;
  std::string out;
  std::string err;
};

// Where the program's standard error goes: a pipe, or a pseudo-terminal in raw
// mode (no line-feed translation), so that isatty(2) holds in the program.
enum class Stderr { kPipe, kTerminal };

// Runs the built tarnwick with args in dir. before_exec runs in the child.
RunResult RunTool(const std::vector<std::string>& args, const std::string& dir = ".",
                  const std::function<void()>& before_exec = {}, Stderr stderr_to = Stderr::kPipe);

}  // namespace tarnwick::test
