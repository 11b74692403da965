#include "run_steps.h"

#include <chrono>
#include <cstdlib>

#include "password.h"
#include "platform.h"
#include "progress.h"

namespace tarnwick::app {

Sink Sink::Standard() {
  return {[](const std::string& text) { return platform::WriteText(stdout, text); },
          [](const std::string& text) { return platform::WriteText(stderr, text); }};
}

int Sink::Message(const std::string& message) const { return err("tarnwick: " + EscapeForTerminal(message) + "\n"); }

Surroundings Surroundings::Standard() {
  Surroundings around;
  around.stream_is_file = [](int stream, const std::string& file) {
    return platform::IsStandardStreamFile(stream, file.c_str());
  };
  around.others_on_path = [](const std::string& file) { return platform::OthersOnPath(file.c_str()); };
  around.stdout_terminal = [] { return platform::StdoutIsTerminal(); };
  around.stderr_terminal = [](std::size_t* columns) { return platform::StderrIsTerminal(columns); };
  around.goes_nowhere = [](int stream) { return platform::GoesNowhere(stream); };
  around.random = [](unsigned char* bytes, std::size_t n) { return platform::RandomBytes(bytes, n); };
  around.kernel = std::getenv(kKernelVariable);
  return around;
}

namespace {

// One line on standard error for a run that leaves the file as it was.
int Refuse(const Sink& sink, const Command& command, const std::string& reason, int status) {
  sink.Message(reason + "; " + command.file + " left unchanged");
  return status;
}

// Makes the run use the chunk kernel asked for, or says why it cannot.
Stop UseKernel(const Surroundings& around, const Sink& sink) {
  if (const std::string mistake = ChooseKernel(around.kernel); !mistake.empty()) {
    sink.Message(mistake);
    return kExitMistake;
  }
  return std::nullopt;
}

// The answer to a cannot-write: the file is left as it was.
Stop CannotWrite(const Sink& sink, const Command& command, const char* stream, int err) {
  return Refuse(sink, command, std::string("cannot write to ") + stream + ": " + platform::ErrorText(err),
                kExitNotChanged);
}

}  // namespace

Stop AnswerAsked(const Command& command, const Surroundings& around, const Sink& sink) {
  if (!command.version && !command.usage && !command.help) return std::nullopt;
  // Help is there whatever the environment holds; the version names the
  // kernel, and so runs the one asked for.
  if (command.version) {
    if (const Stop stop = UseKernel(around, sink)) return stop;
  }
  const int err = sink.out(command.version ? VersionLine() : command.help ? HelpText() : UsageText());
  if (!command.mistake.empty()) {
    sink.Message(command.mistake);
    return kExitMistake;
  }
  // What was asked for never arrived (a full disk, a closed standard output).
  if (err) {
    sink.Message("cannot write to standard output: " + platform::ErrorText(err));
    return kExitNotChanged;
  }
  if (command.usage) sink.Message("every option: tarnwick -h, or man tarnwick");
  return kExitDone;
}

Stop GuardStreams(const Command& command, const Surroundings& around, const Sink& sink) {
  const std::string& file = command.file;
  if (!command.standard_input) {
    // Standard error going to the file itself: any line would be written
    // into the file (and with -c read back from it as data). Nothing is
    // written there; the exit status says that the file was not transformed.
    if (around.stream_is_file(2, file)) return kExitNotChanged;
    // Root working on a path that another user may change could be led to
    // any file on the system.
    if (const std::string other = command.no_follow ? std::string() : around.others_on_path(file); !other.empty()) {
      sink.Message("warning: " + file + ": its path passes through " + other +
                   ", who could lead it to another file; --no-follow refuses symbolic links on the path");
    }
  }
  if (const Stop stop = UseKernel(around, sink)) return stop;
  // With -c standard output carries the result alone, and raw bytes would
  // garble a terminal (as gzip, it refuses).
  if (command.to_stdout && !command.test && around.stdout_terminal()) {
    sink.Message("standard output is a terminal: not writing the result of '" + file +
                 "' to it; redirect it, or leave out -c");
    return kExitNotChanged;
  }
  // The password's line would be read, and then the data from the start of
  // the same file again.
  if (command.source == PasswordSource::kFile && command.password_file == "-" &&
      (command.standard_input || around.stream_is_file(0, file))) {
    return Refuse(sink, command, "standard input cannot give both the password and the data", kExitMistake);
  }
  // The summary line (`tarnwick f >> f`) would be read as part of the file.
  // (With -c the file job refuses an output that is the input; standard
  // error that is the file gets nothing, above.)
  if (!command.to_stdout && !command.test && around.stream_is_file(1, file)) {
    return Refuse(sink, command, "standard output goes to the file itself", kExitNotChanged);
  }
  return std::nullopt;
}

namespace {

// A password made up for an encryption with none. It is shown in the summary
// line (on standard error with -c) and on standard error: where those reach
// no one, the file would be locked for good.
Stop MakeUp(Command* command, const Surroundings& around, const Sink& sink) {
  if (around.goes_nowhere(2) && (command->to_stdout || around.goes_nowhere(1))) {
    sink.Message(std::string("a made-up password would be lost (") +
                 (command->to_stdout ? "standard error goes" : "standard output and error go") +
                 " nowhere): give one with -p, --password-file, --ask-password or TARNWICK_PASSWORD");
    return kExitMistake;
  }
  if (const int err = MakeUpPassword(around.random, &command->password)) {
    return Refuse(sink, *command, "cannot make up a password: " + platform::ErrorText(err), kExitNotChanged);
  }
  return std::nullopt;
}

}  // namespace

Stop SettleKey(Plan* plan, const Surroundings& around, const Sink& sink) {
  Command& command = plan->command;
  plan->decrypt = command.mode == ModeDecrypt || command.test;
  const std::string purpose = (plan->decrypt ? "decrypt " : "encrypt ") + EscapeForTerminal(command.file);
  std::string reason;
  const Settled settled =
      SettlePassword(&command.source, command.password_file, plan->decrypt, purpose, &command.password, &reason);
  if (settled != Settled::kSettled) {
    return Refuse(sink, command, reason, settled == Settled::kMissing ? kExitMistake : kExitNotChanged);
  }
  plan->made_up = command.source == PasswordSource::kMadeUp;
  if (plan->made_up) {
    if (const Stop stop = MakeUp(&command, around, sink)) return stop;
  }
  // The summary line shows the password as it was given; the key is made
  // from its bytes as the file's maker had them.
  const std::string mistake =
      DeriveKey(command.password, command.source, command.password_charset, &plan->key, &plan->key_note);
  if (!mistake.empty()) return Refuse(sink, command, mistake, kExitMistake);
  return std::nullopt;
}

Stop Announce(const Plan& plan, const Surroundings& around, const Sink& sink) {
  const Command& command = plan.command;
  if (command.test) {
    // "It fits" says less for a password keyed with stand-ins.
    if (!plan.key_note.empty()) sink.Message(plan.key_note);
    return std::nullopt;
  }
  // Every line before the file is touched must arrive whole: a made-up
  // password shown nowhere would leave the file encrypted for good. The
  // summary line is for scripts (with -c on standard error); the made-up
  // password's own line is for the person at the terminal.
  if (plan.made_up) {
    if (const int err = sink.Message("made-up password (keep it): " + command.password)) {
      return CannotWrite(sink, command, "standard error", err);
    }
  }
  // On a terminal a hostile name must not set the window's title or forge a
  // second line: its control bytes show as \xNN. Scripts read the line from a
  // pipe or a file, which get the raw bytes.
  std::size_t unused_columns = 0;
  const bool on_terminal = command.to_stdout ? around.stderr_terminal(&unused_columns) : around.stdout_terminal();
  std::string summary = SummaryLine(command);
  if (on_terminal) summary = EscapeForTerminal(summary.substr(0, summary.size() - 1)) + "\n";
  if (const int err = (command.to_stdout ? sink.err : sink.out)(summary)) {
    return CannotWrite(sink, command, command.to_stdout ? "standard error" : "standard output", err);
  }
  if (!plan.key_note.empty()) {
    if (const int err = sink.Message(plan.key_note)) return CannotWrite(sink, command, "standard error", err);
  }
  return std::nullopt;
}

namespace {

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

// The file job's outcome in ctx, as a result.
Result Outcome(bool ok, const KeyContext& ctx) {
  Result result;
  result.ok = ok;
  result.status = ctx.status;
  result.error = ctx.error;
  result.detail = ctx.detail;
  return result;
}

// Whether the content check stopped the file operation.
bool ContentRefused(const Result& result) {
  return result.status == StatusRefused && result.detail == DetailContentRefused;
}

// -t: the file decrypted in memory (its start, and chunks spread over the
// rest when the start looks random) and judged; nothing is written.
Result CheckPassword(const Plan& plan) {
  KeyContext ctx = plan.key;
  ContentJudge judge(ctx.table);
  FileOptions options;
  options.no_follow = plan.command.no_follow;
  options.check = [&judge](const std::uint8_t* bytes, std::size_t n) { return Answer(judge.Add(bytes, n)); };
  const char* path = plan.command.standard_input ? nullptr : plan.command.file.c_str();
  Result result = Outcome(CheckDecryption(ctx, path, options), ctx);
  if (!result.ok && !ContentRefused(result)) return result;
  result.kind = judge.Finish();
  result.format = judge.format();
  result.seen = judge.seen();
  result.too_short = judge.too_short();
  return result;
}

}  // namespace

Result Transform(const Plan& plan, const Surroundings& around, const Sink& sink) {
  if (plan.command.test) return CheckPassword(plan);
  const Command& command = plan.command;
  // A long job shows how far it has come, on a terminal only: standard output
  // carries the summary line alone, and a log file gets no redrawn lines.
  std::size_t columns = 0;
  const bool terminal = around.stderr_terminal(&columns);
  ProgressLine progress(stderr, columns);
  FileOptions options;
  options.no_follow = command.no_follow;
  options.notice = [&progress, &sink](const std::string& note) {
    progress.Clear();
    sink.Message(note);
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
  KeyContext ctx = plan.key;
  ContentJudge judge(plan.decrypt ? ctx.table : nullptr);
  if (!command.force) {
    options.check_input = !plan.decrypt;
    options.check = [&judge](const std::uint8_t* bytes, std::size_t n) { return Answer(judge.Add(bytes, n)); };
  }
  const char* file = command.file.c_str();
  bool ok;
  if (command.to_stdout) {
    const OutputHandle out = platform::StandardOutput();
    const char* path = command.standard_input ? nullptr : file;
    ok = plan.decrypt ? DecryptToOutput(ctx, path, out, options) : EncryptToOutput(ctx, path, out, options);
  } else {
    ok = plan.decrypt ? DecryptFile(ctx, file, options) : EncryptFile(ctx, file, options);
  }
  progress.Clear();
  Result result = Outcome(ok, ctx);
  result.too_short = judge.too_short();
  return result;
}

namespace {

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
    {StatusInputOpenFailed, DetailNone, kExitNotChanged, ""},
    {StatusTempOpenFailed, DetailNone, kExitNotChanged, ""},
    {StatusException, DetailNone, kExitNotChanged, ""},
    {StatusIoFailed, DetailNone, kExitNotChanged, ""},
    {StatusIoFailed, DetailOutputFailed, kExitNotChanged, ""},
    {StatusUnsupportedTarget, DetailDirectory, kExitNotChanged, ""},
    {StatusUnsupportedTarget, DetailSpecialFile, kExitNotChanged, ""},
    {StatusUnsupportedTarget, DetailHardLinks, kExitNotChanged, ""},
    {StatusRefused, DetailReadOnly, kExitNotChanged, ""},
    {StatusRefused, DetailNotWritable, kExitNotChanged, ""},
    {StatusRefused, DetailBusy, kExitNotChanged, ""},
    {StatusRefused, DetailInputIsOutput, kExitNotChanged, ""},
    {StatusRefused, DetailOthersInSticky, kExitNotChanged, ""},
    {StatusRefused, DetailInUse, kExitNotChanged, ""},
    {StatusRefused, DetailContentRefused, kExitNotChanged, ""},
    {StatusRefused, DetailSymbolicLink, kExitNotChanged, ", which --no-follow refuses"},
    {StatusRefused, DetailFileFlags, kExitNotChanged, ""},
    {StatusTargetChanged, DetailMoved, kExitNotChanged, ""},
    {StatusTargetChanged, DetailChangedWhileRead, kExitNotChanged, ""},
    {StatusTargetChanged, DetailTemporaryReplaced, kExitNotChanged, ""},
};

// The row of a failure; one the table lacks ends as the file not changed.
const FailureEnding& EndingOf(const Result& result) {
  static constexpr FailureEnding kOther{StatusNone, DetailNone, kExitNotChanged, ""};
  for (const FailureEnding& row : kFailureEndings) {
    if (row.status == result.status && row.detail == result.detail) return row;
  }
  return kOther;
}

// The words for a result too short to judge that shows no structure.
constexpr const char* kTooShort = "too short and too random to tell";

// What the content check found, in the words of -t's answer.
std::string Describe(const Result& result) {
  switch (result.kind) {
    case ContentKind::Text:
      return "text";
    case ContentKind::Format:
      return result.format + " data";
    default:
      return "not random data";
  }
}

// -t's answer: whether the password fits, from the content check's verdict.
int ReportCheck(const Command& command, const Result& result, const Sink& sink) {
  const std::string& file = command.file;
  switch (result.kind) {
    case ContentKind::Random:
      sink.Message(file + ": the password does not fit (the result is random data" +
                   (result.too_short ? std::string("; ") + kTooShort + ": -d -f decrypts it anyway" : "") + ")");
      return kExitNotChanged;
    case ContentKind::Unknown:
      sink.Message(file + ": cannot tell whether the password fits (" +
                   (result.seen == 0                   ? "empty file"
                    : result.seen < ContentJudgedFrom ? "shorter than 16 bytes"
                                                       : "too little varied content") +
                   ")");
      return kExitDone;
    default:
      sink.Message(file + ": the password fits (" + Describe(result) + ")");
      return kExitDone;
  }
}

// The message for a run the content check stopped.
std::string Refusal(const Command& command, const Result& result) {
  const std::string& file = command.file;
  if (result.too_short) {
    if (command.mode == ModeDecrypt) {
      return file + ": with this password the result shows no structure (wrong password? it is " + kTooShort +
             "): " + file + " left unchanged (--force decrypts it anyway)";
    }
    return file + " shows no structure (encrypted already? it is " + kTooShort +
           "): " + file + " left unchanged (--force encrypts it anyway)";
  }
  if (command.mode == ModeDecrypt) {
    return file + ": with this password the result is random data: wrong password? " + file +
           " left unchanged (--force decrypts anyway)";
  }
  return file + " looks encrypted already (its content is random data): " + file + " left unchanged; decrypt with -d, " +
         "or give --force to encrypt it again";
}

}  // namespace

std::string FailureMessage(const Result& result, const std::string& file) {
  KeyContext ctx;
  ctx.status = result.status;
  ctx.error = result.error;
  ctx.detail = result.detail;
  const FailureAccount account = AccountForFailure(ctx, file.c_str());
  return account.reason + EndingOf(result).hint + account.outcome;
}

int FailureExitStatus(const Result& result) { return EndingOf(result).exit_status; }

int Report(const Plan& plan, const Result& result, const Sink& sink) {
  const Command& command = plan.command;
  if (!result.ok && !(command.test && ContentRefused(result))) {
    sink.Message(ContentRefused(result) ? Refusal(command, result) : FailureMessage(result, command.file));
    return FailureExitStatus(result);
  }
  return command.test ? ReportCheck(command, result, sink) : kExitDone;
}

}  // namespace tarnwick::app
