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
  // "-p" and "--password-charset" each take the argument after them.
  const auto takes_value = [](const std::string& s) { return s == "-p" || s == "--password-charset"; };
  // No arguments, or an option with nothing after it for its value (a run of
  // such options at the end pairs up from its start, so an odd run leaves the
  // last one alone).
  std::size_t trailing = 0;
  while (trailing < args.size() && takes_value(args[args.size() - 1 - trailing])) ++trailing;
  if (args.empty() || trailing % 2 == 1) Require(command.usage);
  if (command.usage) return 0;

  // A run: a mode, a file name that is one of the arguments and no option,
  // and a password that is the default or an argument that follows a "-p".
  Require(command.mode == tarnwick::app::ModeEncrypt || command.mode == tarnwick::app::ModeDecrypt);
  if (command.mode == tarnwick::app::ModeDecrypt) Require(has("-d"));
  Require(!command.file.empty() && command.file[0] != '-' && has(command.file));
  bool password_given = false, charset_given = false;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    password_given = password_given || (args[i] == "-p" && args[i + 1] == command.password);
    charset_given = charset_given || (args[i] == "--password-charset" && args[i + 1] == command.password_charset);
  }
  Require(password_given || command.password == default_password);
  Require(charset_given || command.password_charset.empty());
  // "--help" counts only as the value of an option.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help") Require(i > 0 && takes_value(args[i - 1]));
  }
  const std::string summary = tarnwick::app::SummaryLine(command);
  Require(summary.size() > command.file.size() + command.password.size() && summary.back() == '\n');
  return 0;
}
