#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string_view>

#include "cli.h"
#include "platform.h"
#include "tarnwick.h"
#include "test_util.h"

namespace tarnwick {
namespace {

using test::Bytes;
using test::RunTool;
using test::ScratchDir;

const char kUsage[] =
    "Corvane encryption tool\n"
    "usage: tarnwick operation -p password filename\n"
    "operation is -e (encrypt) -d (decrypt)\n"
    "example: tarnwick -e -p kd47mv c:\\temp\\myfile.txt\n";

Bytes Transformed(const Bytes& plain, const std::string& password, bool encrypt) {
  return test::Chunkwise(test::Keys(password), plain, encrypt);
}

// One run of the program against a directory holding "f", "g" and "-n".
struct CliCase {
  const char* name;
  std::vector<std::string> args;
  const char* out = nullptr;    // exact standard output; null for the usage text
  const char* err = "";         // exact standard error
  int exit_code = 0;
  const char* changed = nullptr;  // the file transformed, or null when none may change
  bool encrypt = true;
  const char* password = "";
  bool to_stdout = false;  // the result of `changed` is on standard output instead, and the file stays
  const char* kernel = nullptr;  // TARNWICK_KERNEL for the run, or null for none
};

void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public testing::TestWithParam<CliCase> {};

TEST_P(CommandLine, OutputExitStatusAndFile) {
  const CliCase& c = GetParam();
  ScratchDir dir;
  const Bytes original = test::RandomBytes(100, 5);
  const std::vector<std::string> names{"-n", "f", "g"};
  for (const std::string& name : names) test::WriteFile(dir / name, original);
#ifdef _WIN32
  // The program inherits this process's environment (an empty value removes
  // the variable).
  if (c.kernel) _putenv_s(app::kKernelVariable, c.kernel);
  const auto result = RunTool(c.args, dir.path());
  if (c.kernel) _putenv_s(app::kKernelVariable, "");
#else
  std::function<void()> before_exec;
  if (c.kernel) before_exec = [&c] { setenv(app::kKernelVariable, c.kernel, 1); };
  const auto result = RunTool(c.args, dir.path(), before_exec);
#endif
  if (c.to_stdout) {
    const Bytes result_bytes = Transformed(original, c.password, c.encrypt);
    EXPECT_EQ(result.out, std::string(result_bytes.begin(), result_bytes.end()));
  } else {
    EXPECT_EQ(result.out, test::ConsoleText(c.out ? c.out : kUsage));
  }
  EXPECT_EQ(result.err, test::ConsoleText(c.err));
  EXPECT_EQ(result.exit_code, c.exit_code);
  for (const std::string& name : names) {
    const bool changed = !c.to_stdout && c.changed && c.changed == name;
    const Bytes expected = changed ? Transformed(original, c.password, c.encrypt) : original;
    EXPECT_EQ(test::ReadFile(dir / name), expected) << name;
  }
  EXPECT_EQ(dir.List(), names);
}

// Text that the cases below work out when they run, kept for their lifetime.
const char* Kept(const std::string& text) {
  static std::deque<std::string> kept;
  return kept.emplace_back(text).c_str();
}

// The version, and the kernel a run uses: the fastest this processor can run,
// or the one named.
const char* VersionLines(std::string_view kernel = ChunkKernelNames(true).back()) {
  return Kept("tarnwick " TARNWICK_VERSION "\nchunk kernel: " + std::string(kernel) + "\n");
}

std::string KernelList(bool runnable_only) {
  std::string list;
  for (const std::string_view k : ChunkKernelNames(runnable_only)) list += (list.empty() ? "" : ", ") + std::string(k);
  return list;
}

#define VERSION_LINE VersionLines()
#define NO_SUCH_KERNEL(name) \
  Kept("tarnwick: TARNWICK_KERNEL=" name ": no such chunk kernel (the choices: " + KernelList(false) + ")\n")
#define NO_FILE "tarnwick: no file name given\n"
#define P_WITHOUT_VALUE "tarnwick: option '-p' needs a password after it\n"

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    testing::Values(
        // The old rules.
        CliCase{.name = "NoArguments", .args = {}},
        CliCase{.name = "HelpAlone", .args = {"--help"}},
        CliCase{.name = "HelpAfterEverything", .args = {"-e", "-p", "pw", "f", "--help"}},
        CliCase{.name = "HelpFirst", .args = {"--help", "-p", "pw", "f"}},
        CliCase{.name = "HelpAfterUnknownOption", .args = {"-x", "--help"}},
        CliCase{.name = "Encrypt", .args = {"-e", "-p", "pw", "f"}, .out = "encrypting file:'f' with password:pw\n",
                .changed = "f", .password = "pw"},
        CliCase{.name = "Decrypt", .args = {"-d", "-p", "pw", "f"}, .out = "decrypting file:'f' with password:pw\n",
                .changed = "f", .encrypt = false, .password = "pw"},
        CliCase{.name = "AnyOrder", .args = {"f", "-p", "pw", "-d"}, .out = "decrypting file:'f' with password:pw\n",
                .changed = "f", .encrypt = false, .password = "pw"},
        CliCase{.name = "LastModeWins", .args = {"-e", "-d", "-p", "pw", "f"},
                .out = "decrypting file:'f' with password:pw\n", .changed = "f", .encrypt = false, .password = "pw"},
        CliCase{.name = "LastModeWinsBack", .args = {"-d", "-e", "-p", "pw", "f"},
                .out = "encrypting file:'f' with password:pw\n", .changed = "f", .password = "pw"},
        CliCase{.name = "PasswordTakesHelp", .args = {"-p", "--help", "f"},
                .out = "encrypting file:'f' with password:--help\n", .changed = "f", .password = "--help"},
        CliCase{.name = "PasswordTakesOption", .args = {"-p", "-d", "f"}, .out = "encrypting file:'f' with password:-d\n",
                .changed = "f", .password = "-d"},
        CliCase{.name = "PasswordTakesFileName", .args = {"-p", "g", "f"}, .out = "encrypting file:'f' with password:g\n",
                .changed = "f", .password = "g"},
        CliCase{.name = "LastPasswordWins", .args = {"-p", "a", "-p", "b", "f"},
                .out = "encrypting file:'f' with password:b\n", .changed = "f", .password = "b"},
        CliCase{.name = "EmptyPassword", .args = {"-p", "", "f"}, .out = "encrypting file:'f' with password:\n",
                .changed = "f"},
        CliCase{.name = "EmptyArgumentThenFile", .args = {"-p", "pw", "", "f"},
                .out = "encrypting file:'f' with password:pw\n", .changed = "f", .password = "pw"},
        CliCase{.name = "HighBytesPassThrough", .args = {"-p", "\xff\xfe\x80", "f"},
                .out = "encrypting file:'f' with password:\xff\xfe\x80\n", .changed = "f", .password = "\xff\xfe\x80"},

        // Mistakes: the usage text still, and exit status 2 with the reason.
        CliCase{.name = "PasswordButNoFile", .args = {"-d", "-p", "pw"}, .err = NO_FILE, .exit_code = 2},
        CliCase{.name = "EmptyFileNameVariable", .args = {"-d", "-p", "pw", ""}, .err = NO_FILE, .exit_code = 2},
        CliCase{.name = "EmptyArgumentEmptiesFileName", .args = {"-p", "pw", "f", ""},
                .err = "tarnwick: no file name given (the last file name argument is empty)\n", .exit_code = 2},
        CliCase{.name = "TrailingP", .args = {"-e", "f", "-p"}, .err = P_WITHOUT_VALUE, .exit_code = 2},
        CliCase{.name = "PAlone", .args = {"-p"}, .err = P_WITHOUT_VALUE, .exit_code = 2},
        CliCase{.name = "UnknownOptionAndNoFile", .args = {"-x", "-p", "pw"},
                .err = "tarnwick: ignoring unknown option '-x'\n" NO_FILE, .exit_code = 2},
        CliCase{.name = "OptionsEndedButNoFile", .args = {"-p", "pw", "--"}, .err = NO_FILE, .exit_code = 2},

        // What the scan passes over is named on standard error.
        CliCase{.name = "HelpIsCaseSensitive", .args = {"--HELP", "-p", "pw", "f"},
                .out = "encrypting file:'f' with password:pw\n", .err = "tarnwick: ignoring unknown option '--HELP'\n",
                .changed = "f", .password = "pw"},
        CliCase{.name = "UnknownOptionsIgnored", .args = {"-x", "-", "--verbose", "-E", "-p", "pw", "f"},
                .out = "encrypting file:'f' with password:pw\n",
                .err = "tarnwick: ignoring unknown option '-x'\n"
                       "tarnwick: ignoring unknown option '-'\n"
                       "tarnwick: ignoring unknown option '--verbose'\n"
                       "tarnwick: ignoring unknown option '-E'\n",
                .changed = "f", .password = "pw"},
        CliCase{.name = "MistypedDecrypt", .args = {"--decrypt", "-p", "pw", "f"},
                .out = "encrypting file:'f' with password:pw\n",
                .err = "tarnwick: ignoring unknown option '--decrypt'\n", .changed = "f", .password = "pw"},
        CliCase{.name = "GluedOptions", .args = {"-p", "pw", "-dp", "kd47mv", "f"},
                .out = "encrypting file:'f' with password:pw\n",
                .err = "tarnwick: ignoring unknown option '-dp'\n"
                       "tarnwick: several file names given; only 'f' is used\n",
                .changed = "f", .password = "pw"},
        CliCase{.name = "GluedPasswordsNotRepeated", .args = {"-pSekr1t", "--password=Other", "-p", "pw", "f"},
                .out = "encrypting file:'f' with password:pw\n",
                .err = "tarnwick: ignoring unknown option '-p...' (the rest not shown: a password goes in the next "
                       "argument)\n"
                       "tarnwick: ignoring unknown option '--password=...' (the rest not shown: a password goes in "
                       "the next argument)\n",
                .changed = "f", .password = "pw"},
        CliCase{.name = "ControlBytesShownEscaped", .args = {"-\x1b[2J\n", "-p", "pw", "f"},
                .out = "encrypting file:'f' with password:pw\n",
                .err = "tarnwick: ignoring unknown option '-\\x1b[2J\\x0a'\n", .changed = "f", .password = "pw"},
        CliCase{.name = "LastFileWins", .args = {"-p", "pw", "g", "f"}, .out = "encrypting file:'f' with password:pw\n",
                .err = "tarnwick: several file names given; only 'f' is used\n", .changed = "f", .password = "pw"},

        // "--" ends the options.
        CliCase{.name = "DashNameAfterOptionsEnd", .args = {"-e", "-p", "pw", "--", "-n"},
                .out = "encrypting file:'-n' with password:pw\n", .changed = "-n", .password = "pw"},
        CliCase{.name = "OptionsAfterOptionsEndAreNames", .args = {"-p", "pw", "--", "--help", "-d", "-n"},
                .out = "encrypting file:'-n' with password:pw\n",
                .err = "tarnwick: several file names given; only '-n' is used\n", .changed = "-n", .password = "pw"},
        CliCase{.name = "OptionsEndAfterFile", .args = {"f", "-d", "-p", "pw", "--", "g"},
                .out = "decrypting file:'g' with password:pw\n",
                .err = "tarnwick: several file names given; only 'g' is used\n", .changed = "g", .encrypt = false,
                .password = "pw"},
        CliCase{.name = "PasswordTakesOptionsEnd", .args = {"-p", "--", "-n", "f"},
                .out = "encrypting file:'f' with password:--\n",
                .err = "tarnwick: ignoring unknown option '-n'\n", .changed = "f", .password = "--"},

        // "--version" anywhere but as the password.
        CliCase{.name = "VersionAlone", .args = {"--version"}, .out = VERSION_LINE},
        CliCase{.name = "VersionAfterEverything", .args = {"-d", "-p", "pw", "f", "--version"}, .out = VERSION_LINE},
        CliCase{.name = "VersionFirst", .args = {"--version", "-p", "pw", "f", "--help"}, .out = VERSION_LINE},
        CliCase{.name = "VersionAfterUnknownOption", .args = {"-x", "--version", "-p"}, .out = VERSION_LINE},
        CliCase{.name = "HelpBeforeVersion", .args = {"f", "--help", "--version"}},
        CliCase{.name = "PasswordTakesVersion", .args = {"-p", "--version", "f"},
                .out = "encrypting file:'f' with password:--version\n", .changed = "f", .password = "--version"},
        CliCase{.name = "PasswordTakesVersionNoFile", .args = {"-p", "--version"}, .err = NO_FILE, .exit_code = 2},

        // TARNWICK_KERNEL names the kernel for the run, which the version
        // shows; a name that is none of them is a mistake before anything
        // else happens, but help is there whatever it says.
        CliCase{.name = "KernelInVersion", .args = {"--version"}, .out = VersionLines("portable"),
                .kernel = "portable"},
        CliCase{.name = "KernelForRun", .args = {"-d", "-p", "pw", "f"}, .out = "decrypting file:'f' with password:pw\n",
                .changed = "f", .encrypt = false, .password = "pw", .kernel = "scalar"},
        CliCase{.name = "KernelEmptyIsNone", .args = {"--version"}, .out = VERSION_LINE, .kernel = ""},
        CliCase{.name = "KernelUnknown", .args = {"-p", "pw", "f"}, .out = "", .err = NO_SUCH_KERNEL("bogus"),
                .exit_code = 2, .kernel = "bogus"},
        CliCase{.name = "KernelNamesAreCaseSensitive", .args = {"--version"}, .out = "",
                .err = NO_SUCH_KERNEL("Portable"), .exit_code = 2, .kernel = "Portable"},
        CliCase{.name = "KernelUnknownWithHelp", .args = {"--help", "f"}, .kernel = "bogus"},

        // "-c": the result on standard output, the summary on standard error.
        CliCase{.name = "StdoutEncrypt", .args = {"-c", "-p", "pw", "f"},
                .out = "", .err = "encrypting file:'f' with password:pw\n", .changed = "f", .password = "pw",
                .to_stdout = true},
        CliCase{.name = "StdoutLongDecrypt", .args = {"-d", "-p", "pw", "f", "--stdout"},
                .out = "", .err = "decrypting file:'f' with password:pw\n", .changed = "f", .encrypt = false,
                .password = "pw", .to_stdout = true},
        CliCase{.name = "StdoutWithWarning", .args = {"-c", "-p", "pw", "--", "g", "-n"}, .out = "",
                .err = "tarnwick: several file names given; only '-n' is used\n"
                       "encrypting file:'-n' with password:pw\n",
                .changed = "-n", .password = "pw", .to_stdout = true},
        CliCase{.name = "StdoutButNoFile", .args = {"-c", "-p", "pw"}, .err = NO_FILE, .exit_code = 2}),
    [](const testing::TestParamInfo<CliCase>& info) { return std::string(info.param.name); });

TEST(CommandLineRun, FailureIsReportedAfterTheSummary) {
  ScratchDir dir;
  const auto result = RunTool({"-p", "pw", "missing.bin"}, dir.path());
  EXPECT_EQ(result.out, test::ConsoleText("encrypting file:'missing.bin' with password:pw\n"));
  EXPECT_EQ(result.err,
            test::ConsoleText("tarnwick: missing.bin: " + platform::ErrorText(test::kNoSuchFile) + "\n"));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(dir.List().empty());
}

TEST(CommandLineRun, EmptyFileSucceeds) {
  ScratchDir dir;
  test::WriteFile(dir / "e", {});
  const auto result = RunTool({"-p", "pw", "e"}, dir.path());
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(test::ReadFile(dir / "e").empty());
}

// With only a file name, the program makes up a password, shows it, and that
// password decrypts what it encrypted.
TEST(CommandLineRun, DefaultPasswordDecryptsWhatItEncrypted) {
  ScratchDir dir;
  const Bytes original = test::RandomBytes(5000, 11);
  test::WriteFile(dir / "f", original);
  const auto enc = RunTool({"f"}, dir.path());
  ASSERT_EQ(enc.exit_code, 0);
  const std::string prefix = "encrypting file:'f' with password:";
  // The password may hold a line feed byte, which Windows prints as CR LF too.
  const std::string out = test::FromConsole(enc.out);
  ASSERT_EQ(out.rfind(prefix, 0), 0u) << enc.out;
  ASSERT_EQ(out.back(), '\n');
  const std::string password = out.substr(prefix.size(), out.size() - prefix.size() - 1);
  EXPECT_LE(password.size(), 20u);
  for (char ch : password) {
    EXPECT_GE(ch, 1);
    EXPECT_LE(ch, 93);
  }
  EXPECT_EQ(test::ReadFile(dir / "f"), Transformed(original, password, true));
  const auto dec = RunTool({"-d", "-p", password, "f"}, dir.path());
  ASSERT_EQ(dec.exit_code, 0);
  EXPECT_EQ(test::ReadFile(dir / "f"), original);
}

// A kernel this processor cannot run (where it lacks one that is built in) is
// refused by name, with the ones it can run; one it can run is used.
TEST(KernelVariable, RefusesKernelsThisProcessorCannotRun) {
  const std::string before(ChunkKernelName());
  const std::vector<std::string_view> runnable = ChunkKernelNames(true);
  for (const std::string_view name : ChunkKernelNames()) {
    const std::string mistake = app::ChooseKernel(std::string(name).c_str());
    if (std::find(runnable.begin(), runnable.end(), name) != runnable.end()) {
      EXPECT_EQ(mistake, "");
      EXPECT_EQ(ChunkKernelName(), name);
    } else {
      EXPECT_EQ(mistake, "TARNWICK_KERNEL=" + std::string(name) +
                             ": this processor cannot run that kernel (it can run: " + KernelList(true) + ")");
    }
  }
  EXPECT_EQ(ChooseChunkKernel(before), KernelChoice::Chosen);
}

// Draws worked out by hand from the generator's recurrence.
TEST(DefaultPassword, DrawsAndEarlyEnd) {
  EXPECT_EQ(app::GenerateDefaultPassword(0),
            std::string({38, 11, 88, 87, 19, 47, 93, 43, 16, 62, 25, 88, 14, 93, 45, 35, 15, 59, 83, 16}));
  EXPECT_EQ(app::GenerateDefaultPassword(77), std::string({8, 72, 31}));  // fourth draw is 0
  EXPECT_EQ(app::GenerateDefaultPassword(17), "");                       // first draw is 0
}

}  // namespace
}  // namespace tarnwick
