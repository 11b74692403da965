// The argument scan on any argument list. The input is the arguments, each
// ended by a zero byte (the last one by the end of the input).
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
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  if (size == 0) args.clear();

  std::vector<const char*> argv{"tarnwick"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size()) - 1;
  const tarnwick::app::Command command = tarnwick::app::ScanArguments(argc, argv.data());

  // Walk the arguments as the scan does: "-p", "--password-file" and
  // "--password-charset" take the next argument whatever it is; the last of
  // "-p", "--password-file" and "--ask-password" decides the source; the
  // first "--help", "-h" or "--version" is the answer, whatever else the line
  // holds; after "--" every argument is a file name.
  const auto takes_value = [](const std::string& s) {
    return s == "-p" || s == "--password-file" || s == "--password-charset";
  };
  // "-pVALUE" or "--password=VALUE": no option, but what follows may be a password.
  const auto glued = [](const std::string& s) {
    return (s.size() > 2 && s.compare(0, 2, "-p") == 0) || (s.size() > 11 && s.compare(0, 11, "--password=") == 0);
  };
  const auto known = [](const std::string& s) {
    for (const char* option : {"-e", "-d", "-c", "--stdout", "-t", "--test", "-f", "--force", "--ask-password", "--"}) {
      if (s == option) return true;
    }
    return false;
  };
  using tarnwick::app::PasswordSource;
  bool options_ended = false, dangling = false, last_empty = false;
  std::string answer, first_unknown;
  PasswordSource source = PasswordSource::kMadeUp;
  std::vector<int> secrets;
  std::vector<std::string> names;
  int password_at = 0;
  std::string charset;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options_ended || a.empty() || a[0] != '-' || a == "-") {
      last_empty = a.empty();
      if (!a.empty()) names.push_back(a);
      continue;
    }
    if (a == "--help" || a == "-h" || a == "--version") {
      if (answer.empty()) answer = a;
      continue;
    }
    if (a == "--") options_ended = true;
    if (a == "--ask-password") source = PasswordSource::kTerminal;
    if (glued(a)) secrets.push_back(static_cast<int>(i + 1));  // its argv index
    if (!takes_value(a)) {
      if (!known(a) && first_unknown.empty()) first_unknown = a;
      continue;
    }
    if (i + 1 == args.size()) {
      dangling = true;
      break;
    }
    if (a == "--password-charset") {
      charset = args[i + 1];
    } else {
      source = a == "-p" ? PasswordSource::kOption : PasswordSource::kFile;
      if (a == "-p") {
        password_at = static_cast<int>(i + 2);  // argv index of the value
        secrets.push_back(password_at);
      }
    }
    ++i;
  }
  // Every value of a "-p", and every argument that glues one to its option,
  // is marked for blanking, whatever the line asks, and nothing else.
  Require(command.secret_arguments == secrets);
  const int asked = command.usage + command.help + command.version;
  Require(asked <= 1);
  if (!answer.empty()) {
    Require(command.mistake.empty() && asked == 1);
    Require(answer == "--help" ? command.usage : answer == "-h" ? command.help : command.version);
    return 0;
  }
  Require(!command.help && !command.version);
  if (!first_unknown.empty()) {
    // Named by the argument, or one that may hold a password only by its option.
    Require(command.usage && command.mistake.rfind("unknown option '", 0) == 0);
    if (glued(first_unknown)) {
      const std::string option = first_unknown.rfind("-p", 0) == 0 ? "-p" : "--password=";
      Require(command.mistake ==
              "unknown option '" + option + "...' (the rest not shown: a password goes in the next argument)");
    } else {
      Require(command.mistake == "unknown option '" + first_unknown + "'");
    }
    return 0;
  }
  if (dangling) {
    Require(command.usage && command.mistake.find("needs") != std::string::npos);
    return 0;
  }
  if (names.size() > 1) {
    Require(command.usage && command.mistake.rfind("several file names given ('" + names[0] + "', ", 0) == 0);
    return 0;
  }
  if (names.empty() || last_empty) {
    Require(command.usage && command.mistake.empty() == args.empty());
    return 0;
  }
  if (command.usage) {
    // The one mistake left: standard input to be changed in place.
    Require(names[0] == "-" && !command.to_stdout && !command.test && command.standard_input);
    return 0;
  }

  // A run: a mode, the one file name, and a password that is an argument
  // that follows a "-p" (or none yet).
  const auto has = [&args](const std::string& s) { return std::find(args.begin(), args.end(), s) != args.end(); };
  Require(command.mistake.empty());
  Require(command.mode == tarnwick::app::ModeEncrypt || command.mode == tarnwick::app::ModeDecrypt);
  if (command.mode == tarnwick::app::ModeDecrypt) Require(has("-d"));
  if (command.to_stdout) Require(has("-c") || has("--stdout"));
  if (command.test) Require(has("-t") || has("--test"));
  if (command.force) Require(has("-f") || has("--force"));
  Require(command.file == names[0]);
  Require(command.source == source);
  if (source == PasswordSource::kOption) Require(command.password == argv[password_at]);
  if (source == PasswordSource::kFile) Require(has("--password-file") && has(command.password_file));
  Require(command.password_charset == charset);
  const std::string summary = tarnwick::app::SummaryLine(command);
  const std::size_t shown = tarnwick::app::IsHidden(command.source) ? 8 : command.password.size();
  Require(summary.size() > command.file.size() + shown && summary.back() == '\n');
  return 0;
}
