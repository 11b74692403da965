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

namespace {

// "-p" or "--password=" when arg is that option with a value glued to it
// ("-pSECRET", "--password=SECRET"), which is no option here; else empty.
std::string_view GluedPasswordOption(std::string_view arg) {
  for (const std::string_view option : {"--password=", "-p"}) {
    if (arg.size() > option.size() && arg.substr(0, option.size()) == option) return option;
  }
  return {};
}

// "/?" asks a Windows program for its help; no file there can have that name.
#ifdef _WIN32
constexpr bool kSlashAsksHelp = true;
#else
constexpr bool kSlashAsksHelp = false;
#endif

}  // namespace

Command ScanArguments(int argc, const char* const* argv) {
  Command command;
  bool options_ended = false;       // after "--"
  const char* answer = nullptr;     // the first "--help", "-h" or "--version"
  std::string unknown;              // the first argument that is no option of ours
  std::string_view without_value;   // an option that takes a value, with none after it
  std::vector<std::string> names;   // the non-empty file names, in order
  bool last_name_empty = false;     // the last file name argument was empty
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (kSlashAsksHelp && !options_ended && arg == "/?") {
      if (!answer) answer = "-h";
    } else if (options_ended || arg.empty() || arg[0] != '-' || arg == "-") {
      // An empty argument is no file name, but it empties one given before it.
      last_name_empty = arg.empty();
      if (!arg.empty()) names.emplace_back(arg);
      if (arg == "-" && !options_ended && names.size() == 1) command.standard_input = true;
    } else if (arg == "--help" || arg == "-h" || arg == "--version") {
      if (!answer) answer = argv[i];
    } else if (arg == "-e") {
      command.mode = ModeEncrypt;
    } else if (arg == "-d") {
      command.mode = ModeDecrypt;
    } else if (arg == "-c" || arg == "--stdout") {
      command.to_stdout = true;
    } else if (arg == "-t" || arg == "--test") {
      command.test = true;
    } else if (arg == "-f" || arg == "--force") {
      command.force = true;
    } else if (arg == "--no-follow") {
      command.no_follow = true;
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
      // What follows the option may be a password: it is blanked with the
      // others and not repeated.
      command.secret_arguments.push_back(i);
      if (unknown.empty()) {
        unknown = "unknown option '" + std::string(glued) +
                  "...' (the rest not shown: a password goes in the next argument)";
      }
    } else if (unknown.empty()) {
      unknown = "unknown option '" + std::string(arg) + "'";
    }
  }
  if (answer) {
    // The answer alone: nothing else on the line matters then (but every
    // password on it is still blanked).
    Command asked;
    asked.secret_arguments = command.secret_arguments;
    const std::string_view which = answer;
    (which == "--help" ? asked.usage : which == "-h" ? asked.help : asked.version) = true;
    return asked;
  }
  if (!names.empty()) command.file = names.back();
  std::string& mistake = command.mistake;
  if (!unknown.empty()) {
    mistake = unknown;
  } else if (!without_value.empty()) {
    const char* what = without_value == "-p"                ? "a password"
                       : without_value == "--password-file" ? "a file name"
                                                            : "a character set name";
    mistake = "option '" + std::string(without_value) + "' needs " + what + " after it";
  } else if (names.size() > 1) {
    mistake = "several file names given (";
    for (std::size_t k = 0; k < names.size(); ++k) mistake += (k ? ", '" : "'") + names[k] + "'";
    mistake += "); give one";
  } else if (names.empty() || last_name_empty) {
    if (argc > 1) {
      mistake = names.empty() ? "no file name given" : "no file name given (the last file name argument is empty)";
    }
  } else if (command.standard_input && !command.to_stdout && !command.test) {
    mistake = "cannot change standard input in place; use -c";
  }
  if (names.empty() || last_name_empty || !mistake.empty()) {
    command.usage = true;
    command.file.clear();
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

std::string HelpText() {
  return "usage: tarnwick [-e | -d | -t] [-c] [-f] [password option] FILE\n"
         "Encrypts (-e, the default) or decrypts (-d) FILE in place with a password.\n"
         "\n"
         "  -e                encrypt FILE\n"
         "  -d                decrypt FILE\n"
         "  -t, --test        check the password on FILE; change nothing\n"
         "  -c, --stdout      write the result to standard output, leave FILE alone\n"
         "                    (FILE - reads standard input)\n"
         "  -f, --force       skip the content check below\n"
         "  --no-follow       refuse a symbolic link anywhere on FILE's path\n"
         "  -p PASSWORD       the password (other users may see it while it runs)\n"
         "  --password-file F the first line of file F (- for standard input)\n"
         "  --ask-password    ask on the terminal\n"
         "  --password-charset NAME  the password in character set NAME (CP1252)\n"
         "  -h, --help, --version    this help, the short usage, the version\n"
         "  --                every argument after it is a file name\n"
         "\n"
         "Password: the last of -p, --password-file and --ask-password; else the\n"
         "environment variable TARNWICK_PASSWORD; else, when encrypting, one is made\n"
         "up and shown: keep it, nothing else decrypts the file.\n"
         "\n"
         "Content check: tarnwick refuses to encrypt random data (a file encrypted\n"
         "already) and to decrypt to random data (a wrong password), from 16 bytes\n"
         "on, judging text, formats and samples of the whole file. -f skips it.\n"
         "\n"
         "Exit status: 0 done; 1 FILE not changed (with -t: the password does not\n"
         "fit); 2 a mistake on the command line.\n"
         "\n"
         "Examples:\n"
         "  tarnwick -e -p kd47mv notes.txt        encrypt notes.txt\n"
         "  tarnwick -d -p kd47mv notes.txt        decrypt it\n"
         "  tarnwick -t --ask-password notes.txt   does the password fit?\n"
         "  tarnwick -d -c -p kd47mv notes.txt | less   read it, leave it encrypted\n"
         "  tarnwick -d --password-file key.txt notes.txt   the password from a file\n"
         "  TARNWICK_PASSWORD=kd47mv tarnwick -d notes.txt  from the environment\n"
         "  tarnwick notes.txt                     encrypt with a made-up password\n"
         "  tarnwick -d -f -p kd47mv keys.bin      decrypt to random-looking data\n"
         "More: man tarnwick\n";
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

// One line on standard error; 0, or the reason it did not arrive whole.
// Control bytes and invalid UTF-8, which can only come from a file name or an
// argument, show as \xNN: a name with a line feed cannot split the line, nor
// one with an escape sequence take over the terminal.
int PrintMessage(const std::string& message) {
  return platform::WriteText(stderr, "tarnwick: " + EscapeForTerminal(message) + "\n");
}

// One line on standard error for a run that leaves the file as it was.
int Refuse(const Command& command, const std::string& reason, int status) {
  PrintMessage(reason + "; " + command.file + " left unchanged");
  return status;
}

// Each failure of the file job as the front end ends the run: its exit
// status, and the words it puts between the file job's reason and what that
// left of the file (the option of its own that asked for the refusal). The
// content check's refusal is told in the front end's words (Refusal).
struct FailureEnding {
  std::int32_t status;
  int detail;
  int exit_status;
  const char* hint;
};

constexpr FailureEnding kFailureEndings[] = {
    {StatusInputOpenFailed, DetailNone, 1, ""},
    {StatusTempOpenFailed, DetailNone, 1, ""},
    {StatusException, DetailNone, 1, ""},
    {StatusIoFailed, DetailNone, 1, ""},
    {StatusIoFailed, DetailOutputFailed, 1, ""},
    {StatusUnsupportedTarget, DetailDirectory, 1, ""},
    {StatusUnsupportedTarget, DetailSpecialFile, 1, ""},
    {StatusUnsupportedTarget, DetailHardLinks, 1, ""},
    {StatusRefused, DetailReadOnly, 1, ""},
    {StatusRefused, DetailNotWritable, 1, ""},
    {StatusRefused, DetailBusy, 1, ""},
    {StatusRefused, DetailInputIsOutput, 1, ""},
    {StatusRefused, DetailOthersInSticky, 1, ""},
    {StatusRefused, DetailInUse, 1, ""},
    {StatusRefused, DetailContentRefused, 1, ""},
    {StatusRefused, DetailSymbolicLink, 1, ", which --no-follow refuses"},
    {StatusRefused, DetailFileFlags, 1, ""},
    {StatusTargetChanged, DetailMoved, 1, ""},
    {StatusTargetChanged, DetailChangedWhileRead, 1, ""},
    {StatusTargetChanged, DetailTemporaryReplaced, 1, ""},
};

// The row of a failure; one the table lacks ends as the file not changed.
const FailureEnding& EndingOf(const KeyContext& ctx) {
  static constexpr FailureEnding kOther{StatusNone, DetailNone, 1, ""};
  for (const FailureEnding& row : kFailureEndings) {
    if (row.status == ctx.status && row.detail == ctx.detail) return row;
  }
  return kOther;
}

// The file job's account of a failure with the front end's hint in it.
std::string FailureMessage(const KeyContext& ctx, const std::string& file) {
  const FailureAccount account = AccountForFailure(ctx, file.c_str());
  return account.reason + EndingOf(ctx).hint + account.outcome;
}

// What the content check found, in the words of -t's answer.
std::string Describe(ContentKind kind, const ContentJudge& judge) {
  switch (kind) {
    case ContentKind::Text:
      return "text";
    case ContentKind::Format:
      return std::string(judge.format()) + " data";
    default:
      return "not random data";
  }
}

// Whether the content check stopped the last file operation.
bool ContentRefused(const KeyContext& ctx) {
  return ctx.status == StatusRefused && ctx.detail == DetailContentRefused;
}

// How the content check's verdict so far answers a file operation.
CheckAnswer Answer(ContentKind kind) {
  switch (kind) {
    case ContentKind::Unknown:
      return CheckAnswer::More;
    case ContentKind::Random:
      return CheckAnswer::Refuse;
    default:
      return CheckAnswer::Go;
  }
}

// The words for a result too short to judge that shows no structure.
constexpr const char* kTooShort = "too short and too random to tell";

// -t: the file decrypted in memory (its start, and chunks spread over the
// rest when the start looks random) and judged; nothing is written.
int TestPassword(const Command& command, const KeyContext& key) {
  KeyContext ctx = key;
  ContentJudge judge(ctx.table);
  FileOptions options;
  options.check = [&judge](const std::uint8_t* bytes, std::size_t n) { return Answer(judge.Add(bytes, n)); };
  const char* path = command.standard_input ? nullptr : command.file.c_str();
  if (!CheckDecryption(ctx, path, options) && !ContentRefused(ctx)) {
    PrintMessage(FailureMessage(ctx, command.file));
    return EndingOf(ctx).exit_status;
  }
  const ContentKind kind = judge.Finish();
  const std::string& file = command.file;
  switch (kind) {
    case ContentKind::Random:
      PrintMessage(file + ": the password does not fit (the result is random data" +
                   (judge.too_short() ? std::string("; ") + kTooShort + ": -d -f decrypts it anyway" : "") + ")");
      return 1;
    case ContentKind::Unknown:
      PrintMessage(file + ": cannot tell whether the password fits (" +
                   (judge.seen() == 0    ? "empty file"
                    : judge.seen() < ContentJudgedFrom ? "shorter than 16 bytes"
                                        : "too little varied content") +
                   ")");
      return 0;
    default:
      PrintMessage(file + ": the password fits (" + Describe(kind, judge) + ")");
      return 0;
  }
}

// The message for a run the content check stopped.
std::string Refusal(const Command& command, const ContentJudge& judge) {
  const std::string& file = command.file;
  if (judge.too_short()) {
    if (command.mode == ModeDecrypt) {
      return file + ": with this password the result shows no structure (wrong password? it is " + kTooShort +
             "): " + file + " left unchanged (--force decrypts it anyway)";
    }
    return file + " shows no structure (encrypted already? it is " + kTooShort +
           "): nothing changed (--force encrypts it anyway)";
  }
  if (command.mode == ModeDecrypt) {
    return file + ": with this password the result is random data: wrong password? " + file +
           " left unchanged (--force decrypts anyway)";
  }
  return file + " looks encrypted already (its content is random data): nothing changed; decrypt with -d, " +
         "or give --force to encrypt it again";
}

}  // namespace

int Run(int argc, char** argv) {
  // Before anything is opened: a file that took standard error's number
  // would get the program's messages written into it.
  platform::OccupyClosedStandardStreams();
  platform::DisableCoreDumps();  // a core would hold the password
  Command command = ScanArguments(argc, argv);
  // Other users see a process's arguments: blank the password there at once.
  for (const int i : command.secret_arguments) platform::HideArgument(argv[i]);
  // Standard error going to the file itself: any line would be written into
  // the file (and with -c read back from it as data). Nothing is written
  // there; the exit status says that the file was not transformed.
  const bool work = !command.usage && !command.version && !command.help && !command.standard_input;
  if (work && platform::IsStandardStreamFile(2, command.file.c_str())) return 1;
  // Root working on a path that another user may change could be led to
  // any file on the system.
  if (work && !command.no_follow) {
    if (const std::string other = platform::OtherOwnerOnPath(command.file.c_str()); !other.empty()) {
      PrintMessage("warning: " + command.file + ": its path passes through a directory or link that " + other +
                   " owns, who could lead it to another file; --no-follow refuses symbolic links on the path");
    }
  }
  // Help is there whatever the environment holds; everything else (the
  // version names the kernel) runs the kernel asked for, or none.
  if (!command.usage && !command.help) {
    if (const std::string mistake = ChooseKernel(std::getenv(kKernelVariable)); !mistake.empty()) {
      PrintMessage(mistake);
      return 2;
    }
  }
  if (command.version || command.usage || command.help) {
    const int err = command.version ? platform::WriteText(stdout, VersionLine())
                    : command.help  ? platform::WriteText(stdout, HelpText())
                                    : PrintUsage(stdout);
    if (!command.mistake.empty()) {
      PrintMessage(command.mistake);
      return 2;
    }
    // What was asked for never arrived (a full disk, a closed standard output).
    if (err) {
      PrintMessage("cannot write to standard output: " + platform::ErrorText(err));
      return 1;
    }
    if (command.usage) PrintMessage("every option: tarnwick -h, or man tarnwick");
    return 0;
  }
  // With -c standard output carries the result alone, and raw bytes would
  // garble a terminal (as gzip, it refuses).
  if (command.to_stdout && !command.test && platform::StdoutIsTerminal()) {
    PrintMessage("standard output is a terminal: not writing the result of '" + command.file +
                 "' to it; redirect it, or leave out -c");
    return 1;
  }
  std::string reason;
  // The password's line would be read, and then the data from the start of
  // the same file again.
  if (command.source == PasswordSource::kFile && command.password_file == "-" &&
      (command.standard_input || platform::IsStandardStreamFile(0, command.file.c_str()))) {
    return Refuse(command, "standard input cannot give both the password and the data", 2);
  }
  // The summary line (`tarnwick f >> f`) would be read as part of the file.
  // (With -c the library refuses an output that is the input; standard error
  // that is the file gets nothing, above.)
  if (!command.to_stdout && !command.test && platform::IsStandardStreamFile(1, command.file.c_str())) {
    return Refuse(command, "standard output goes to the file itself", 1);
  }
  const bool decrypt = command.mode == ModeDecrypt || command.test;
  const std::string purpose = (decrypt ? "decrypt " : "encrypt ") + EscapeForTerminal(command.file);
  if (const int status =
          SettlePassword(&command.source, command.password_file, decrypt, purpose, &command.password, &reason)) {
    return Refuse(command, reason, status);
  }
  const bool made_up = command.source == PasswordSource::kMadeUp;
  if (made_up) {
    // Shown in the summary line (on standard error with -c) and on standard
    // error: where those reach no one, the file would be locked for good.
    const bool lost = platform::GoesNowhere(2) && (command.to_stdout || platform::GoesNowhere(1));
    if (lost) {
      PrintMessage(std::string("a made-up password would be lost (") +
                   (command.to_stdout ? "standard error goes" : "standard output and error go") +
                   " nowhere): give one with -p, --password-file, --ask-password or TARNWICK_PASSWORD");
      return 2;
    }
    const auto random = [](unsigned char* bytes, std::size_t n) { return platform::RandomBytes(bytes, n); };
    if (const int err = MakeUpPassword(random, &command.password)) {
      return Refuse(command, "cannot make up a password: " + platform::ErrorText(err), 1);
    }
  }
  KeyContext ctx;
  std::string key_note;  // said once the summary line is out
  if (const std::string mistake =
          DeriveKey(command.password, command.source, command.password_charset, &ctx, &key_note);
      !mistake.empty()) {
    return Refuse(command, mistake, 2);
  }
  if (command.test) {
    // "It fits" says less for a password keyed with stand-ins.
    if (!key_note.empty()) PrintMessage(key_note);
    return TestPassword(command, ctx);
  }

  // Every line before the file is touched must arrive whole: a made-up
  // password shown nowhere would leave the file encrypted for good. The
  // summary line is for scripts (with -c on standard error); the made-up
  // password's own line is for the person at the terminal.
  if (made_up) {
    if (const int err = PrintMessage("made-up password (keep it): " + command.password)) {
      return Refuse(command, "cannot write to standard error: " + platform::ErrorText(err), 1);
    }
  }
  // On a terminal a hostile name must not set the window's title or forge a
  // second line: its control bytes show as \xNN. Scripts read the line from a
  // pipe or a file, which get the raw bytes.
  std::FILE* summary_stream = command.to_stdout ? stderr : stdout;
  std::size_t unused_columns = 0;
  const bool summary_on_terminal =
      command.to_stdout ? platform::StderrIsTerminal(&unused_columns) : platform::StdoutIsTerminal();
  std::string summary = SummaryLine(command);
  if (summary_on_terminal) summary = EscapeForTerminal(summary.substr(0, summary.size() - 1)) + "\n";
  if (const int err = platform::WriteText(summary_stream, summary)) {
    const char* stream = command.to_stdout ? "standard error" : "standard output";
    return Refuse(command, std::string("cannot write to ") + stream + ": " + platform::ErrorText(err), 1);
  }
  if (!key_note.empty()) {
    if (const int err = PrintMessage(key_note)) {
      return Refuse(command, "cannot write to standard error: " + platform::ErrorText(err), 1);
    }
  }

  // With -c a reader that goes away (`| head`) ends the run quietly by
  // SIGPIPE, as it ends cat and gzip -c.
  platform::InstallInterruptCleanup();

  // A long job shows how far it has come, on a terminal only: standard output
  // carries the summary line alone, and a log file gets no redrawn lines.
  std::size_t columns = 0;
  const bool terminal = platform::StderrIsTerminal(&columns);
  ProgressLine progress(stderr, columns);
  FileOptions options;
  options.no_follow = command.no_follow;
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
  // Encrypting random data, or decrypting to it, is refused before anything
  // is written: the file is encrypted already, or the password is wrong.
  ContentJudge judge(decrypt ? ctx.table : nullptr);
  if (!command.force) {
    options.check_input = !decrypt;
    options.check = [&judge](const std::uint8_t* bytes, std::size_t n) { return Answer(judge.Add(bytes, n)); };
  }
  const char* file = command.file.c_str();
  bool ok;
  if (command.to_stdout) {
    const OutputHandle out = platform::StandardOutput();
    const char* path = command.standard_input ? nullptr : file;
    ok = decrypt ? DecryptToOutput(ctx, path, out, options) : EncryptToOutput(ctx, path, out, options);
  } else {
    ok = decrypt ? DecryptFile(ctx, file, options) : EncryptFile(ctx, file, options);
  }
  progress.Clear();
  if (!ok) {
    PrintMessage(ContentRefused(ctx) ? Refusal(command, judge) : FailureMessage(ctx, command.file));
    return EndingOf(ctx).exit_status;
  }
  return 0;
}

}  // namespace tarnwick::app
