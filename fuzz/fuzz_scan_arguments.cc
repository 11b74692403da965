// The argument scan on any argument list. The input is the arguments, each
// ended by a zero byte (the last one by the end of the input); the first of
// them stands for the default password.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(static_cast<char>(data[i]));
    }
  }
  const std::string default_password = pieces.front();
  std::vector<std::string> args(pieces.begin() + 1, pieces.end());

  std::vector<const char*> argv{"tarnwick"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size()) - 1;
  const tarnwick::app::Command command = tarnwick::app::ScanArguments(argc, argv.data(), default_password);

  const auto has = [&args](const std::string& s) { return std::find(args.begin(), args.end(), s) != args.end(); };
  // Where the options end: the first "--" that is not the value of a "-p",
  // before the first "--help" or "--version" (which end the scan).
  std::size_t options_end = args.size();
  bool answered = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-p") {
      ++i;
    } else if (args[i] == "--help" || args[i] == "--version") {
      answered = true;
      break;
    } else if (args[i] == "--") {
      options_end = i;
      break;
    }
  }
  Require(!(command.usage && command.version));
  if (command.usage || command.version) Require(command.warnings.empty() || !command.mistake.empty());
  if (command.version || (command.usage && command.mistake.empty() && !args.empty())) Require(answered);
  if (answered) Require(command.usage != command.version && command.mistake.empty() && command.warnings.empty());

  // No arguments, or a "-p" with nothing after it (a run of "-p" at the end
  // pairs up from its start, so an odd run leaves the last one alone, unless
  // the options ended before it).
  std::size_t trailing_p = 0;
  while (trailing_p < args.size() && args[args.size() - 1 - trailing_p] == "-p") ++trailing_p;
  if (args.size() - trailing_p < options_end && !answered) {
    if (trailing_p % 2 == 1) Require(command.usage && command.mistake.find("'-p'") != std::string::npos);
  }
  if (args.empty()) Require(command.usage && command.mistake.empty());
  // Every warning names an argument given, or the file name used.
  for (const std::string& warning : command.warnings) {
    const std::size_t open = warning.find('\'');
    const std::size_t close = warning.rfind('\'');
    Require(open != std::string::npos && close > open);
    const std::string named = warning.substr(open + 1, close - open - 1);
    Require(has(named));
  }
  if (command.usage || command.version) return 0;

  // A run: a mode, a file name that is one of the arguments and is no option
  // unless it came after "--", and a password that is the default or an
  // argument that follows a "-p".
  Require(command.mode == tarnwick::app::ModeEncrypt || command.mode == tarnwick::app::ModeDecrypt);
  if (command.mode == tarnwick::app::ModeDecrypt) Require(has("-d"));
  if (command.to_stdout) Require(has("-c") || has("--stdout"));
  Require(!command.file.empty() && has(command.file));
  if (command.file[0] == '-') Require(options_end < args.size());
  bool password_given = false;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    password_given = password_given || (args[i] == "-p" && args[i + 1] == command.password);
  }
  Require(password_given || command.password == default_password);
  const std::string summary = tarnwick::app::SummaryLine(command);
  Require(summary.size() > command.file.size() + command.password.size() && summary.back() == '\n');
  return 0;
}
