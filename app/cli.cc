#include "cli.h"

#include <string_view>

#include "platform.h"
#include "run_steps.h"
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

namespace {

// What a scan has seen beyond the command itself.
struct Scan {
  bool options_ended = false;       // after "--"
  const char* answer = nullptr;     // the first "--help", "-h" or "--version"
  std::string unknown;              // the first argument that is no option of ours
  std::string_view without_value;   // an option that takes a value, with none after it
  std::vector<std::string> names;   // the non-empty file names, in order
  bool last_name_empty = false;     // the last file name argument was empty
};

// Sets in command what an option that takes no value asks for; false when
// arg is no such option.
bool TakeFlag(std::string_view arg, Command* command) {
  if (arg == "-e") {
    command->mode = ModeEncrypt;
  } else if (arg == "-d") {
    command->mode = ModeDecrypt;
  } else if (arg == "-c" || arg == "--stdout") {
    command->to_stdout = true;
  } else if (arg == "-t" || arg == "--test") {
    command->test = true;
  } else if (arg == "-f" || arg == "--force") {
    command->force = true;
  } else if (arg == "--no-follow") {
    command->no_follow = true;
  } else if (arg == "--ask-password") {
    command->source = PasswordSource::kTerminal;
  } else {
    return false;
  }
  return true;
}

// "-p", "--password-file" and "--password-charset" take the next argument,
// whatever it is (*i moves past it); false when argv[*i] is none of them.
bool TakeValue(int argc, const char* const* argv, int* i, Command* command, Scan* scan) {
  const std::string_view arg = argv[*i];
  if (arg != "-p" && arg != "--password-file" && arg != "--password-charset") return false;
  if (*i + 1 >= argc) {
    scan->without_value = arg;
  } else if (arg == "-p") {
    command->password = argv[++*i];
    command->source = PasswordSource::kOption;
    command->secret_arguments.push_back(*i);
  } else if (arg == "--password-file") {
    command->password_file = argv[++*i];
    command->source = PasswordSource::kFile;
  } else {
    command->password_charset = argv[++*i];
  }
  return true;
}

// An argument i that is no option of ours: the first one is the mistake.
void TakeUnknown(std::string_view arg, int i, Command* command, Scan* scan) {
  if (const std::string_view glued = GluedPasswordOption(arg); !glued.empty()) {
    // What follows the option may be a password: it is blanked with the
    // others and not repeated.
    command->secret_arguments.push_back(i);
    if (scan->unknown.empty()) {
      scan->unknown = "unknown option '" + std::string(glued) +
                      "...' (the rest not shown: a password goes in the next argument)";
    }
  } else if (scan->unknown.empty()) {
    scan->unknown = "unknown option '" + std::string(arg) + "'";
  }
}

// Takes argv[*i] into command, or into what the scan has seen.
void TakeArgument(int argc, const char* const* argv, int* i, Command* command, Scan* scan) {
  const std::string_view arg = argv[*i];
  if (kSlashAsksHelp && !scan->options_ended && arg == "/?") {
    if (!scan->answer) scan->answer = "-h";
  } else if (scan->options_ended || arg.empty() || arg[0] != '-' || arg == "-") {
    // An empty argument is no file name, but it empties one given before it.
    scan->last_name_empty = arg.empty();
    if (!arg.empty()) scan->names.emplace_back(arg);
    if (arg == "-" && !scan->options_ended && scan->names.size() == 1) command->standard_input = true;
  } else if (arg == "--help" || arg == "-h" || arg == "--version") {
    if (!scan->answer) scan->answer = argv[*i];
  } else if (arg == "--") {
    scan->options_ended = true;
  } else if (!TakeFlag(arg, command) && !TakeValue(argc, argv, i, command, scan)) {
    TakeUnknown(arg, *i, command, scan);
  }
}

// The command line's mistake, empty when there is none (a line with no
// arguments at all is none: it asks for the usage text).
std::string Mistake(const Command& command, const Scan& scan, int argc) {
  const std::vector<std::string>& names = scan.names;
  if (!scan.unknown.empty()) return scan.unknown;
  if (!scan.without_value.empty()) {
    const char* what = scan.without_value == "-p"                ? "a password"
                       : scan.without_value == "--password-file" ? "a file name"
                                                                 : "a character set name";
    return "option '" + std::string(scan.without_value) + "' needs " + what + " after it";
  }
  if (names.size() > 1) {
    std::string mistake = "several file names given (";
    for (std::size_t k = 0; k < names.size(); ++k) mistake += (k ? ", '" : "'") + names[k] + "'";
    return mistake + "); give one";
  }
  if (names.empty() || scan.last_name_empty) {
    if (argc <= 1) return {};
    return names.empty() ? "no file name given" : "no file name given (the last file name argument is empty)";
  }
  if (command.standard_input && !command.to_stdout && !command.test) {
    return "cannot change standard input in place; use -c";
  }
  return {};
}

}  // namespace

Command ScanArguments(int argc, const char* const* argv) {
  Command command;
  Scan scan;
  for (int i = 1; i < argc; ++i) TakeArgument(argc, argv, &i, &command, &scan);
  if (scan.answer) {
    // The answer alone: nothing else on the line matters then (but every
    // password on it is still blanked).
    Command asked;
    asked.secret_arguments = command.secret_arguments;
    const std::string_view which = scan.answer;
    (which == "--help" ? asked.usage : which == "-h" ? asked.help : asked.version) = true;
    return asked;
  }
  if (!scan.names.empty()) command.file = scan.names.back();
  command.mistake = Mistake(command, scan, argc);
  if (scan.names.empty() || scan.last_name_empty || !command.mistake.empty()) {
    command.usage = true;
    command.file.clear();
  }
  return command;
}

std::string UsageText() {
  return "Corvane encryption tool\n"
         "usage: tarnwick operation -p password filename\n"
         "operation is -e (encrypt) -d (decrypt)\n"
         "example: tarnwick -e -p kd47mv c:\\temp\\myfile.txt\n";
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

int Run(int argc, char** argv) {
  // Before anything is opened: a file that took standard error's number
  // would get the program's messages written into it.
  platform::OccupyClosedStandardStreams();
  platform::DisableCoreDumps();  // a core would hold the password
  Plan plan;
  plan.command = ScanArguments(argc, argv);
  // Other users see a process's arguments: blank the password there at once.
  for (const int i : plan.command.secret_arguments) platform::HideArgument(argv[i]);
  const Surroundings around = Surroundings::Standard();
  const Sink sink = Sink::Standard();
  if (const Stop stop = AnswerAsked(plan.command, around, sink)) return *stop;
  if (const Stop stop = GuardStreams(plan.command, around, sink)) return *stop;
  if (const Stop stop = SettleKey(&plan, around, sink)) return *stop;
  if (const Stop stop = Announce(plan, around, sink)) return *stop;
  // With -c a reader that goes away (`| head`) ends the run quietly by
  // SIGPIPE, as it ends cat and gzip -c.
  if (!plan.command.test) platform::InstallInterruptCleanup();
  return Report(plan, Transform(plan, around, sink), sink);
}

}  // namespace tarnwick::app
