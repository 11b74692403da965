// File names beyond ASCII, and passwords in the character set a file was
// made in (--password-charset).
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "platform.h"
#include "tarnwick.h"
#include "test_util.h"

namespace tarnwick {
namespace {

using test::Bytes;
using test::RunTool;
using test::ScratchDir;

// What the program prints for text when its output is redirected: the bytes
// of the system's legacy encoding (the ANSI code page on Windows), with the
// system's line ends.
std::string Printed(const std::string& text) { return test::ConsoleText(platform::LegacyBytes(text)); }

struct NameCase {
  const char* name;
  std::string path;  // relative to the scratch directory; the directories in it are made first
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class UnicodeNames : public testing::TestWithParam<NameCase> {};

TEST_P(UnicodeNames, EncryptAndDecryptInPlace) {
  const NameCase& c = GetParam();
  ScratchDir dir;
  for (std::size_t slash = c.path.find('/'); slash != std::string::npos; slash = c.path.find('/', slash + 1)) {
    test::MakeDirectory(dir / c.path.substr(0, slash));
  }
  const std::string file = dir / c.path;
  const Bytes plain = test::TextBytes(ChunkSize + 5, 3);
  test::WriteFile(file, plain);

  auto result = RunTool({"-e", "-p", "pw", c.path}, dir.path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, Printed("encrypting file:'" + c.path + "' with password:pw\n"));
  EXPECT_EQ(test::ReadFile(file), test::Chunkwise(test::Keys("pw"), plain, true));
  EXPECT_FALSE(test::Exists(file + ".enctmp"));

  result = RunTool({"-d", "-p", "pw", c.path}, dir.path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(test::ReadFile(file), plain);
  EXPECT_EQ(dir.List(), std::vector<std::string>{c.path.substr(0, c.path.find('/'))});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnicodeNames,
    testing::Values(NameCase{"Cyrillic", "файл.bin"}, NameCase{"Cjk", "文件 データ.bin"},
                    NameCase{"Emoji", "key 🔑.bin"},
                    // 276 characters: past the 260 of a plain Windows path.
                    NameCase{"LongPath", std::string(100, 'd') + "/" + std::string(100, 'e') + "/" +
                                             std::string(66, 'f') + "ключ.bin"}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// A file that is not there: the message names it as it was given.
TEST(UnicodeNames, MessageNamesTheFile) {
  ScratchDir dir;
  const auto result = RunTool({"-e", "-p", "pw", "нет 🔑.bin"}, dir.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err.rfind(platform::LegacyBytes("tarnwick: нет 🔑.bin: "), 0), 0u) << result.err;
  EXPECT_EQ(dir.List(), std::vector<std::string>{});
}

// The child processes read their command line as UTF-8 text.
class PasswordCharset : public testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    const char* old = std::getenv("LC_ALL");
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("LC_ALL", "C.UTF-8", 1);
#endif
  }
  void TearDown() override {
#ifndef _WIN32
    if (saved_) {
      setenv("LC_ALL", saved_->c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
#endif
  }

 private:
  std::optional<std::string> saved_;
};

struct CharsetCase {
  const char* name;
  std::vector<std::string> options;  // before the file name "f"
  std::string password;              // as given, shown in the summary line
  std::string key;                   // the bytes the key table must come from
};

TEST_F(PasswordCharset, KeyComesFromConvertedBytes) {
  // On Windows the command line's text reaches the key as the ANSI code page
  // has it; the row for that expects code page 1252 (Wine's under C.UTF-8).
#ifdef _WIN32
  const bool ansi_1252 = platform::LegacyBytes("ä") == "\xe4";
  const std::string given_bytes = "p\xe4ssword";
#else
  const bool ansi_1252 = true;
  const std::string given_bytes = "p\xc3\xa4ssword";
#endif
  const CharsetCase cases[] = {
      {"BytesAsGiven", {}, "pässword", given_bytes},
      {"Cp1252", {"--password-charset", "CP1252"}, "pässword", "p\xe4ssword"},
      {"NameInLowerCase", {"--password-charset", "cp1252"}, "pässword", "p\xe4ssword"},
      {"Cp1251", {"--password-charset", "CP1251"}, "пароль", "\xef\xe0\xf0\xee\xeb\xfc"},
      {"Cp932", {"--password-charset", "CP932"}, "パス", "\x83\x70\x83\x58"},
      {"Cp936", {"--password-charset", "CP936"}, "密码", "\xc3\xdc\xc2\xeb"},
      {"Utf8", {"--password-charset", "UTF-8"}, "pässword", "p\xc3\xa4ssword"},
      {"AsciiUnchanged", {"--password-charset", "CP1251"}, "kd47mv", "kd47mv"},
  };
  const Bytes plain = test::TextBytes(5000, 12);
  for (const CharsetCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (!ansi_1252 && c.options.empty()) continue;
    ScratchDir dir;
    test::WriteFile(dir / "f", plain);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-e", "-p", c.password, "f"});
    const auto result = RunTool(args, dir.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, Printed("encrypting file:'f' with password:" + c.password + "\n"));
    EXPECT_EQ(test::ReadFile(dir / "f"), test::Chunkwise(test::Keys(c.key), plain, true));
#ifndef _WIN32
    // The bytes themselves, given directly, undo it.
    EXPECT_EQ(RunTool({"-d", "-p", c.key, "f"}, dir.path()).exit_code, 0);
    EXPECT_EQ(test::ReadFile(dir / "f"), plain);
#endif
  }
}

struct SourceCase {
  const char* name;
  std::vector<std::string> args;  // the password's source, before the file name "f"
  const char* env;                // TARNWICK_PASSWORD, or null for none
  std::string pw_file;            // the bytes of the file "pw"
};

// The same password keys the same whatever its source: the bytes that -p
// gives it, or those of --password-charset for each source alike.
TEST_F(PasswordCharset, EverySourceKeysAlike) {
  const std::vector<std::string> file = {"--password-file", "pw"};
  const std::vector<SourceCase> sources = {
      {"Option", {"-p", "pässword"}, nullptr, ""},
      {"Environment", {}, "pässword", ""},
      {"FileInUtf8", file, nullptr, "pässword\r\n"},
      // A byte order mark says how the file is encoded, and goes.
      {"FileInUtf8WithMark", file, nullptr, "\xef\xbb\xbfpässword\n"},
      {"FileInUtf16LittleEndian", file, nullptr,
       std::string("\xff\xfep\0\xe4\0s\0s\0w\0o\0r\0d\0\r\0\n\0x\0", 24)},
      {"FileInUtf16BigEndian", file, nullptr, std::string("\xfe\xff\0p\0\xe4\0s\0s\0w\0o\0r\0d", 18)},
#ifdef _WIN32
      // Windows: without a mark, text that is not UTF-8 is in the ANSI code page.
      {"FileInAnsiCodePage", file, nullptr, platform::LegacyBytes("pässword") + "\n"},
#endif
  };
  struct Keying {
    std::vector<std::string> options;
    std::string key;
  };
  const Keying keyings[] = {{{}, platform::LegacyBytes("pässword")},
                            {{"--password-charset", "CP1252"}, "p\xe4ssword"},
                            {{"--password-charset", "UTF-8"}, "p\xc3\xa4ssword"}};
  const Bytes plain = test::TextBytes(5000, 15);
  for (const Keying& keying : keyings) {
    for (const SourceCase& c : sources) {
      SCOPED_TRACE(std::string(c.name) + (keying.options.empty() ? "" : " " + keying.options[1]));
      ScratchDir dir;
      test::WriteFile(dir / "f", plain);
      test::WriteFile(dir / "pw", Bytes(c.pw_file.begin(), c.pw_file.end()));
      std::vector<std::string> args = keying.options;
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.push_back("f");
      const auto result = test::RunWithVariable(args, dir.path(), c.env);
      EXPECT_EQ(result.exit_code, 0) << result.err;
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(test::ReadFile(dir / "f"), test::Chunkwise(test::Keys(keying.key), plain, true));
    }
  }
}

TEST_F(PasswordCharset, RefusedWithoutTouchingTheFile) {
  const CharsetCase cases[] = {
      {"UnknownCharset", {"--password-charset", "NO-SUCH-CHARSET"}, "pw", "unknown character set"},
      // Options that would change the bytes silently are not taken.
      {"Transliteration", {"--password-charset", "CP1252//TRANSLIT"}, "pässword", "unknown character set"},
      {"Unconvertible", {"--password-charset", "CP1252"}, "пароль", "the password has a character that CP1252 cannot hold"},
      {"UnconvertibleEmoji", {"--password-charset", "CP932"}, "pass🔑", "the password has a character that CP932 cannot hold"},
  };
  const Bytes plain = test::TextBytes(5000, 13);
  for (const CharsetCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    test::WriteFile(dir / "f", plain);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-d", "-p", c.password, "f"});
    const auto result = RunTool(args, dir.path());
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, Printed("tarnwick: --password-charset " + c.options[1] + ": " + c.key + "; f left unchanged\n"));
    EXPECT_EQ(test::ReadFile(dir / "f"), plain);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"f"});
  }
}

#ifndef _WIN32
// In the C locale only ASCII is text: a UTF-8 password is refused as such,
// not as a character the target lacks.
TEST_F(PasswordCharset, PasswordThatIsNotTextInTheLocale) {
  setenv("LC_ALL", "C", 1);
  ScratchDir dir;
  const Bytes plain = test::TextBytes(100, 14);
  test::WriteFile(dir / "f", plain);
  const auto result = RunTool({"--password-charset", "CP1252", "-p", "pässword", "f"}, dir.path());
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "tarnwick: --password-charset CP1252: the password is not text in the locale's character set (set "
            "LC_ALL or LANG); f left unchanged\n");
  EXPECT_EQ(test::ReadFile(dir / "f"), plain);
}
#endif

}  // namespace
}  // namespace tarnwick
