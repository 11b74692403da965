// The steps of a run called one by one, in this process, with a command
// scanned from a line of arguments, the system's answers made up by the test
// and every line written caught: what each step decides and says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "platform.h"
#include "run_steps.h"
#include "tarnwick.h"
#include "test_util.h"

namespace tarnwick {
namespace {

using app::Stop;
using test::ScratchDir;

// A command scanned from the arguments after the program's name.
app::Command Scanned(const std::vector<std::string>& args) {
  // ScanArguments takes an argc/argv pair as main gets it, so the program's name goes first and is
  // skipped there. The c_str pointers stay valid only while args lives, which covers the call
  // below.
  std::vector<const char*> argv{"tarnwick"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return app::ScanArguments(static_cast<int>(argv.size()), argv.data());
}

// The lines a step wrote; a stream set to fail takes nothing and answers
// with its error.
struct Captured {
  // Whatever a step writes is kept here, one string for each stream, so a case can compare whole
  // texts.
  std::string out, err;
  // A nonzero error makes that stream refuse every write. For example, ENOSPC leaves out empty,
  // and the step gets ENOSPC back as the answer to its write.
  int out_error = 0, err_error = 0;
  // Both callbacks capture this, so the Captured must outlive every use of the Sink. Each test
  // keeps it as a local for the whole case.
  app::Sink Sink() {
    return {[this](const std::string& text) { return Take(&out, out_error, text); },
            [this](const std::string& text) { return Take(&err, err_error, text); }};
  }
  // The text is appended only when no error is set, and the error (0 on success) is returned
  // either way. A failing stream therefore shows no partial text.
  static int Take(std::string* to, int error, const std::string& text) {
    if (error == 0) *to += text;
    return error;
  }
};

// A quiet machine: no stream is a terminal, the null device or the file, no
// one else owns the path, no kernel is asked for, and the random bytes are
// all zero (a made-up password of A's).
app::Surroundings Quiet() {
  // Each hook starts in its harmless state, and a case overrides only the hook it tests.
  app::Surroundings around;
  // No standard stream is the named file, so the guards that refuse a stream mixing with the file
  // stay silent.
  around.stream_is_file = [](int, const std::string&) { return false; };
  // An empty string means nothing on the path belongs to another user, so no warning is given.
  around.others_on_path = [](const std::string&) { return std::string(); };
  around.stdout_terminal = [] { return false; };
  // The size_t pointer goes unused, because the answer is always that standard error is not a
  // terminal.
  around.stderr_terminal = [](std::size_t*) { return false; };
  around.goes_nowhere = [](int) { return false; };
  // The hook returns 0 for success. A case that wants failure swaps in a version that returns an
  // error number, as SettleKey does with ENOSYS.
  around.random = [](unsigned char* bytes, std::size_t n) {
    std::fill(bytes, bytes + n, static_cast<unsigned char>(0));
    return 0;
  };
  return around;
}

// The made-up password is expected both in SettleKey's settled result and in Announce's lines, so
// both tables share this one value.
const std::string kMadeUp(app::kMadeUpLength, 'A');

// A null value means unset, and any other value sets the variable for the current process,
// overwriting what was there.
void SetPasswordVariable(const char* value) {
#ifdef _WIN32
  _putenv_s(app::kPasswordVariable, value ? value : "");
#else
  if (value) {
    // The third argument, 1, overwrites a value left by the environment or by an earlier case.
    setenv(app::kPasswordVariable, value, 1);
  } else {
    unsetenv(app::kPasswordVariable);
  }
#endif
}

// The password variable as a case sets it, and as it was after the case.
class PasswordVariable {
 public:
  // The old value is copied into a string before the variable is changed, because the pointer from
  // getenv may not survive setenv.
  explicit PasswordVariable(const char* value) {
    if (const char* now = std::getenv(app::kPasswordVariable)) before_ = now;
    SetPasswordVariable(value);
  }
  // The variable is restored on every exit from the scope, including an early return or a failed
  // assertion. The optional tells "was unset" apart from "was empty".
  ~PasswordVariable() { SetPasswordVariable(before_ ? before_->c_str() : nullptr); }

 private:
  std::optional<std::string> before_;
};

// Help, version and usage, asked for or after a mistake; every other
// command goes on to the next step with nothing said.
struct AnswerCase {
  // Each row gives the arguments, the kernel the environment asks for, and whether standard output
  // fails. It then gives the expected stop and both texts.
  const char* name;
  std::vector<std::string> args;
  const char* kernel;  // the chunk kernel asked for
  int out_error;       // standard output fails with it
  // An empty Stop means the run goes on to the next step. A value is the exit status the run ends
  // with.
  Stop stop;
  std::string out;  // "help", "version", "usage" or the exact text
  std::string err;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class AnswerAsked : public testing::TestWithParam<AnswerCase> {};

// A null kernel leaves the kernel unasked for, and the three special words in out are turned into
// the program's own texts before comparing.
TEST_P(AnswerAsked, AnswersHelpAndVersionAlone) {
  const AnswerCase& c = GetParam();
  Captured seen;
  seen.out_error = c.out_error;
  app::Surroundings around = Quiet();
  around.kernel = c.kernel;
  EXPECT_EQ(app::AnswerAsked(Scanned(c.args), around, seen.Sink()), c.stop);
  // The words help, version and usage stand for whole texts, so the cases need not copy them. Any
  // other string is compared exactly.
  const std::string out = c.out == "help"      ? app::HelpText()
                          : c.out == "version" ? app::VersionLine()
                          : c.out == "usage"   ? app::UsageText()
                                               : c.out;
  EXPECT_EQ(seen.out, out);
  EXPECT_EQ(seen.err, c.err);
}

// Help wins over -e and a file name, and a mistake ends with status 2 and the usage text. A
// command with work to do gets an empty stop and no output.
INSTANTIATE_TEST_SUITE_P(
    Steps, AnswerAsked,
    testing::Values(
        AnswerCase{"Help", {"-e", "-h", "f"}, nullptr, 0, 0, "help", ""},
        AnswerCase{"Version", {"--version"}, nullptr, 0, 0, "version", ""},
        AnswerCase{"Usage", {"--help"}, nullptr, 0, 0, "usage", "tarnwick: every option: tarnwick -h, or man tarnwick\n"},
        AnswerCase{"NoArguments", {}, nullptr, 0, 0, "usage", "tarnwick: every option: tarnwick -h, or man tarnwick\n"},
        AnswerCase{"Mistake", {"-x", "f"}, nullptr, 0, 2, "usage", "tarnwick: unknown option '-x'\n"},
        AnswerCase{"WorkGoesOn", {"-e", "-p", "pw", "f"}, nullptr, 0, std::nullopt, "", ""},
        // Help is there whatever the environment holds; the version names
        // the kernel, so an unknown one is a mistake there.
        AnswerCase{"HelpWithUnknownKernel", {"-h"}, "nonesuch", 0, 0, "help", ""},
        AnswerCase{"VersionWithUnknownKernel", {"--version"}, "nonesuch", 0, 2, "",
                   "tarnwick: TARNWICK_KERNEL=nonesuch: no such chunk kernel (the choices: " +
                       [] {
                         // The expected list is built from ChunkKernelNames(false), joined with ",
                         // ", so the message follows whatever kernels the build has.
                         std::string list;
                         for (const auto k : ChunkKernelNames(false)) list += (list.empty() ? "" : ", ") + std::string(k);
                         return list;
                       }() +
                       ")\n"},
        AnswerCase{"HelpNotWritten", {"-h"}, nullptr, ENOSPC, 1, "",
                   "tarnwick: cannot write to standard output: " + platform::ErrorText(ENOSPC) + "\n"}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// The guards on the standard streams, before any password is read.
struct GuardCase {
  // Each row sets which standard stream is the file, whether standard output is a terminal and
  // what another user owns on the path. It then gives the stop and the error text expected.
  const char* name;
  std::vector<std::string> args;
  int file_stream;          // the standard stream that is the file "f"; -1 none
  bool stdout_terminal;
  // An empty string means nothing on the path is owned by another user. Any other text is placed
  // into the warning.
  const char* others_on_path;  // what another user may change on the path
  Stop stop;
  std::string err;
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class GuardStreams : public testing::TestWithParam<GuardCase> {};

TEST_P(GuardStreams, RefusesStreamsThatMixWithTheFile) {
  const GuardCase& c = GetParam();
  app::Surroundings around = Quiet();
  // Only the chosen stream, paired with the name "f", counts as the file. Any other stream or name
  // is a separate place.
  around.stream_is_file = [&c](int stream, const std::string& file) { return stream == c.file_stream && file == "f"; };
  around.stdout_terminal = [&c] { return c.stdout_terminal; };
  // The text is copied into a new string at each call, so the hook answers the same way however
  // often a step asks.
  around.others_on_path = [&c](const std::string&) { return std::string(c.others_on_path); };
  Captured seen;
  EXPECT_EQ(app::GuardStreams(Scanned(c.args), around, seen.Sink()), c.stop);
  EXPECT_EQ(seen.out, "");
  EXPECT_EQ(seen.err, c.err);
}

// This is the text OthersPath expects, with others_on_path's answer in the middle. With
// --no-follow the warning is not given.
const char kOthersPath[] =
    "tarnwick: warning: f: its path passes through a directory or link that mallory owns, who could lead it to "
    "another file; --no-follow refuses symbolic links on the path\n";

// ErrorIsTheFile stops with status 1 but prints nothing, because the error line would land in the
// file. Under -c the result goes to standard output, so standard output being the file is no
// longer refused. -t writes no result, so a terminal on standard output is allowed.
INSTANTIATE_TEST_SUITE_P(
    Steps, GuardStreams,
    testing::Values(
        GuardCase{"NothingMixes", {"-p", "pw", "f"}, -1, false, "", std::nullopt, ""},
        // Nothing is said where it would land in the file.
        GuardCase{"ErrorIsTheFile", {"-p", "pw", "f"}, 2, false, "", 1, ""},
        GuardCase{"OutputIsTheFile", {"-p", "pw", "f"}, 1, false, "", 1,
                  "tarnwick: standard output goes to the file itself; f left unchanged\n"},
        GuardCase{"OutputIsTheFileWithStdout", {"-c", "-p", "pw", "f"}, 1, false, "", std::nullopt, ""},
        GuardCase{"ResultToTerminal", {"-c", "-p", "pw", "f"}, -1, true, "", 1,
                  "tarnwick: standard output is a terminal: not writing the result of 'f' to it; redirect it, or "
                  "leave out -c\n"},
        GuardCase{"TestToTerminal", {"-t", "-c", "-p", "pw", "f"}, -1, true, "", std::nullopt, ""},
        GuardCase{"InputGivesPasswordAndData", {"-c", "--password-file", "-", "-"}, -1, false, "", 2,
                  "tarnwick: standard input cannot give both the password and the data; - left unchanged\n"},
        GuardCase{"InputIsTheFile", {"--password-file", "-", "f"}, 0, false, "", 2,
                  "tarnwick: standard input cannot give both the password and the data; f left unchanged\n"},
        GuardCase{"OthersPath", {"-p", "pw", "f"}, -1, false, "a directory or link that mallory owns", std::nullopt,
                  kOthersPath},
        GuardCase{"OthersPathNoFollow", {"--no-follow", "-p", "pw", "f"}, -1, false,
                  "a directory or link that mallory owns", std::nullopt, ""}),
    [](const testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

// The password settled from its source, and the key made from it.
struct SettleCase {
  // Each row gives the arguments, the environment variable, the password file's content and the
  // state of the streams and random source. It then gives the expected stop, password and source,
  // and the start of the error text.
  const char* name;
  std::vector<std::string> args;
  const char* variable;  // TARNWICK_PASSWORD; null: unset
  const char* file;      // the content of "pw.txt", which "PWFILE" in args names; null: no such file
  bool nowhere;          // standard output and error go nowhere
  bool random_fails;
  Stop stop;
  std::string password;  // the password settled
  app::PasswordSource source;
  // Only a prefix is given, because some of these messages go on with a path or a system error
  // text that differs between machines.
  std::string err;  // its start
};

void PrintTo(const SettleCase& c, std::ostream* os) { *os << c.name; }

class SettleKey : public testing::TestWithParam<SettleCase> {};

TEST_P(SettleKey, SettlesThePasswordAndItsKey) {
  const SettleCase& c = GetParam();
#ifdef _WIN32
  // The C library removes a variable set to the empty string, so the empty case cannot be set up
  // here.
  if (c.variable && !*c.variable) GTEST_SKIP() << "the C library removes a variable set to the empty string";
#endif
  ScratchDir dir;
  const std::string password_file = dir / "pw.txt";
  // The content is written as bytes, with no conversion, so the "\r\n" in the File case reaches
  // the program as it stands.
  if (c.file) test::WriteFile(password_file, test::Bytes(c.file, c.file + std::char_traits<char>::length(c.file)));
  std::vector<std::string> args = c.args;
  for (std::string& arg : args) {
    // The scratch path is known only once dir exists, so the marker is replaced here.
    if (arg == "PWFILE") arg = password_file;
  }
  const PasswordVariable variable(c.variable);
  app::Surroundings around = Quiet();
  around.goes_nowhere = [&c](int) { return c.nowhere; };
  // ENOSYS comes back from the random source, so making up a password fails and
  // MadeUpWithoutRandomBytes stops with status 1.
  if (c.random_fails) around.random = [](unsigned char*, std::size_t) { return ENOSYS; };
  app::Plan plan;
  plan.command = Scanned(args);
  Captured seen;
  EXPECT_EQ(app::SettleKey(&plan, around, seen.Sink()), c.stop);
  EXPECT_EQ(seen.out, "");
  // Only the start of the error text is compared. For MissingFile that is "cannot read the
  // password from ", and a path and the system's reason follow it.
  EXPECT_EQ(seen.err.substr(0, c.err.size()), c.err);
  // A case that stops has nothing settled to check, so only runs that go on reach the key checks.
  if (c.stop) return;
  EXPECT_TRUE(seen.err.empty()) << seen.err;
  EXPECT_EQ(plan.command.password, c.password);
  EXPECT_EQ(plan.command.source, c.source);
  // The made-up flag must agree with the source, so Announce can tell the user to keep the
  // password.
  EXPECT_EQ(plan.made_up, c.source == app::PasswordSource::kMadeUp);
  const KeyContext expected = test::Keys(c.password);
  // All 256 entries of the key table must match a table made independently from the expected
  // password.
  EXPECT_TRUE(std::equal(plan.key.table, plan.key.table + 256, expected.table));
}

using Source = app::PasswordSource;

// The option wins over the environment, and a password file wins over the environment too, using
// only its first line without "\r\n". With no password, encrypting makes one up, while decrypting
// and -t stop with status 2. An empty variable stops with status 1.
INSTANTIATE_TEST_SUITE_P(
    Steps, SettleKey,
    testing::Values(
        SettleCase{"Option", {"-p", "pw", "f"}, "envpw", nullptr, false, false, std::nullopt, "pw", Source::kOption, ""},
        SettleCase{"Environment", {"-d", "f"}, "envpw", nullptr, false, false, std::nullopt, "envpw",
                   Source::kEnvironment, ""},
        SettleCase{"EmptyEnvironment", {"f"}, "", nullptr, false, false, 1, "", Source::kEnvironment,
                   "tarnwick: TARNWICK_PASSWORD is empty; f left unchanged"},
        SettleCase{"File", {"--password-file", "PWFILE", "f"}, "envpw", "filepw\r\nsecond", false, false,
                   std::nullopt, "filepw", Source::kFile, ""},
        SettleCase{"MissingFile", {"--password-file", "PWFILE", "f"}, nullptr, nullptr, false, false, 1, "",
                   Source::kFile, "tarnwick: cannot read the password from "},
        SettleCase{"MadeUpWhenEncrypting", {"f"}, nullptr, nullptr, false, false, std::nullopt, kMadeUp,
                   Source::kMadeUp, ""},
        SettleCase{"NoneWhenDecrypting", {"-d", "f"}, nullptr, nullptr, false, false, 2, "", Source::kMadeUp,
                   "tarnwick: decrypting needs the password (-p PASSWORD); f left unchanged\n"},
        SettleCase{"NoneWhenTesting", {"-t", "f"}, nullptr, nullptr, false, false, 2, "", Source::kMadeUp,
                   "tarnwick: decrypting needs the password (-p PASSWORD); f left unchanged\n"},
        SettleCase{"MadeUpWouldBeLost", {"f"}, nullptr, nullptr, true, false, 2, "", Source::kMadeUp,
                   "tarnwick: a made-up password would be lost (standard output and error go nowhere)"},
        SettleCase{"MadeUpWithoutRandomBytes", {"f"}, nullptr, nullptr, false, true, 1, "", Source::kMadeUp,
                   "tarnwick: cannot make up a password: "},
        SettleCase{"UnknownCharset", {"--password-charset", "NONESUCH", "-p", "pw", "f"}, nullptr, nullptr, false,
                   false, 2, "", Source::kOption,
                   "tarnwick: --password-charset NONESUCH: unknown character set; f left unchanged\n"}),
    [](const testing::TestParamInfo<SettleCase>& info) { return std::string(info.param.name); });

// The lines said before the file is touched.
struct AnnounceCase {
  // Each row gives a plan with its made-up flag and key note, whether the streams are terminals
  // and whether standard output fails. It then gives the expected stop and both texts.
  const char* name;
  std::vector<std::string> args;
  bool made_up;
  const char* key_note;
  // One flag drives both stdout_terminal and stderr_terminal, so the escaping rule is tested on
  // whichever stream carries the summary.
  bool terminal;  // the summary line's stream is a terminal
  int out_error;  // standard output fails with it
  Stop stop;
  std::string out;
  std::string err;
};

void PrintTo(const AnnounceCase& c, std::ostream* os) { *os << c.name; }

class Announce : public testing::TestWithParam<AnnounceCase> {};

TEST_P(Announce, SaysWhatTheRunDoesBeforeTouchingTheFile) {
  const AnnounceCase& c = GetParam();
  app::Plan plan;
  plan.command = Scanned(c.args);
  plan.made_up = c.made_up;
  // The plan is set up as SettleKey leaves it after making up a password, without running that
  // step.
  if (c.made_up) plan.command.password = kMadeUp;
  plan.key_note = c.key_note;
  app::Surroundings around = Quiet();
  around.stdout_terminal = [&c] { return c.terminal; };
  around.stderr_terminal = [&c](std::size_t*) { return c.terminal; };
  Captured seen;
  seen.out_error = c.out_error;
  EXPECT_EQ(app::Announce(plan, around, seen.Sink()), c.stop);
  EXPECT_EQ(seen.out, c.out);
  EXPECT_EQ(seen.err, c.err);
}

// A made-up password is also repeated on standard error. With -c the summary moves to standard
// error because standard output carries the data, and -t writes only the key note. Control bytes
// in the name are shown as \x escapes only on a terminal.
INSTANTIATE_TEST_SUITE_P(
    Steps, Announce,
    testing::Values(
        AnnounceCase{"Given", {"-p", "pw", "f"}, false, "", false, 0, std::nullopt,
                     "encrypting file:'f' with password:pw\n", ""},
        AnnounceCase{"MadeUp", {"f"}, true, "", false, 0, std::nullopt,
                     "encrypting file:'f' with password:" + kMadeUp + "\n",
                     "tarnwick: made-up password (keep it): " + kMadeUp + "\n"},
        AnnounceCase{"ToStdout", {"-d", "-c", "-p", "pw", "f"}, false, "", false, 0, std::nullopt, "",
                     "decrypting file:'f' with password:pw\n"},
        AnnounceCase{"KeyNote", {"-p", "pw", "f"}, false, "keyed as '?'", false, 0, std::nullopt,
                     "encrypting file:'f' with password:pw\n", "tarnwick: keyed as '?'\n"},
        AnnounceCase{"TestSaysTheNoteAlone", {"-t", "-p", "pw", "f"}, false, "keyed as '?'", false, 0, std::nullopt,
                     "", "tarnwick: keyed as '?'\n"},
        AnnounceCase{"NameEscapedOnTerminal", {"-p", "pw", "a\x1b]0;x\x07"}, false, "", true, 0, std::nullopt,
                     "encrypting file:'a\\x1b]0;x\\x07' with password:pw\n", ""},
        AnnounceCase{"NameRawInPipe", {"-p", "pw", "a\x1b"}, false, "", false, 0, std::nullopt,
                     "encrypting file:'a\x1b' with password:pw\n", ""},
        AnnounceCase{"SummaryNotWritten", {"-p", "pw", "f"}, false, "", false, ENOSPC, 1, "",
                     "tarnwick: cannot write to standard output: " + platform::ErrorText(ENOSPC) +
                         "; f left unchanged\n"}),
    [](const testing::TestParamInfo<AnnounceCase>& info) { return std::string(info.param.name); });

// Each failure of the file job: the exit status and the line the front end
// says, the file job's account with the front end's hint in it.
struct FailureCase {
  // Each row gives a file job failure as status, detail and error number. It then gives the exit
  // status and the text the front end should write after the file name.
  const char* name;
  std::int32_t status;
  int detail;
  int error;
  int exit_status;
  // The text starts with ": " or with a space, depending on the wording, so each row holds its own
  // separator.
  std::string message;  // after "data.bin"
  // Decrypting matters only for the content refusal, whose words depend on the mode.
  bool decrypt = false;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailureTable : public testing::TestWithParam<FailureCase> {};

TEST_P(FailureTable, ExitStatusMessageAndHint) {
  const FailureCase& c = GetParam();
  app::Plan plan;
  // The mode comes from -e or -d, so Report chooses its words as it would for a real command on
  // data.bin.
  plan.command = Scanned({c.decrypt ? "-d" : "-e", "-p", "pw", "data.bin"});
  app::Result result;
  result.status = c.status;
  result.detail = c.detail;
  result.error = c.error;
  Captured seen;
  // Report returns the exit status and writes its line only to standard error.
  EXPECT_EQ(app::Report(plan, result, seen.Sink()), c.exit_status);
  EXPECT_EQ(seen.out, "");
  EXPECT_EQ(seen.err, "tarnwick: data.bin" + c.message + "\n");
  // The file job's own account names no option of the front end.
  KeyContext ctx;
  ctx.status = c.status;
  ctx.detail = c.detail;
  ctx.error = c.error;
  // "--" would mean an option such as --force or --no-follow. Only Report adds those hints, so
  // DescribeFailure must contain none.
  EXPECT_EQ(DescribeFailure(ctx, "data.bin").find("--"), std::string::npos) << DescribeFailure(ctx, "data.bin");
}

// The expected texts take the system's own wording for each error number, so the table holds on
// every platform.
const std::string kNoSuchFile = platform::ErrorText(test::kNoSuchFile);
const std::string kNoSpace = platform::ErrorText(ENOSPC);
const std::string kAccess = platform::ErrorText(EACCES);

// Most failures end with "left unchanged". The content refusal changes its wording with -d, and
// each row expects exit status 1.
INSTANTIATE_TEST_SUITE_P(
    Steps, FailureTable,
    testing::Values(
        FailureCase{"InputOpenFailed", StatusInputOpenFailed, DetailNone, test::kNoSuchFile, 1, ": " + kNoSuchFile},
        FailureCase{"Exception", StatusException, DetailNone, 0, 1, ": out of memory; left unchanged"},
        FailureCase{"IoFailed", StatusIoFailed, DetailNone, ENOSPC, 1, ": " + kNoSpace + "; left unchanged"},
        FailureCase{"OutputFailed", StatusIoFailed, DetailOutputFailed, ENOSPC, 1,
                    ": cannot write the result: " + kNoSpace},
        FailureCase{"Directory", StatusUnsupportedTarget, DetailDirectory, 0, 1, ": is a directory; left unchanged"},
        FailureCase{"SpecialFile", StatusUnsupportedTarget, DetailSpecialFile, 0, 1,
                    ": not a regular file; left unchanged"},
        FailureCase{"HardLinks", StatusUnsupportedTarget, DetailHardLinks, 0, 1,
                    ": has more than one hard link; replacing it would leave the other names with the old content, "
                    "so it is left unchanged"},
        FailureCase{"ReadOnly", StatusRefused, DetailReadOnly, 0, 1, ": read-only; left unchanged"},
        FailureCase{"NotWritable", StatusRefused, DetailNotWritable, EACCES, 1, ": " + kAccess + "; left unchanged"},
        FailureCase{"Busy", StatusRefused, DetailBusy, 0, 1,
                    " is locked by another program (a tarnwick run, or any program holding a lock on it); left "
                    "unchanged"},
        FailureCase{"InputIsOutput", StatusRefused, DetailInputIsOutput, 0, 1,
                    ": input file is output file; nothing written"},
        FailureCase{"OthersInSticky", StatusRefused, DetailOthersInSticky, EPERM, 1,
                    ": another user's file in a directory with the sticky bit (as /tmp), where only its owner may "
                    "replace it; left unchanged"},
        FailureCase{"InUse", StatusRefused, DetailInUse, 0, 1, " is in use by another program; left unchanged"},
        FailureCase{"ContentRefusedEncrypting", StatusRefused, DetailContentRefused, 0, 1,
                    " looks encrypted already (its content is random data): data.bin left unchanged; decrypt with -d, or "
                    "give --force to encrypt it again"},
        FailureCase{"ContentRefusedDecrypting", StatusRefused, DetailContentRefused, 0, 1,
                    ": with this password the result is random data: wrong password? data.bin left unchanged "
                    "(--force decrypts anyway)",
                    true},
        FailureCase{"SymbolicLink", StatusRefused, DetailSymbolicLink, 0, 1,
                    ": a symbolic link on its path, which --no-follow refuses; left unchanged"},
        FailureCase{"FileFlags", StatusRefused, DetailFileFlags, EPERM, 1,
                    ": it or its directory is append-only or immutable (see lsattr); left unchanged"},
        FailureCase{"Moved", StatusTargetChanged, DetailMoved, 0, 1, ": moved or replaced during the run; left unchanged"},
        FailureCase{"ChangedWhileRead", StatusTargetChanged, DetailChangedWhileRead, 0, 1,
                    ": changed by another program during the run; left unchanged"},
        FailureCase{"TemporaryReplaced", StatusTargetChanged, DetailTemporaryReplaced, 0, 1,
                    ": its temporary file was replaced by another program during the run; left unchanged"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The content check's refusal of a file too short to tell says so, in the
// words of the mode; -t's answer comes from the check's verdict.
struct CheckCase {
  // Each row gives the check's verdict as kind, format, bytes seen and whether the file was too
  // short to tell. It then gives the expected exit status and error text.
  const char* name;
  std::vector<std::string> args;
  bool ok;
  bool refused;  // the content check stopped the run
  ContentKind kind;
  const char* format;
  std::uint64_t seen;
  bool too_short;
  int exit_status;
  std::string err;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class ContentReport : public testing::TestWithParam<CheckCase> {};

TEST_P(ContentReport, SaysTheCheckInTheWordsOfTheMode) {
  const CheckCase& c = GetParam();
  app::Plan plan;
  plan.command = Scanned(c.args);
  app::Result result;
  result.ok = c.ok;
  // Only a refusal sets a status. Otherwise the result keeps its default status, as after a run
  // that was not stopped.
  if (c.refused) {
    result.status = StatusRefused;
    result.detail = DetailContentRefused;
  }
  result.kind = c.kind;
  result.format = c.format;
  // seen is the number of bytes the check looked at. The too_short flag, not seen alone, selects
  // the "too short and too random to tell" wording, as ShortEncrypting shows.
  result.seen = c.seen;
  result.too_short = c.too_short;
  Captured seen;
  EXPECT_EQ(app::Report(plan, result, seen.Sink()), c.exit_status);
  EXPECT_EQ(seen.out, "");
  EXPECT_EQ(seen.err, c.err);
}

// Under -t a fitting password exits 0 and names the kind, and a random result exits 1. An empty,
// short or unvaried file also exits 0, saying it cannot tell. TestShort's 9 bytes fall under the
// 16-byte minimum.
INSTANTIATE_TEST_SUITE_P(
    Steps, ContentReport,
    testing::Values(
        CheckCase{"Done", {"-p", "pw", "f"}, true, false, ContentKind::Unknown, "", 0, false, 0, ""},
        CheckCase{"ShortEncrypting", {"-p", "pw", "f"}, false, true, ContentKind::Random, "", 20, true, 1,
                  "tarnwick: f shows no structure (encrypted already? it is too short and too random to tell): "
                  "f left unchanged (--force encrypts it anyway)\n"},
        CheckCase{"ShortDecrypting", {"-d", "-p", "pw", "f"}, false, true, ContentKind::Random, "", 20, true, 1,
                  "tarnwick: f: with this password the result shows no structure (wrong password? it is too short "
                  "and too random to tell): f left unchanged (--force decrypts it anyway)\n"},
        CheckCase{"TestText", {"-t", "-p", "pw", "f"}, true, false, ContentKind::Text, "", 500, false, 0,
                  "tarnwick: f: the password fits (text)\n"},
        CheckCase{"TestFormat", {"-t", "-p", "pw", "f"}, true, false, ContentKind::Format, "gzip", 500, false, 0,
                  "tarnwick: f: the password fits (gzip data)\n"},
        CheckCase{"TestVaried", {"-t", "-p", "pw", "f"}, true, false, ContentKind::Varied, "", 500, false, 0,
                  "tarnwick: f: the password fits (not random data)\n"},
        CheckCase{"TestRandom", {"-t", "-p", "pw", "f"}, false, true, ContentKind::Random, "", 500, false, 1,
                  "tarnwick: f: the password does not fit (the result is random data)\n"},
        CheckCase{"TestRandomShort", {"-t", "-p", "pw", "f"}, false, true, ContentKind::Random, "", 20, true, 1,
                  "tarnwick: f: the password does not fit (the result is random data; too short and too random to "
                  "tell: -d -f decrypts it anyway)\n"},
        CheckCase{"TestEmpty", {"-t", "-p", "pw", "f"}, true, false, ContentKind::Unknown, "", 0, false, 0,
                  "tarnwick: f: cannot tell whether the password fits (empty file)\n"},
        CheckCase{"TestShort", {"-t", "-p", "pw", "f"}, true, false, ContentKind::Unknown, "", 9, false, 0,
                  "tarnwick: f: cannot tell whether the password fits (shorter than 16 bytes)\n"},
        CheckCase{"TestUnvaried", {"-t", "-p", "pw", "f"}, true, false, ContentKind::Unknown, "", 4000, false, 0,
                  "tarnwick: f: cannot tell whether the password fits (too little varied content)\n"}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// The steps in order on a file, as Run takes them: the file is encrypted
// under the password, and -t then finds that it fits.
TEST(RunSteps, TransformThenCheckThePassword) {
  // The file is 3000 bytes from test::TextBytes, so that -t can recognise text after decrypting.
  ScratchDir dir;
  const std::string file = dir / "notes.txt";
  const test::Bytes text = test::TextBytes(3000, 7);
  test::WriteFile(file, text);
  // The order matters. -t runs on the file that -e has just encrypted, and it finds the password
  // fits only because of that.
  for (const char* mode : {"-e", "-t"}) {
    SCOPED_TRACE(mode);
    app::Plan plan;
    plan.command = Scanned({mode, "-p", "pw", file});
    const app::Surroundings around = Quiet();
    Captured seen;
    // An empty stop from both steps means the run goes on to Transform, as Run would.
    ASSERT_EQ(app::SettleKey(&plan, around, seen.Sink()), std::nullopt);
    ASSERT_EQ(app::Announce(plan, around, seen.Sink()), std::nullopt);
    const app::Result result = app::Transform(plan, around, seen.Sink());
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(app::Report(plan, result, seen.Sink()), 0);
    // mode is a const char*, so it is wrapped in a std::string to compare text rather than
    // pointers.
    if (mode == std::string("-e")) {
      EXPECT_EQ(seen.out, "encrypting file:'" + file + "' with password:pw\n");
      EXPECT_EQ(seen.err, "");
      // The expected bytes are worked out separately, chunk by chunk, with a key made from the
      // same password.
      EXPECT_EQ(test::ReadFile(file), test::Chunkwise(test::Keys("pw"), text, true));
    } else {
      // -t writes no summary line, and its verdict goes to standard error only.
      EXPECT_EQ(seen.out, "");
      EXPECT_EQ(seen.err, "tarnwick: " + file + ": the password fits (text)\n");
    }
  }
}

}  // namespace
}  // namespace tarnwick
