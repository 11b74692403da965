/*
 * Runs the tarnwick program through test::RunTool in a scratch directory and compares its standard
 * output, standard error, exit status and the files it leaves with exact expectations. Two
 * parameter tables drive most of it: CliCase covers argument parsing, help, version, kernels and
 * -c, and CheckRunCase covers the content check. Expected file bytes come from Transformed, the
 * chunkwise reference under the same password. The remaining tests call app::ChooseKernel and
 * app::MakeUpPassword directly, checking the kernel refusal text and how random bytes become
 * password characters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string_view>

#include "cli.h"
#include "platform.h"
#include "tarnwick.h"
#include "format_fixtures.h"
#include "test_util.h"

namespace tarnwick {
namespace {

using test::Bytes;
using test::RunTool;
using test::ScratchDir;

// Standard output expected from any CliCase that leaves out .out, which covers the help and
// mistake cases: they print this text and give their reason on standard error.
const char kUsage[] =
    "Corvane encryption tool\n"
    "usage: tarnwick operation -p password filename\n"
    "operation is -e (encrypt) -d (decrypt)\n"
    "example: tarnwick -e -p kd47mv c:\\temp\\myfile.txt\n";

// Reference result for a whole file: test::Chunkwise applied with the key table that test::Keys
// builds from the password. The program's in-place result and its -c output must equal it byte for
// byte.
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
  // The password Transformed uses for the expected bytes; it must be the one the arguments give,
  // or the empty password when they give none.
  const char* password = "";
  bool to_stdout = false;  // the result of `changed` is on standard output instead, and the file stays
  // On Windows it is put into this process's environment around the run; elsewhere it is set only
  // in the child before exec, so the test process keeps its own environment.
  const char* kernel = nullptr;  // TARNWICK_KERNEL for the run, or null for none
};

void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public testing::TestWithParam<CliCase> {};

// Each file starts as the same 15 random bytes. Afterwards at most the file named by changed
// differs, and only when the result did not go to standard output; the listing must hold exactly
// the three names, so no temporary file may be left behind.
TEST_P(CommandLine, OutputExitStatusAndFile) {
  const CliCase& c = GetParam();
  ScratchDir dir;
  // Shorter than the content check judges: any password goes ahead.
  const Bytes original = test::RandomBytes(15, 5);
  // Kept in the order the final check expects dir.List() to give; '-' comes before the letters in
  // byte order. "-n" lets cases pass a file name that looks like an option.
  const std::vector<std::string> names{"-n", "f", "g"};
  for (const std::string& name : names) test::WriteFile(dir / name, original);
#ifdef _WIN32
  // The program inherits this process's environment (an empty value removes
  // the variable).
  if (c.kernel) _putenv_s(app::kKernelVariable, c.kernel);
  const auto result = RunTool(c.args, dir.path());
  // Removed again so that later cases, which start the program from this same environment, do not
  // inherit the kernel.
  if (c.kernel) _putenv_s(app::kKernelVariable, "");
#else
  std::function<void()> before_exec;
  if (c.kernel) before_exec = [&c] { setenv(app::kKernelVariable, c.kernel, 1); };
  const auto result = RunTool(c.args, dir.path(), before_exec);
#endif
  if (c.to_stdout) {
    // With -c the expected standard output is the raw transformed bytes, compared as a string and
    // not passed through test::ConsoleText as the text cases are.
    const Bytes result_bytes = Transformed(original, c.password, c.encrypt);
    EXPECT_EQ(result.out, std::string(result_bytes.begin(), result_bytes.end()));
  } else {
    EXPECT_EQ(result.out, test::ConsoleText(c.out ? c.out : kUsage));
  }
  // Standard error is always compared exactly, and must be empty unless the case names a text.
  EXPECT_EQ(result.err, test::ConsoleText(c.err));
  EXPECT_EQ(result.exit_code, c.exit_code);
  for (const std::string& name : names) {
    // c.changed is a const char* compared with a std::string, so this compares text, not pointers;
    // a null changed means no file may change.
    const bool changed = !c.to_stdout && c.changed && c.changed == name;
    const Bytes expected = changed ? Transformed(original, c.password, c.encrypt) : original;
    EXPECT_EQ(test::ReadFile(dir / name), expected) << name;
  }
  EXPECT_EQ(dir.List(), names);
}

// Text that the cases below work out when they run, kept for their lifetime.
const char* Kept(const std::string& text) {
  // A deque does not move its existing elements when one is appended at the end, so each pointer
  // handed out stays valid for the rest of the program; a vector could reallocate and leave
  // earlier pointers dangling.
  static std::deque<std::string> kept;
  return kept.emplace_back(text).c_str();
}

// The version, and the kernel a run uses: the fastest this processor can run,
// or the one named.
const char* VersionLines(std::string_view kernel = ChunkKernelNames(true).back()) {
  // The default is the last name ChunkKernelNames(true) returns. TARNWICK_VERSION is joined to its
  // neighbours as a string literal, so it must expand to one.
  return Kept("tarnwick " TARNWICK_VERSION "\nchunk kernel: " + std::string(kernel) + "\n");
}

// Joins the names with ", ": names a, b and c give "a, b, c", and an empty list gives an empty
// string.
std::string KernelList(bool runnable_only) {
  std::string list;
  for (const std::string_view k : ChunkKernelNames(runnable_only)) list += (list.empty() ? "" : ", ") + std::string(k);
  return list;
}

#define VERSION_LINE VersionLines()
// name is pasted into a string literal, so it must be a literal itself. The choices list every
// built-in kernel, not only the runnable ones the run-time refusal lists.
#define NO_SUCH_KERNEL(name) \
  Kept("tarnwick: TARNWICK_KERNEL=" name ": no such chunk kernel (the choices: " + KernelList(false) + ")\n")
#define NO_FILE "tarnwick: no file name given\n"
#define EVERY_OPTION "tarnwick: every option: tarnwick -h, or man tarnwick\n"
#define P_WITHOUT_VALUE "tarnwick: option '-p' needs a password after it\n"

// Fields a case leaves out take the struct's defaults: the usage text on standard output, nothing
// on standard error, exit status 0, no file changed, encryption, the empty password. Of --help and
// --version the first one given wins, and both win over unknown options and a trailing -p unless
// taken as the value of -p. A bad TARNWICK_KERNEL is refused even with --version, but not with
// --help.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    testing::Values(
        // The old rules.
        CliCase{.name = "NoArguments", .args = {}, .err = EVERY_OPTION},
        CliCase{.name = "HelpAlone", .args = {"--help"}, .err = EVERY_OPTION},
        CliCase{.name = "HelpAfterEverything", .args = {"-e", "-p", "pw", "f", "--help"}, .err = EVERY_OPTION},
        CliCase{.name = "HelpFirst", .args = {"--help", "-p", "pw", "f"}, .err = EVERY_OPTION},
        CliCase{.name = "HelpAfterUnknownOption", .args = {"-x", "--help"}, .err = EVERY_OPTION},
        CliCase{.name = "HelpAfterSeveralNames", .args = {"f", "g", "--help"}, .err = EVERY_OPTION},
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
                .err = "tarnwick: unknown option '-x'\n", .exit_code = 2},
        CliCase{.name = "OptionsEndedButNoFile", .args = {"-p", "pw", "--"}, .err = NO_FILE, .exit_code = 2},

        // What the program does not understand is a mistake: nothing is touched.
        CliCase{.name = "HelpIsCaseSensitive", .args = {"--HELP", "-p", "pw", "f"},
                .err = "tarnwick: unknown option '--HELP'\n", .exit_code = 2},
        CliCase{.name = "FirstUnknownOptionNamed", .args = {"-x", "-", "--verbose", "-E", "-p", "pw", "f"},
                .err = "tarnwick: unknown option '-x'\n", .exit_code = 2},
        CliCase{.name = "MistypedDecrypt", .args = {"--decrypt", "-p", "pw", "f"},
                .err = "tarnwick: unknown option '--decrypt'\n", .exit_code = 2},
        CliCase{.name = "GluedOptions", .args = {"-dp", "kd47mv", "f"}, .err = "tarnwick: unknown option '-dp'\n",
                .exit_code = 2},
        CliCase{.name = "MistypedPasswordFile", .args = {"--pasword-file", "g", "f"},
                .err = "tarnwick: unknown option '--pasword-file'\n", .exit_code = 2},
        CliCase{.name = "GluedPasswordsNotRepeated", .args = {"-pSekr1t", "--password=Other", "-p", "pw", "f"},
                .err = "tarnwick: unknown option '-p...' (the rest not shown: a password goes in the next "
                       "argument)\n",
                .exit_code = 2},
        CliCase{.name = "GluedLongPasswordNotRepeated", .args = {"--password=Other", "f"},
                .err = "tarnwick: unknown option '--password=...' (the rest not shown: a password goes in the next "
                       "argument)\n",
                .exit_code = 2},
        CliCase{.name = "ControlBytesShownEscaped", .args = {"-\x1b[2J\n", "-p", "pw", "f"},
                .err = "tarnwick: unknown option '-\\x1b[2J\\x0a'\n", .exit_code = 2},
        CliCase{.name = "TwoFileNames", .args = {"-p", "pw", "g", "f"},
                .err = "tarnwick: several file names given ('g', 'f'); give one\n", .exit_code = 2},
        CliCase{.name = "PasswordOfTwoWords", .args = {"-e", "-p", "my", "secret", "f"},
                .err = "tarnwick: several file names given ('secret', 'f'); give one\n", .exit_code = 2},
        CliCase{.name = "StandardInputInPlace", .args = {"-p", "pw", "-"},
                .err = "tarnwick: cannot change standard input in place; use -c\n", .exit_code = 2},

        // -f and -t are options; -t on a short binary file cannot tell, and
        // writes nothing.
        CliCase{.name = "Force", .args = {"-f", "-d", "-p", "pw", "f"}, .out = "decrypting file:'f' with password:pw\n",
                .changed = "f", .encrypt = false, .password = "pw"},
        CliCase{.name = "TestShortFile", .args = {"--test", "-p", "pw", "f"}, .out = "",
                .err = "tarnwick: f: cannot tell whether the password fits (shorter than 16 bytes)\n"},

        // "--" ends the options.
        CliCase{.name = "DashNameAfterOptionsEnd", .args = {"-e", "-p", "pw", "--", "-n"},
                .out = "encrypting file:'-n' with password:pw\n", .changed = "-n", .password = "pw"},
        CliCase{.name = "OptionsAfterOptionsEndAreNames", .args = {"-p", "pw", "--", "--help", "-d", "-n"},
                .err = "tarnwick: several file names given ('--help', '-d', '-n'); give one\n", .exit_code = 2},
        CliCase{.name = "OptionsEndAfterFile", .args = {"f", "-d", "-p", "pw", "--", "g"},
                .err = "tarnwick: several file names given ('f', 'g'); give one\n", .exit_code = 2},
        CliCase{.name = "PasswordTakesOptionsEnd", .args = {"-p", "--", "f"}, .out = "encrypting file:'f' with password:--\n",
                .changed = "f", .password = "--"},

        // "--version" anywhere but as the password.
        CliCase{.name = "VersionAlone", .args = {"--version"}, .out = VERSION_LINE},
        CliCase{.name = "VersionAfterEverything", .args = {"-d", "-p", "pw", "f", "--version"}, .out = VERSION_LINE},
        CliCase{.name = "VersionFirst", .args = {"--version", "-p", "pw", "f", "--help"}, .out = VERSION_LINE},
        CliCase{.name = "VersionAfterUnknownOption", .args = {"-x", "--version", "-p"}, .out = VERSION_LINE},
        CliCase{.name = "HelpBeforeVersion", .args = {"f", "--help", "--version"}, .err = EVERY_OPTION},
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
        CliCase{.name = "KernelUnknownWithHelp", .args = {"--help", "f"}, .err = EVERY_OPTION, .kernel = "bogus"},

        // "-c": the result on standard output, the summary on standard error.
        CliCase{.name = "StdoutEncrypt", .args = {"-c", "-p", "pw", "f"},
                .out = "", .err = "encrypting file:'f' with password:pw\n", .changed = "f", .password = "pw",
                .to_stdout = true},
        CliCase{.name = "StdoutLongDecrypt", .args = {"-d", "-p", "pw", "f", "--stdout"},
                .out = "", .err = "decrypting file:'f' with password:pw\n", .changed = "f", .encrypt = false,
                .password = "pw", .to_stdout = true},
        CliCase{.name = "StdoutNameAfterOptionsEnd", .args = {"-c", "-p", "pw", "--", "-n"}, .out = "",
                .err = "encrypting file:'-n' with password:pw\n", .changed = "-n", .password = "pw", .to_stdout = true},
        CliCase{.name = "StdoutButNoFile", .args = {"-c", "-p", "pw"}, .err = NO_FILE, .exit_code = 2}),
    [](const testing::TestParamInfo<CliCase>& info) { return std::string(info.param.name); });

// The content check seen from the command line: "f" holds text, text
// encrypted under "pw", random bytes, a gzip header and random bytes, or
// zeros encrypted under "pw", and nothing changes when the run is refused or
// only tests the password.
enum class Content { kText, kEncryptedText, kRandom, kGzip, kEncryptedZeros, kShortKey };

// Unlike CliCase, every field but changed must be given; out and err are exact texts for a
// directory holding only f.
struct CheckRunCase {
  const char* name;
  Content content;
  std::vector<std::string> args;
  const char* out;
  const char* err;
  int exit_code;
  bool changed = false;  // f holds the result of the run (mode and password from the arguments)
};

void PrintTo(const CheckRunCase& c, std::ostream* os) { *os << c.name; }

class ContentCheckRun : public testing::TestWithParam<CheckRunCase> {};

// Writes 3000 bytes of the chosen content to f, runs the program, checks both texts and the
// status, then compares f with what the arguments should have made of it.
TEST_P(ContentCheckRun, RefusesRandomResultsAndTests) {
  const CheckRunCase& c = GetParam();
  ScratchDir dir;
  const Bytes text = test::TextBytes(3000, 7);
  // Kinds other than text and encrypted text start as random bytes; kRandom keeps them, and the
  // following lines replace them for the remaining kinds. Text and random bytes share the seed 7.
  Bytes content = c.content == Content::kText            ? text
                  : c.content == Content::kEncryptedText ? Transformed(text, "pw", true)
                                                         : test::RandomBytes(3000, 7);
  if (c.content == Content::kEncryptedZeros) content = Transformed(Bytes(3000, 0), "pw", true);
  // Gzip data encrypted under pw: decrypting with pw yields a known format, which the check
  // accepts and -t reports as gzip data.
  if (c.content == Content::kGzip) content = Transformed(fixture::Gzip(), "pw", true);
  // 32 bytes lies in the span from 16 bytes to 1 KiB where, as the cases show, content without
  // structure is too short to judge.
  if (c.content == Content::kShortKey) content = test::RandomBytes(32, 7);  // a raw key, random by nature
  test::WriteFile(dir / "f", content);
  const auto result = RunTool(c.args, dir.path());
  EXPECT_EQ(result.out, test::ConsoleText(c.out));
  EXPECT_EQ(result.err, test::ConsoleText(c.err));
  EXPECT_EQ(result.exit_code, c.exit_code);
  Bytes expected = content;
  // The expected result is worked out from args: decryption when "-d" is present, otherwise
  // encryption, with the argument after "-p" as the password. A case with changed set must
  // therefore hold "-p" and a value after it; {"-f", "-p", "pw", "f"} means encryption under pw.
  if (c.changed) {
    const bool decrypt = std::find(c.args.begin(), c.args.end(), "-d") != c.args.end();
    const auto p = std::find(c.args.begin(), c.args.end(), "-p");
    expected = Transformed(content, *(p + 1), !decrypt);
  }
  EXPECT_EQ(test::ReadFile(dir / "f"), expected);
  // Whether the run changed f or was refused, no other file, such as a temporary one, may remain.
  EXPECT_EQ(dir.List(), std::vector<std::string>{"f"});
}

#define ENC_PW "encrypting file:'f' with password:pw\n"
#define DEC_PW "decrypting file:'f' with password:pw\n"
#define DEC_PX "decrypting file:'f' with password:px\n"
#define ENCRYPTED_ALREADY                                                                               \
  "tarnwick: f looks encrypted already (its content is random data): f left unchanged; decrypt with -d, " \
  "or give --force to encrypt it again\n"
#define WRONG_PASSWORD \
  "tarnwick: f: with this password the result is random data: wrong password? f left unchanged (--force decrypts anyway)\n"

// With -c the summary goes to standard error, so ENC_PW ENCRYPTED_ALREADY, joined as adjacent
// literals, expects it before the refusal there, with standard output empty. -t prints no summary,
// only its verdict; it exits 1 when the password does not fit, 0 when it fits or cannot tell, and
// 2 without a password.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContentCheckRun,
    testing::Values(
        CheckRunCase{"EncryptText", Content::kText, {"-p", "pw", "f"}, ENC_PW, "", 0, true},
        CheckRunCase{"EncryptEncrypted", Content::kEncryptedText, {"-p", "pw", "f"}, ENC_PW, ENCRYPTED_ALREADY, 1},
        CheckRunCase{"EncryptRandom", Content::kRandom, {"-e", "-p", "pw", "f"}, ENC_PW, ENCRYPTED_ALREADY, 1},
        CheckRunCase{"EncryptRandomForced", Content::kRandom, {"-f", "-p", "pw", "f"}, ENC_PW, "", 0, true},
        CheckRunCase{"EncryptRandomToStdoutRefused", Content::kRandom, {"-c", "-p", "pw", "f"}, "",
                     ENC_PW ENCRYPTED_ALREADY, 1},
        CheckRunCase{"DecryptRightPassword", Content::kEncryptedText, {"-d", "-p", "pw", "f"}, DEC_PW, "", 0, true},
        CheckRunCase{"DecryptWrongPassword", Content::kEncryptedText, {"-d", "-p", "px", "f"}, DEC_PX, WRONG_PASSWORD,
                     1},
        CheckRunCase{"DecryptWrongPasswordForced", Content::kEncryptedText, {"-d", "--force", "-p", "px", "f"}, DEC_PX,
                     "", 0, true},
        CheckRunCase{"DecryptWrongToStdoutNothingWritten", Content::kEncryptedText, {"-d", "-c", "-p", "px", "f"}, "",
                     DEC_PX WRONG_PASSWORD, 1},
        CheckRunCase{"DecryptGzip", Content::kGzip, {"-d", "-p", "pw", "f"}, DEC_PW, "", 0, true},
        CheckRunCase{"TestFits", Content::kEncryptedText, {"-t", "-p", "pw", "f"}, "",
                     "tarnwick: f: the password fits (text)\n", 0},
        CheckRunCase{"TestFitsFormat", Content::kGzip, {"--test", "-p", "pw", "f"}, "",
                     "tarnwick: f: the password fits (gzip data)\n", 0},
        CheckRunCase{"TestDoesNotFit", Content::kEncryptedText, {"-d", "-t", "-p", "px", "f"}, "",
                     "tarnwick: f: the password does not fit (the result is random data)\n", 1},
        CheckRunCase{"TestTooLittleVaried", Content::kEncryptedZeros, {"-t", "-p", "pw", "f"}, "",
                     "tarnwick: f: cannot tell whether the password fits (too little varied content)\n", 0},
        CheckRunCase{"TestWithStdout", Content::kEncryptedText, {"-t", "-c", "-p", "pw", "f"}, "",
                     "tarnwick: f: the password fits (text)\n", 0},
        // From 16 bytes to 1 KiB, content that shows no structure is too
        // short to tell: refused, with the way out.
        CheckRunCase{"DecryptShortRandom", Content::kShortKey, {"-d", "-p", "pw", "f"}, DEC_PW,
                     "tarnwick: f: with this password the result shows no structure (wrong password? it is too short "
                     "and too random to tell): f left unchanged (--force decrypts it anyway)\n",
                     1},
        CheckRunCase{"EncryptShortRandom", Content::kShortKey, {"-e", "-p", "pw", "f"}, ENC_PW,
                     "tarnwick: f shows no structure (encrypted already? it is too short and too random to tell): "
                     "f left unchanged (--force encrypts it anyway)\n",
                     1},
        CheckRunCase{"DecryptShortRandomForced", Content::kShortKey, {"-d", "-f", "-p", "pw", "f"}, DEC_PW, "", 0, true},
        CheckRunCase{"TestShortRandom", Content::kShortKey, {"-t", "-p", "pw", "f"}, "",
                     "tarnwick: f: the password does not fit (the result is random data; too short and too random "
                     "to tell: -d -f decrypts it anyway)\n",
                     1},
        CheckRunCase{"TestNeedsAPassword", Content::kEncryptedText, {"-t", "f"}, "",
                     "tarnwick: decrypting needs the password (-p PASSWORD); f left unchanged\n", 2}),
    [](const testing::TestParamInfo<CheckRunCase>& info) { return std::string(info.param.name); });

// The summary line reaches standard output before the open fails; the reason follows on standard
// error with the platform's text for a missing file, and no file is created.
TEST(CommandLineRun, FailureIsReportedAfterTheSummary) {
  ScratchDir dir;
  const auto result = RunTool({"-p", "pw", "missing.bin"}, dir.path());
  EXPECT_EQ(result.out, test::ConsoleText("encrypting file:'missing.bin' with password:pw\n"));
  EXPECT_EQ(result.err,
            test::ConsoleText("tarnwick: missing.bin: " + platform::ErrorText(test::kNoSuchFile) + "\n"));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(dir.List().empty());
}

// An empty file is a success with nothing on standard error, and it stays empty.
TEST(CommandLineRun, EmptyFileSucceeds) {
  ScratchDir dir;
  test::WriteFile(dir / "e", {});
  const auto result = RunTool({"-p", "pw", "e"}, dir.path());
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(test::ReadFile(dir / "e").empty());
}

// With only a file name, the program makes up a password of letters and
// digits, shows it in the summary line and on standard error, and that
// password decrypts what it encrypted.
TEST(CommandLineRun, MadeUpPasswordDecryptsWhatItEncrypted) {
  ScratchDir dir;
  const Bytes original = test::TextBytes(5000, 11);
  test::WriteFile(dir / "f", original);
  const auto enc = RunTool({"f"}, dir.path());
  ASSERT_EQ(enc.exit_code, 0);
  const std::string prefix = "encrypting file:'f' with password:";
  const std::string out = test::FromConsole(enc.out);
  // rfind from position 0 is a starts-with test.
  ASSERT_EQ(out.rfind(prefix, 0), 0u) << enc.out;
  ASSERT_EQ(out.back(), '\n');
  // Drops the prefix and the newline: the prefix is 34 characters, so a 55-character line gives
  // substr(34, 20).
  const std::string password = out.substr(prefix.size(), out.size() - prefix.size() - 1);
  ASSERT_EQ(password.size(), 20u);
  for (const char ch : password) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch))) << password;
  EXPECT_EQ(enc.err, test::ConsoleText("tarnwick: made-up password (keep it): " + password + "\n"));
  // The file must equal the reference encryption under the password shown, so the printed password
  // is the one that was used.
  EXPECT_EQ(test::ReadFile(dir / "f"), Transformed(original, password, true));
  const auto dec = RunTool({"-d", "-p", password, "f"}, dir.path());
  ASSERT_EQ(dec.exit_code, 0);
  EXPECT_EQ(test::ReadFile(dir / "f"), original);
}

// A kernel this processor cannot run (where it lacks one that is built in) is
// refused by name, with the ones it can run; one it can run is used.
TEST(KernelVariable, RefusesKernelsThisProcessorCannotRun) {
  // ChooseKernel changes the kernel the whole process uses, as ChunkKernelName shows right after
  // it; the name kept here is restored at the end.
  const std::string before(ChunkKernelName());
  const std::vector<std::string_view> runnable = ChunkKernelNames(true);
  for (const std::string_view name : ChunkKernelNames()) {
    // An empty result means the kernel was taken; otherwise it is the reason, which carries no
    // "tarnwick: " prefix.
    const std::string mistake = app::ChooseKernel(std::string(name).c_str());
    if (std::find(runnable.begin(), runnable.end(), name) != runnable.end()) {
      EXPECT_EQ(mistake, "");
      EXPECT_EQ(ChunkKernelName(), name);
    } else {
      EXPECT_EQ(mistake, "TARNWICK_KERNEL=" + std::string(name) +
                             ": this processor cannot run that kernel (it can run: " + KernelList(true) + ")");
    }
  }
  // Puts back the kernel that was in use before the test, which must be accepted again.
  EXPECT_EQ(ChooseChunkKernel(before), KernelChoice::Chosen);
}

// -h: every option, in under 40 lines, on standard output; on Windows "/?"
// too, the way its programs are asked.
// The full help, as the user sees it.
const char kHelp[] =
    "usage: tarnwick [-e | -d | -t] [-c] [-f] [password option] FILE\n"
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

TEST(CommandLineRun, FullHelp) {
  // -h wins even between a mode and an unknown option, with exit status 0; args[1] is the help
  // option each run is traced by.
  std::vector<std::vector<std::string>> asks = {{"-d", "-h", "-x"}};
#ifdef _WIN32
  asks.push_back({"-e", "/?", "f"});
#endif
  for (const auto& args : asks) {
    SCOPED_TRACE(args[1]);
    const auto result = RunTool(args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    const std::string help = test::FromConsole(result.out);
    EXPECT_EQ(help, kHelp);
    // Counts newline characters: the help must stay under 40 lines.
    EXPECT_LT(std::count(help.begin(), help.end(), '\n'), 40);
    for (const char* option : {"-e", "-d", "-t, --test", "-c, --stdout", "-f, --force", "-p PASSWORD",
                               "--password-file", "--ask-password", "--password-charset", "--help", "--version",
                               "TARNWICK_PASSWORD"}) {
      EXPECT_NE(help.find(option), std::string::npos) << option;
    }
  }
}

// Each character comes from one random byte: 0..247 pick a character
// (byte % 62), 248..255 are skipped, so that every character is as likely.
TEST(MadeUpPassword, UniformCharactersFromRandomBytes) {
  std::vector<unsigned char> source;
  // Eight bytes from 248 to 255, each of them skipped: only 0..247, four times 62 values, are
  // used, so that each character is equally likely.
  for (int i = 0; i < 8; ++i) source.push_back(static_cast<unsigned char>(248 + i));  // all skipped
  // By byte % 62 these give A, Z, a, z, 0, 9, then 62 wraps to A and 247 (3 * 62 + 61) to 9; A..Z
  // are 0..25, a..z 26..51 and the digits 52..61.
  for (const int byte : {0, 25, 26, 51, 52, 61, 62, 247}) source.push_back(static_cast<unsigned char>(byte));
  // Twelve more bytes give A to L, completing 20 characters from 28 bytes, within one 32-byte
  // request.
  for (int i = 0; i < 12; ++i) source.push_back(static_cast<unsigned char>(i));
  std::size_t next = 0;
  int calls = 0;
  const auto random = [&](unsigned char* bytes, std::size_t n) {
    ++calls;
    // Past the end of source the fake gives 255, a skipped byte, and it always reports success
    // with 0.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = next < source.size() ? source[next++] : 255;
    return 0;
  };
  std::string password;
  ASSERT_EQ(app::MakeUpPassword(random, &password), 0);
  EXPECT_EQ(password, "AZaz09A9ABCDEFGHIJKL");
  // One request of 32 bytes held the 20 characters: the source was asked once.
  EXPECT_EQ(calls, 1);
  // A request of skipped bytes alone gives no character: the source is asked
  // again, until the password is whole.
  source.assign(32, 255);
  // The first request gets 32 skipped bytes and yields nothing; the second gets 0..19 (A..T) and
  // 12 padding bytes of 255.
  for (int i = 0; i < 20; ++i) source.push_back(static_cast<unsigned char>(i));
  next = 0;
  calls = 0;
  ASSERT_EQ(app::MakeUpPassword(random, &password), 0);
  EXPECT_EQ(password, "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(calls, 2);
  // A source that fails gives its error.
  EXPECT_EQ(app::MakeUpPassword([](unsigned char*, std::size_t) { return 5; }, &password), 5);
}

}  // namespace
}  // namespace tarnwick
