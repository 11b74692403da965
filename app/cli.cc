#include "cli.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "charset.h"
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

namespace {

// "-p" or "--password=" when arg is that option with a value glued to it
// ("-pSECRET", "--password=SECRET"), which is no option here; else empty.
std::string_view GluedPasswordOption(std::string_view arg) {
  for (const std::string_view option : {"--password=", "-p"}) {
    if (arg.size() > option.size() && arg.substr(0, option.size()) == option) return option;
  }
  return {};
}

}  // namespace

Command ScanArguments(int argc, const char* const* argv, const std::string& default_password) {
  Command command;
  command.password = default_password;
  bool options_ended = false;       // after "--"
  std::string_view without_value;   // an option that takes a value, with none after it
  int file_names = 0;               // non-empty file name arguments
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options_ended || arg.empty() || arg[0] != '-') {
      // An empty argument empties the file name.
      command.file = arg;
      if (!arg.empty()) ++file_names;
    } else if (arg == "--help" || arg == "--version") {
      // The answer alone: nothing else on the line matters then (but the
      // passwords before it are still blanked).
      Command answer;
      answer.password = default_password;
      answer.secret_arguments = command.secret_arguments;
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
    } else if (arg == "-p" || arg == "--password-file" || arg == "--password-charset") {
      // Each takes the next argument, whatever it is.
      if (i + 1 >= argc) {
        without_value = arg;
      } else if (arg == "-p") {
        command.password = argv[++i];
        command.source = PasswordSource::kOption;
        command.secret_arguments.push_back(i);
      } else if (arg == "--password-file") {
        command.password_file = argv[++i];
        command.source = PasswordSource::kFile;
      } else {
        command.password_charset = argv[++i];
      }
    } else if (arg == "--ask-password") {
      command.source = PasswordSource::kTerminal;
    } else if (const std::string_view glued = GluedPasswordOption(arg); !glued.empty()) {
      // Ignored like any unknown option, but what follows the option may be
      // a password: it is blanked with the others and not repeated.
      command.secret_arguments.push_back(i);
      command.warnings.push_back("ignoring unknown option '" + std::string(glued) +
                                 "...' (the rest not shown: a password goes in the next argument)");
    } else {
      command.warnings.push_back("ignoring unknown option '" + std::string(arg) + "'");
    }
  }
  if (!without_value.empty()) {
    command.usage = true;
    const char* what = without_value == "-p"                ? "a password"
                       : without_value == "--password-file" ? "a file name"
                                                            : "a character set name";
    command.mistake = "option '" + std::string(without_value) + "' needs " + what + " after it";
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

int PrintUsage(std::FILE* out) {
  return platform::WriteText(out,
                             "Corvane encryption tool\n"
                             "usage: tarnwick operation -p password filename\n"
                             "operation is -e (encrypt) -d (decrypt)\n"
                             "example: tarnwick -e -p kd47mv c:\\temp\\myfile.txt\n");
}

std::string SummaryLine(const Command& command) {
  const char* word = command.mode == ModeDecrypt ? "decrypting" : "encrypting";
  const std::string password = IsHidden(command.source) ? std::string("(hidden)") : command.password;
  return std::string(word) + " file:'" + command.file + "' with password:" + password + "\n";
}

std::string VersionLine() {
  return "tarnwick " TARNWICK_VERSION "\nchunk kernel: " + std::string(ChunkKernelName()) + "\n";
}

std::string ChooseKernel(const char* name) {
  if (!name || !*name) return {};
  auto list = [](bool runnable_only) {
    std::string text;
    for (const std::string_view k : ChunkKernelNames(runnable_only)) text += (text.empty() ? "" : ", ") + std::string(k);
    return text;
  };
  const std::string variable = std::string(kKernelVariable) + "=" + name + ": ";
  switch (ChooseChunkKernel(name)) {
    case KernelChoice::Chosen:
      return {};
    case KernelChoice::Unknown:
      return variable + "no such chunk kernel (the choices: " + list(false) + ")";
    case KernelChoice::NotSupported:
      return variable + "this processor cannot run that kernel (it can run: " + list(true) + ")";
  }
  return {};
}

namespace {

// One line on standard error. Control bytes, which can only come from a file
// name or an argument, show as \xNN: a name with a line feed cannot split the
// line, nor one with an escape sequence take over the terminal.
void PrintMessage(const std::string& message) {
  std::string line = "tarnwick: ";
  for (const char ch : message) {
    const auto byte = static_cast<unsigned char>(ch);
    line += byte < 0x20 || byte == 0x7f ? HexEscape(byte) : std::string(1, ch);
  }
  platform::WriteText(stderr, line + "\n");
}

// One line on standard error for a run that leaves the file as it was.
int Refuse(const Command& command, const std::string& reason, int status) {
  PrintMessage(reason + "; " + command.file + " left unchanged");
  return status;
}

}  // namespace

int Run(int argc, char** argv) {
  // Before anything is opened: a file that took standard error's number
  // would get the program's messages written into it.
  platform::OccupyClosedStandardStreams();
  platform::DisableCoreDumps();  // a core would hold the password
  std::uint32_t seed = 0;
  const int seed_error = platform::RandomSeed(&seed);
  Command command = ScanArguments(argc, argv, seed_error ? std::string() : GenerateDefaultPassword(seed));
  // Other users see a process's arguments: blank the password there at once.
  for (const int i : command.secret_arguments) platform::HideArgument(argv[i]);
  for (const std::string& warning : command.warnings) PrintMessage(warning);
  // Help is there whatever the environment holds; everything else (the
  // version names the kernel) runs the kernel asked for, or none.
  if (!command.usage) {
    if (const std::string mistake = ChooseKernel(std::getenv(kKernelVariable)); !mistake.empty()) {
      PrintMessage(mistake);
      return 2;
    }
  }
  if (command.version || command.usage) {
    const int err = command.version ? platform::WriteText(stdout, VersionLine()) : PrintUsage(stdout);
    if (!command.version && !command.mistake.empty()) {
      PrintMessage(command.mistake);
      return 2;
    }
    // What was asked for never arrived (a full disk, a closed standard output).
    if (err) {
      PrintMessage("cannot write to standard output: " + platform::ErrorText(err));
      return 1;
    }
    return 0;
  }
  // With -c standard output carries the result alone, and raw bytes would
  // garble a terminal (as gzip, it refuses).
  if (command.to_stdout && platform::StdoutIsTerminal()) {
    PrintMessage("standard output is a terminal: not writing the result of '" + command.file +
                 "' to it; redirect it, or leave out -c");
    return 1;
  }
  std::string reason;
  // The password's line would be read, and then the data from the start of
  // the same file again.
  if (command.source == PasswordSource::kFile && command.password_file == "-" &&
      platform::IsStandardStreamFile(0, command.file.c_str())) {
    return Refuse(command, "standard input cannot give both the password and the data", 2);
  }
  // The summary line (`tarnwick f >> f`) would be read as part of the file,
  // and a note after the replace would be added to its result. (With -c the
  // library refuses an output that is the input.)
  for (const int stream : {1, 2}) {
    if (!command.to_stdout && platform::IsStandardStreamFile(stream, command.file.c_str())) {
      const std::string name = stream == 1 ? "standard output" : "standard error";
      return Refuse(command, name + " goes to the file itself", 1);
    }
  }
  if (const int status = SettlePassword(&command.source, command.password_file, command.mode == ModeDecrypt,
                                        &command.password, &reason)) {
    return Refuse(command, reason, status);
  }
  const bool made_up = command.source == PasswordSource::kMadeUp;
  if (made_up && seed_error) {
    return Refuse(command, "cannot make up a password: " + platform::ErrorText(seed_error), 1);
  }
  // The key comes from the password's bytes as the file's maker had them:
  // in the character set asked for, or else as a program reading its command
  // line in the system's legacy encoding saw them (the ANSI code page on
  // Windows; a password from a file, the environment or the terminal is
  // bytes already). The summary line shows the password as it was given.
  std::string key = command.password;
  if (command.password_charset.empty()) {
    if (command.source == PasswordSource::kOption) key = platform::LegacyBytes(command.password);
  } else {
    const std::string& name = command.password_charset;
    switch (ConvertPassword(command.password, name, &key)) {
      case CharsetResult::Converted:
        break;
      case CharsetResult::UnknownCharset:
        reason = "unknown character set";
        break;
      case CharsetResult::Unconvertible:
        reason = "the password has a character that " + name + " cannot hold";
        break;
      case CharsetResult::NotLocaleText:
        reason = "the password is not text in the locale's character set (set LC_ALL or LANG)";
        break;
    }
    if (!reason.empty()) return Refuse(command, "--password-charset " + name + ": " + reason, 2);
  }
  // The summary comes before anything the operation reports, and it must
  // arrive: a made-up password shown nowhere would leave the file encrypted
  // for good. With -c it goes to standard error.
  if (const int err = platform::WriteText(command.to_stdout ? stderr : stdout, SummaryLine(command))) {
    const char* stream = command.to_stdout ? "standard error" : "standard output";
    return Refuse(command, std::string("cannot write to ") + stream + ": " + platform::ErrorText(err), 1);
  }
  if (made_up) {
    // The summary line keeps the raw bytes for scripts; this one can be read
    // on a terminal and pasted back into a shell.
    platform::WriteText(stderr, "tarnwick: made-up password (keep it): " + ShellWord(command.password) + "\n");
  }

  platform::InstallInterruptCleanup();
  // With -c a reader that goes away shows as a failed write instead of ending
  // the program without a word.
  if (command.to_stdout) platform::IgnoreBrokenPipe();
  KeyContext ctx;
  DeriveKeyTable(key, ctx);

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
  const char* file = command.file.c_str();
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
