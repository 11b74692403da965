#include <gtest/gtest.h>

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

// One run of the program against a directory holding "f" and "g".
struct CliCase {
  const char* name;
  std::vector<std::string> args;
  const char* out;       // exact standard output; null for the usage text
  const char* changed;   // the file transformed, or null when none may change
  bool encrypt;
  const char* password;
};

void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public testing::TestWithParam<CliCase> {};

TEST_P(CommandLine, OutputExitStatusAndFile) {
  const CliCase& c = GetParam();
  ScratchDir dir;
  const Bytes original = test::RandomBytes(100, 5);
  test::WriteFile(dir / "f", original);
  test::WriteFile(dir / "g", original);
  const auto result = RunTool(c.args, dir.path());
  EXPECT_EQ(result.out, test::ConsoleText(c.out ? c.out : kUsage));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  for (const char* name : {"f", "g"}) {
    const bool changed = c.changed && std::string(c.changed) == name;
    const Bytes expected = changed ? Transformed(original, c.password, c.encrypt) : original;
    EXPECT_EQ(test::ReadFile(dir / name), expected) << name;
  }
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"f", "g"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    testing::Values(
        CliCase{"NoArguments", {}, nullptr, nullptr, true, ""},
        CliCase{"HelpAlone", {"--help"}, nullptr, nullptr, true, ""},
        CliCase{"HelpAfterEverything", {"-e", "-p", "pw", "f", "--help"}, nullptr, nullptr, true, ""},
        CliCase{"HelpFirst", {"--help", "-p", "pw", "f"}, nullptr, nullptr, true, ""},
        CliCase{"HelpIsCaseSensitive", {"--HELP", "-p", "pw", "f"}, "encrypting file:'f' with password:pw\n", "f",
                true, "pw"},
        CliCase{"Encrypt", {"-e", "-p", "pw", "f"}, "encrypting file:'f' with password:pw\n", "f", true, "pw"},
        CliCase{"Decrypt", {"-d", "-p", "pw", "f"}, "decrypting file:'f' with password:pw\n", "f", false, "pw"},
        CliCase{"AnyOrder", {"f", "-p", "pw", "-d"}, "decrypting file:'f' with password:pw\n", "f", false, "pw"},
        CliCase{"LastModeWins", {"-e", "-d", "-p", "pw", "f"}, "decrypting file:'f' with password:pw\n", "f", false,
                "pw"},
        CliCase{"LastModeWinsBack", {"-d", "-e", "-p", "pw", "f"}, "encrypting file:'f' with password:pw\n", "f", true,
                "pw"},
        CliCase{"PasswordTakesHelp", {"-p", "--help", "f"}, "encrypting file:'f' with password:--help\n", "f", true,
                "--help"},
        CliCase{"PasswordTakesOption", {"-p", "-d", "f"}, "encrypting file:'f' with password:-d\n", "f", true, "-d"},
        CliCase{"PasswordTakesFileName", {"-p", "g", "f"}, "encrypting file:'f' with password:g\n", "f", true, "g"},
        CliCase{"LastPasswordWins", {"-p", "a", "-p", "b", "f"}, "encrypting file:'f' with password:b\n", "f", true,
                "b"},
        CliCase{"LastFileWins", {"-p", "pw", "g", "f"}, "encrypting file:'f' with password:pw\n", "f", true, "pw"},
        CliCase{"UnknownOptionsIgnored", {"-x", "-", "--verbose", "-E", "-p", "pw", "f"},
                "encrypting file:'f' with password:pw\n", "f", true, "pw"},
        CliCase{"EmptyPassword", {"-p", "", "f"}, "encrypting file:'f' with password:\n", "f", true, ""},
        CliCase{"EmptyArgumentEmptiesFileName", {"-p", "pw", "f", ""}, nullptr, nullptr, true, ""},
        CliCase{"EmptyArgumentThenFile", {"-p", "pw", "", "f"}, "encrypting file:'f' with password:pw\n", "f", true,
                "pw"},
        CliCase{"PasswordButNoFile", {"-d", "-p", "pw"}, nullptr, nullptr, true, ""},
        CliCase{"TrailingP", {"f", "-p"}, nullptr, nullptr, true, ""},
        CliCase{"HighBytesPassThrough", {"-p", "\xff\xfe\x80", "f"}, "encrypting file:'f' with password:\xff\xfe\x80\n",
                "f", true, "\xff\xfe\x80"}),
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

// Draws worked out by hand from the generator's recurrence.
TEST(DefaultPassword, DrawsAndEarlyEnd) {
  EXPECT_EQ(app::GenerateDefaultPassword(0),
            std::string({38, 11, 88, 87, 19, 47, 93, 43, 16, 62, 25, 88, 14, 93, 45, 35, 15, 59, 83, 16}));
  EXPECT_EQ(app::GenerateDefaultPassword(77), std::string({8, 72, 31}));  // fourth draw is 0
  EXPECT_EQ(app::GenerateDefaultPassword(17), "");                       // first draw is 0
}

}  // namespace
}  // namespace tarnwick
