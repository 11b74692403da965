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
  // "-p", "--password-file" and "--ask-password" decides the source. The
  // first "--help" or "--version" ends the scan, and the first "--" the
  // options; an option with nothing after it for its value asks for the
  // usage text with a mistake.
  const auto takes_value = [](const std::string& s) {
    return s == "-p" || s == "--password-file" || s == "--password-charset";
  };
  // "-pVALUE" or "--password=VALUE": no option, but what follows may be a password.
  const auto glued = [](const std::string& s) {
    return (s.size() > 2 && s.compare(0, 2, "-p") == 0) || (s.size() > 11 && s.compare(0, 11, "--password=") == 0);
  };
  using tarnwick::app::PasswordSource;
  std::size_t options_end = args.size();
  bool answered = false, dangling = false;
  PasswordSource source = PasswordSource::kMadeUp;
  std::vector<int> secrets;
  int password_at = 0;
  std::string charset;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "--version") {
      answered = true;
      break;
    }
    if (args[i] == "--") {
      options_end = i;
      break;
    }
    if (args[i] == "--ask-password") source = PasswordSource::kTerminal;
    if (glued(args[i])) secrets.push_back(static_cast<int>(i + 1));  // its argv index
    if (!takes_value(args[i])) continue;
    if (i + 1 == args.size()) {
      dangling = true;
      break;
    }
    if (args[i] == "--password-charset") {
      charset = args[i + 1];
    } else {
      source = args[i] == "-p" ? PasswordSource::kOption : PasswordSource::kFile;
      if (args[i] == "-p") {
        password_at = static_cast<int>(i + 2);  // argv index of the value
        secrets.push_back(password_at);
      }
    }
    ++i;
  }
  Require(!(command.usage && command.version));
  if (command.usage || command.version) Require(command.warnings.empty() || !command.mistake.empty());
  if (command.version || (command.usage && command.mistake.empty() && !args.empty())) Require(answered);
  if (answered) Require(command.usage != command.version && command.mistake.empty() && command.warnings.empty());
  if (dangling) Require(command.usage && command.mistake.find("needs") != std::string::npos);
  if (args.empty()) Require(command.usage && command.mistake.empty());
  // Every warning names an argument given, or the file name used; one that
  // may hold a password, only by the option it starts with.
  for (const std::string& warning : command.warnings) {
    const std::size_t open = warning.find('\'');
    const std::size_t close = warning.rfind('\'');
    Require(open != std::string::npos && close > open);
    const std::string named = warning.substr(open + 1, close - open - 1);
    const auto glued_warning = [](const std::string& option) {
      return "ignoring unknown option '" + option + "...' (the rest not shown: a password goes in the next argument)";
    };
    if (warning == glued_warning("-p") || warning == glued_warning("--password=")) {
      const std::string option = named.substr(0, named.size() - 3);
      Require(std::any_of(args.begin(), args.end(),
                          [&](const std::string& a) { return glued(a) && a.compare(0, option.size(), option) == 0; }));
    } else {
      Require(has(named));
    }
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
  Require(command.source == source);
  // Every value of a "-p", and every argument that glues one to its option,
  // is marked for blanking, and nothing else.
  Require(command.secret_arguments == secrets);
  for (const int i : command.secret_arguments) {
    Require(argv[static_cast<std::size_t>(i) - 1] == std::string("-p") || glued(argv[static_cast<std::size_t>(i)]));
  }
  // The last value of a "-p" (glued arguments give no password).
  if (source == PasswordSource::kOption) Require(command.password == argv[password_at]);
  if (source == PasswordSource::kMadeUp) Require(command.password == default_password);
  if (source == PasswordSource::kFile) Require(has("--password-file") && has(command.password_file));
  Require(command.password_charset == charset);
  // Before "--", "--help" counts only as the value of an option that takes one.
  for (std::size_t i = 0; i < options_end; ++i) {
    if (args[i] == "--help") Require(i > 0 && takes_value(args[i - 1]));
  }
  const std::string summary = tarnwick::app::SummaryLine(command);
  const std::size_t shown = tarnwick::app::IsHidden(command.source) ? 8 : command.password.size();
  Require(summary.size() > command.file.size() + shown && summary.back() == '\n');
  return 0;
}
