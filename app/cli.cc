#include "cli.h"

#include <chrono>
#include <cstring>
#include <string_view>

#include "platform.h"
#include "progress.h"
#include "tarnwick.h"

namespace tarnwick::app {

std::string GenerateDefaultPassword(std::uint32_t seed) {
  std::uint32_t state = seed;
  std::string password;
  for (int i = 0; i < 20; ++i) {
    state = state * 214013u + 2531011u;
    const std::uint32_t draw = ((state >> 16) & 0x7FFF) % 94;
    if (draw == 0) break;  // the password ends at its first zero byte
    password.push_back(static_cast<char>(draw));
  }
  return password;
}

Command ScanArguments(int argc, const char* const* argv, const std::string& default_password) {
  Command command;
  command.password = default_password;
  bool options_ended = false;  // after "--"
  bool p_without_value = false;
  int file_names = 0;          // non-empty file name arguments
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options_ended || arg.empty() || arg[0] != '-') {
      // An empty argument empties the file name.
      command.file = arg;
      if (!arg.empty()) ++file_names;
    } else if (arg == "--help" || arg == "--version") {
      // The answer alone: nothing else on the line matters then.
      Command answer;
      answer.password = default_password;
      (arg == "--help" ? answer.usage : answer.version) = true;
      return answer;
    } else if (arg == "-e") {
      command.mode = ModeEncrypt;
    } else if (arg == "-d") {
      command.mode = ModeDecrypt;
    } else if (arg == "-c" || arg == "--stdout") {
      command.to_stdout = true;
    } else if (arg == "--") {
      options_ended = true;
    } else if (arg == "-p") {
      if (i + 1 >= argc) {  // no password follows
        p_without_value = true;
      } else {
        command.password = argv[++i];
      }
    } else {
      command.warnings.push_back("ignoring unknown option '" + std::string(arg) + "'");
    }
  }
  if (p_without_value) {
    command.usage = true;
    command.mistake = "option '-p' needs a password after it";
  } else if (command.file.empty()) {
    command.usage = true;
    if (argc > 1) {
      command.mistake = file_names > 0 ? "no file name given (the last file name argument is empty)"
                                       : "no file name given";
    }
  } else if (file_names > 1) {
    command.warnings.push_back("several file names given; only '" + command.file + "' is used");
  }
  return command;
}

void PrintUsage(std::FILE* out) {
  std::fputs(
      "Corvane encryption tool\n"
      "usage: tarnwick operation -p password filename\n"
      "operation is -e (encrypt) -d (decrypt)\n"
      "example: tarnwick -e -p kd47mv c:\\temp\\myfile.txt\n",
      out);
}

std::string SummaryLine(const Command& command) {
  const char* word = command.mode == ModeDecrypt ? "decrypting" : "encrypting";
  return std::string(word) + " file:'" + command.file + "' with password:" + command.password + "\n";
}

std::string VersionLine() { return "tarnwick " TARNWICK_VERSION "\n"; }

namespace {

void PrintMessage(const std::string& message) { std::fprintf(stderr, "tarnwick: %s\n", message.c_str()); }

void PrintRaw(const std::string& text, std::FILE* out) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace

int Run(int argc, const char* const* argv) {
  const std::string default_password = GenerateDefaultPassword(platform::TickCount());
  const Command command = ScanArguments(argc, argv, default_password);
  for (const std::string& warning : command.warnings) PrintMessage(warning);
  if (command.version) {
    PrintRaw(VersionLine(), stdout);
    return 0;
  }
  if (command.usage) {
    PrintUsage(stdout);
    if (command.mistake.empty()) return 0;
    std::fflush(stdout);
    PrintMessage(command.mistake);
    return 2;
  }
  const char* file = command.file.c_str();
  // With -c standard output carries the result alone, and raw bytes would
  // garble a terminal (as gzip, it refuses).
  if (command.to_stdout && platform::StdoutIsTerminal()) {
    PrintMessage("standard output is a terminal: not writing the result of '" + command.file +
                 "' to it; redirect it, or leave out -c");
    return 1;
  }
  // The summary comes before anything the operation reports.
  PrintRaw(SummaryLine(command), command.to_stdout ? stderr : stdout);

  platform::InstallInterruptCleanup();
  // With -c a reader that goes away shows as a failed write instead of ending
  // the program without a word.
  if (command.to_stdout) platform::IgnoreBrokenPipe();
  KeyContext ctx;
  DeriveKeyTable(command.password, ctx);

  // A long job shows how far it has come, on a terminal only: standard output
  // carries the summary line alone, and a log file gets no redrawn lines.
  std::size_t columns = 0;
  const bool terminal = platform::StderrIsTerminal(&columns);
  ProgressLine progress(stderr, columns);
  FileOptions options;
  options.notice = [&progress](const std::string& note) {
    progress.Clear();
    PrintMessage(note);
  };
  if (terminal && !command.to_stdout) {  // a stream's length is not known ahead
    const auto start = std::chrono::steady_clock::now();
    options.progress = [&progress, start](std::uint64_t done, std::uint64_t total) {
      if (total < kProgressMinimumSize) return;
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      progress.Update(done, total, elapsed.count());
    };
  }
  const bool decrypt = command.mode == ModeDecrypt;
  bool ok;
  if (command.to_stdout) {
    const OutputHandle out = platform::StandardOutput();
    ok = decrypt ? DecryptToOutput(ctx, file, out, options) : EncryptToOutput(ctx, file, out, options);
  } else {
    ok = decrypt ? DecryptFile(ctx, file, options) : EncryptFile(ctx, file, options);
  }
  progress.Clear();
  if (!ok) {
    PrintMessage(DescribeFailure(ctx, file));
    return 1;
  }
  return 0;
}

}  // namespace tarnwick::app
