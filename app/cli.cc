#include "cli.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <system_error>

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
      command.source = PasswordSource::kOption;
      command.secret_arguments.push_back(i);
    } else if (arg == "--password-file") {
      if (i + 1 >= argc) {  // no file name follows
        command.usage = true;
        return command;
      }
      command.password_file = argv[++i];
      command.source = PasswordSource::kFile;
    } else if (arg == "--ask-password") {
      command.source = PasswordSource::kTerminal;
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
  const std::string password = IsHidden(command.source) ? std::string("(hidden)") : command.password;
  return std::string(word) + " file:'" + command.file + "' with password:" + password + "\n";
}

namespace {

// One line on standard error for a run that leaves the file as it was.
int Refuse(const Command& command, const std::string& reason, int status) {
  std::fprintf(stderr, "tarnwick: %s; %s left unchanged\n", reason.c_str(), command.file.c_str());
  return status;
}

// Writes the summary line and makes sure it arrived: a made-up password that
// is shown nowhere would leave the file encrypted for good.
int WriteSummary(const std::string& summary) {
  errno = 0;
  const bool written = std::fwrite(summary.data(), 1, summary.size(), stdout) == summary.size();
  if (std::fflush(stdout) == 0 && written && !std::ferror(stdout)) return 0;
  return errno ? errno : EIO;
}

}  // namespace

int Run(int argc, char** argv) {
  platform::DisableCoreDumps();  // a core would hold the password
  std::uint32_t seed = 0;
  const int seed_error = platform::RandomSeed(&seed);
  Command command = ScanArguments(argc, argv, seed_error ? std::string() : GenerateDefaultPassword(seed));
  // Other users see a process's arguments: blank the password there at once.
  for (const int i : command.secret_arguments) platform::HideArgument(argv[i]);
  if (command.usage) {
    PrintUsage(stdout);
    return 0;
  }
  std::string reason;
  if (const int status = SettlePassword(&command.source, command.password_file, command.mode == ModeDecrypt,
                                        &command.password, &reason)) {
    return Refuse(command, reason, status);
  }
  const bool made_up = command.source == PasswordSource::kMadeUp;
  if (made_up && seed_error) {
    return Refuse(command, "cannot make up a password: " + platform::ErrorText(seed_error), 1);
  }
  if (const int err = WriteSummary(SummaryLine(command))) {
    return Refuse(command, "cannot write to standard output: " + std::generic_category().message(err), 1);
  }
  if (made_up) {
    // The summary line keeps the raw bytes for scripts; this one can be read
    // on a terminal and pasted back into a shell.
    std::fprintf(stderr, "tarnwick: made-up password (keep it): %s\n", ShellWord(command.password).c_str());
    std::fflush(stderr);
  }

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
