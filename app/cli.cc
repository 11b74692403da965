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
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      command.usage = true;
      return command;
    }
    if (arg == "-e") {
      command.mode = ModeEncrypt;
    } else if (arg == "-d") {
      command.mode = ModeDecrypt;
    } else if (arg == "-p") {
      if (i + 1 >= argc) {  // no password follows
        command.usage = true;
        return command;
      }
      command.password = argv[++i];
    } else if (arg.empty() || arg[0] != '-') {
      command.file = arg;
    }
    // Any other argument starting with '-' is ignored.
  }
  if (command.file.empty()) command.usage = true;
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

int Run(int argc, const char* const* argv) {
  const std::string default_password = GenerateDefaultPassword(platform::TickCount());
  const Command command = ScanArguments(argc, argv, default_password);
  if (command.usage) {
    PrintUsage(stdout);
    return 0;
  }
  const std::string summary = SummaryLine(command);
  std::fwrite(summary.data(), 1, summary.size(), stdout);
  std::fflush(stdout);  // the summary comes before anything the operation reports

  platform::InstallInterruptCleanup();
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
    std::fprintf(stderr, "tarnwick: %s\n", note.c_str());
  };
  if (terminal) {
    const auto start = std::chrono::steady_clock::now();
    options.progress = [&progress, start](std::uint64_t done, std::uint64_t total) {
      if (total < kProgressMinimumSize) return;
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      progress.Update(done, total, elapsed.count());
    };
  }
  const char* file = command.file.c_str();
  const bool ok =
      command.mode == ModeDecrypt ? DecryptFile(ctx, file, options) : EncryptFile(ctx, file, options);
  progress.Clear();
  if (!ok) {
    std::fprintf(stderr, "tarnwick: %s\n", DescribeFailure(ctx, file).c_str());
    return 1;
  }
  return 0;
}

}  // namespace tarnwick::app
