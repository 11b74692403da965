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
  // Walk the arguments as the scan does: "-p", "--password-file" and
  // "--password-charset" take the next argument whatever it is; the last of
  // "-p", "--password-file" and "--ask-password" decides the source. One with
  // nothing after it asks for the usage text.
  const auto takes_value = [](const std::string& s) {
    return s == "-p" || s == "--password-file" || s == "--password-charset";
  };
  using tarnwick::app::PasswordSource;
  bool dangling = false;
  PasswordSource source = PasswordSource::kMadeUp;
  std::vector<int> secrets;
  std::string charset;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help") break;
    if (args[i] == "--ask-password") source = PasswordSource::kTerminal;
    if (!takes_value(args[i])) continue;
    if (i + 1 == args.size()) {
      dangling = true;
      break;
    }
    if (args[i] == "--password-charset") {
      charset = args[i + 1];
    } else {
      source = args[i] == "-p" ? PasswordSource::kOption : PasswordSource::kFile;
      if (args[i] == "-p") secrets.push_back(static_cast<int>(i + 2));  // argv index of the value
    }
    ++i;
  }
  if (args.empty() || dangling) Require(command.usage);
  if (command.usage) return 0;

  // A run: a mode, a file name that is one of the arguments and no option,
  // and a password that is the default or an argument that follows a "-p".
  Require(command.mode == tarnwick::app::ModeEncrypt || command.mode == tarnwick::app::ModeDecrypt);
  if (command.mode == tarnwick::app::ModeDecrypt) Require(has("-d"));
  Require(!command.file.empty() && command.file[0] != '-' && has(command.file));
  Require(command.source == source);
  // Every value of a "-p" is marked for blanking, and nothing else.
  Require(command.secret_arguments == secrets);
  for (const int i : command.secret_arguments) Require(argv[static_cast<std::size_t>(i) - 1] == std::string("-p"));
  if (source == PasswordSource::kOption) Require(command.password == argv[command.secret_arguments.back()]);
  if (source == PasswordSource::kMadeUp) Require(command.password == default_password);
  if (source == PasswordSource::kFile) Require(has("--password-file") && has(command.password_file));
  Require(command.password_charset == charset);
  // "--help" counts only as the value of an option that takes one.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help") Require(i > 0 && takes_value(args[i - 1]));
  }
  const std::string summary = tarnwick::app::SummaryLine(command);
  const std::size_t shown = tarnwick::app::IsHidden(command.source) ? 8 : command.password.size();
  Require(summary.size() > command.file.size() + shown && summary.back() == '\n');
  return 0;
}
