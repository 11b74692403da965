// Behaviour that only Windows has: console control events, sharing modes,
// read-only files, devices and hard links made with CreateHardLinkA.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "platform.h"
#include "tarnwick.h"
#include "test_util_win32.h"

namespace tarnwick {
namespace {

using test::Bytes;
using test::RunTool;
using test::ScratchDir;

// A handle the test holds open while the program runs.
class Held {
 public:
  Held() = default;
  Held(const std::string& path, DWORD access, DWORD share) {
    handle_ = CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  ~Held() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Held(Held&& other) noexcept : handle_(other.handle_) { other.handle_ = INVALID_HANDLE_VALUE; }
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// A target that the program must refuse or fail on, leaving everything as it
// was: the same bytes, no ".enctmp", exit status 1 and a message naming it.
struct WindowsFault {
  const char* name;
  const char* target;
  // Prepares dir (where "data.bin" already exists); what it returns stays
  // open while the program runs.
  std::function<Held(const ScratchDir&)> setup;
  std::string message;  // expected in standard error after "tarnwick: "
};

void PrintTo(const WindowsFault& c, std::ostream* os) { *os << c.name; }

class WindowsFaults : public testing::TestWithParam<WindowsFault> {};

TEST_P(WindowsFaults, LeaveTargetAsItWas) {
  const WindowsFault& c = GetParam();
  ScratchDir dir;
  const Bytes content = test::TextBytes(3 * ChunkSize / 2, 21);
  test::WriteFile(dir / "data.bin", content);
  {
    Held held = c.setup(dir);
    const auto before = dir.List();
    const auto result = RunTool({"-e", "-p", "pw", c.target}, dir.path());
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, test::ConsoleText(std::string("encrypting file:'") + c.target + "' with password:pw\n"));
    EXPECT_EQ(test::FromConsole(result.err).rfind("tarnwick: " + c.message, 0), 0u) << result.err;
    EXPECT_EQ(dir.List(), before);
  }
  EXPECT_EQ(test::ReadFile(dir / "data.bin"), content);
}

const std::string kInUse = "data.bin is in use by another program; left unchanged";

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsFaults,
    testing::Values(
        // A read-only file is refused before anything is created.
        WindowsFault{"ReadOnly", "data.bin",
                     [](const ScratchDir& d) {
                       SetFileAttributesA((d / "data.bin").c_str(), FILE_ATTRIBUTE_READONLY);
                       return Held();
                     },
                     "data.bin: read-only; left unchanged"},
        // Another program has the file open in a way that keeps it from
        // being replaced: said at the start, before any work.
        WindowsFault{"Locked", "data.bin",
                     [](const ScratchDir& d) { return Held(d / "data.bin", GENERIC_READ, 0); }, kInUse},
        WindowsFault{"OpenWithoutDeleteSharing", "data.bin",
                     [](const ScratchDir& d) {
                       return Held(d / "data.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
                     },
                     kInUse},
        WindowsFault{"OpenForWriting", "data.bin",
                     [](const ScratchDir& d) {
                       return Held(d / "data.bin", GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
                     },
                     kInUse},
        WindowsFault{"Directory", "folder",
                     [](const ScratchDir& d) {
                       CreateDirectoryA((d / "folder").c_str(), nullptr);
                       return Held();
                     },
                     "folder: is a directory; left unchanged"},
        WindowsFault{"HardLinked", "data.bin",
                     [](const ScratchDir& d) {
                       CreateHardLinkA((d / "other-name").c_str(), (d / "data.bin").c_str(), nullptr);
                       return Held();
                     },
                     "data.bin: has more than one hard link"},
        WindowsFault{"Device", "NUL", [](const ScratchDir&) { return Held(); }, "NUL: not a regular file"}),
    [](const testing::TestParamInfo<WindowsFault>& info) { return std::string(info.param.name); });

// While the program works, no other program may write to the file; and
// where the system renames over an open file (POSIX semantics: Windows 10
// 1709 and later, NTFS), a reader that shares everything is no obstacle.
TEST(WindowsSharing, WritersKeptOutReadersNoObstacle) {
  ScratchDir dir;
  const Bytes content = test::TextBytes(64 * ChunkSize, 22);
  test::WriteFile(dir / "data.bin", content);
  const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const bool reader_allowed = !test::UnderWine();  // Wine has no POSIX semantics for a rename
  Held reader = reader_allowed ? Held(dir / "data.bin", GENERIC_READ, share_all) : Held();
  test::ToolProcess tool({"-e", "-p", "pw", "data.bin"}, dir.path());
  ASSERT_TRUE(test::WaitForFile(dir / "data.bin.enctmp")) << "the program never started writing";
  const HANDLE writer = CreateFileA((dir / "data.bin").c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
  const DWORD writer_error = GetLastError();
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  const auto result = tool.Wait();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(writer_error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(test::ReadFile(dir / "data.bin"), test::Chunkwise(test::Keys("pw"), content, true));
  if (!reader_allowed) GTEST_SKIP() << "the part with a reader: Wine renames no file over one that is open";
}

// Where the volume cannot rename over a file that is open (Wine's, FAT), a
// reader that shares everything would make the replace fail after all the
// work: it is said at the start, as any program that holds the file is.
TEST(WindowsSharing, ReaderSharingEverythingSaidAtTheStartWhereRenameCannotPass) {
  ScratchDir dir;
  const Bytes content = test::TextBytes(64 * ChunkSize, 23);
  test::WriteFile(dir / "data.bin", content);
  {
    Held probe(dir / "data.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    DWORD flags = 0;
    const HANDLE h = CreateFileA((dir / "data.bin").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const bool posix_rename = GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
                              (flags & 0x400) != 0;  // FILE_SUPPORTS_POSIX_UNLINK_RENAME
    CloseHandle(h);
    if (posix_rename) GTEST_SKIP() << "this volume renames over open files: such a reader is no obstacle here";
  }
  Held reader(dir / "data.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_TRUE(reader.ok());
  const auto result = RunTool({"-e", "-p", "pw", "data.bin"}, dir.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(test::FromConsole(result.err), "tarnwick: " + kInUse + "\n");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"data.bin"});
  EXPECT_EQ(test::ReadFile(dir / "data.bin"), content);
}

// A name whose temporary name would pass the limit of 255 characters (a
// legal name of 249 to 255) is refused at the start, not after the work.
TEST(WindowsNames, TooLongForItsTemporaryNameRefusedAtTheStart) {
  ScratchDir dir;
  const std::string name = std::string(246, 'n') + ".txt";  // 250 characters, 257 with ".enctmp"
  const Bytes content = test::TextBytes(3 * ChunkSize, 24);
  test::WriteFile(dir / name, content);
  const auto result = RunTool({"-e", "-p", "pw", name}, dir.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(test::FromConsole(result.err).rfind("tarnwick: " + name + ": name too long for its temporary name", 0), 0u)
      << result.err;
  EXPECT_EQ(dir.List(), std::vector<std::string>{name});
  EXPECT_EQ(test::ReadFile(dir / name), content);
}

// Naming a symbolic link transforms the file it points to, beside which the
// temporary file goes; the link stays a link.
// Standard output or error that is the file itself (`tarnwick -d f 2>> f` in
// cmd): a line written there would become part of the file. Output gets the
// refusal on standard error; error gets nothing, the exit status says it.
TEST(WindowsStreams, StreamThatIsTheFileGetsNothing) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    bool is_error;    // standard error is the file, else standard output
    const char* err;  // expected on standard error (the pipe), when it is not the file
  };
  const Row rows[] = {
      {"OutputInPlace", {"-e", "-p", "pw", "f"}, false, "tarnwick: standard output goes to the file itself; f left unchanged\n"},
      {"ErrorInPlace", {"-d", "-p", "pw", "f"}, true, ""},
      {"ErrorWithResultToOutput", {"-d", "-c", "-p", "pw", "f"}, true, ""},
  };
  const Bytes content = test::TextBytes(ChunkSize + 3000, 9);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ScratchDir dir;
    test::WriteFile(dir / "f", content);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE appended = CreateFileW(platform::WideText(dir / "f").c_str(), FILE_APPEND_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(appended, INVALID_HANDLE_VALUE);
    const auto result =
        test::ToolProcess(r.args, dir.path(), 0, r.is_error ? nullptr : appended, r.is_error ? appended : nullptr)
            .Wait();
    CloseHandle(appended);
    EXPECT_EQ(result.exit_code, 1);
    if (!r.is_error) {
      EXPECT_EQ(test::FromConsole(result.err), r.err);
    }
    EXPECT_TRUE(test::ReadFile(dir / "f") == content);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"f"});
  }
}

TEST(WindowsLinks, SymbolicLinkTransformsItsTarget) {
  ScratchDir dir;
  CreateDirectoryA((dir / "real").c_str(), nullptr);
  const Bytes content = test::TextBytes(ChunkSize + 3, 8);
  test::WriteFile(dir / "real/file", content);
  // Unprivileged creation needs developer mode; Wine's call returns success
  // and makes nothing.
  CreateSymbolicLinkA((dir / "link").c_str(), (dir / "real/file").c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD attributes = GetFileAttributesA((dir / "link").c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    GTEST_SKIP() << "this system made no symbolic link";
  }
  const auto result = RunTool({"-p", "pw", "link"}, dir.path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  KeyContext ctx;
  DeriveKeyTable("pw", ctx);
  Bytes expected = content;
  EncryptChunk(ctx.table, expected.data(), ChunkSize);
  EncryptChunk(ctx.table, expected.data() + ChunkSize, 3);
  EXPECT_EQ(test::ReadFile(dir / "real/file"), expected);
  EXPECT_NE(GetFileAttributesA((dir / "link").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"link", "real"}));
  EXPECT_FALSE(test::Exists(dir / "real/file.enctmp"));
}

// Redirected, the summary line is in the ANSI code page, byte for byte what
// the old program printed for a name it could take; a character the code page
// lacks shows as the system's conversion has it. The password's bytes are
// the ANSI code page's too. A console gets every character, through
// WriteConsoleW.
TEST(WindowsText, RedirectedSummaryInAnsiCodePage) {
  if (GetACP() != 1252) GTEST_SKIP() << "the expected bytes are code page 1252's";
  ScratchDir dir;
  const std::string name = "café 文件.bin";
  test::WriteFile(dir / name, {1, 2, 3});
  auto result = RunTool({"-e", "-p", "pässword", name}, dir.path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "encrypting file:'caf\xe9 ??.bin' with password:p\xe4ssword\r\n");
  EXPECT_EQ(test::ReadFile(dir / name), test::Chunkwise(test::Keys("p\xe4ssword"), {1, 2, 3}, true));
}

TEST(WindowsText, SummaryOnConsoleShowsEveryCharacter) {
  ScratchDir dir;
  const std::string name = "café 文件.bin";
  test::WriteFile(dir / name, {1, 2, 3});
  // The program's standard output on a console screen buffer of its own.
  if (!GetConsoleWindow()) {
    FreeConsole();
    AllocConsole();
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                  &inherit, CONSOLE_TEXTMODE_BUFFER, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (screen == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(screen, &info)) {
    // Wine without a display gives no screen buffer that can be read back.
    GTEST_SKIP() << "no console screen buffer here: error " << GetLastError();
  }
  const auto result = test::ToolProcess({"-d", "-p", "pässword", name}, dir.path(), 0, screen).Wait();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::wstring shown(80, L' ');
  DWORD read = 0;
  ReadConsoleOutputCharacterW(screen, shown.data(), static_cast<DWORD>(shown.size()), COORD{0, 0}, &read);
  CloseHandle(screen);
  shown.resize(read);
  const std::string expected = "decrypting file:'café 文件.bin' with password:pässword";
  EXPECT_EQ(platform::NarrowText(shown).substr(0, expected.size()), expected);
  EXPECT_EQ(test::ReadFile(dir / name), test::Chunkwise(test::Keys(platform::LegacyBytes("pässword")), {1, 2, 3}, false));
}

// A character the ANSI code page lacks is keyed as the old tool keyed it, as
// '?' or a look-alike letter, and that is said before the file changes.
TEST(WindowsText, PasswordBeyondTheCodePageIsSaid) {
  if (GetACP() != 1252) GTEST_SKIP() << "the expected bytes are code page 1252's";
  struct Row {
    const char* name;
    std::vector<std::string> args;  // before the file name "f"
    const char* env;                // TARNWICK_PASSWORD, or null
    std::string key;
    std::string note;  // after "the password has characters that code page 1252 cannot hold; it is keyed "
  };
  const std::string marks(6, '?');  // written so, not as a trigraph
  const std::string same = ", as the old tool did, so any password that maps to the same bytes opens this file";
  const Row rows[] = {
      {"Cyrillic", {"-p", "Пароль"}, nullptr, marks, "as '" + marks + "'" + same},
      {"BestFit", {"-p", "pāsswörd"}, nullptr, "passw\xf6rd", "as 'passwörd'" + same},
      {"HiddenSource", {}, "Пароль", marks, "with a '?' or a look-alike letter for each of them" + same},
      {"HeldWhole", {"-p", "pässword"}, nullptr, "p\xe4ssword", ""},
  };
  const Bytes plain = test::TextBytes(3000, 5);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    test::WriteFile(dir / "f", plain);
    std::vector<std::string> args = row.args;
    args.push_back("f");
    const auto result = test::RunWithVariable(args, dir.path(), row.env);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const std::string note =
        row.note.empty() ? "" : "tarnwick: the password has characters that code page 1252 cannot hold; it is keyed " + row.note + "\n";
    EXPECT_EQ(test::FromConsole(result.err), platform::LegacyBytes(note));
    EXPECT_EQ(test::ReadFile(dir / "f"), test::Chunkwise(test::Keys(row.key), plain, true));
  }
  // Another word of the same length opens a file keyed so, and -t says so too.
  ScratchDir dir;
  test::WriteFile(dir / "f", test::Chunkwise(test::Keys(marks), plain, true));
  const auto tested = RunTool({"-t", "-p", "Секрет", "f"}, dir.path());
  EXPECT_EQ(tested.exit_code, 0);
  EXPECT_EQ(test::FromConsole(tested.err),
            platform::LegacyBytes("tarnwick: the password has characters that code page 1252 cannot hold; it is keyed as '" +
                                  marks + "'" + same + "\ntarnwick: f: the password fits (text)\n"));
  EXPECT_EQ(RunTool({"-d", "-p", "Секрет", "f"}, dir.path()).exit_code, 0);
  EXPECT_EQ(test::ReadFile(dir / "f"), plain);
}

// Typed at the console, the password is read as characters and keyed as -p
// keys it, not in the console's OEM code page.
TEST(WindowsText, TypedPasswordKeyedAsOption) {
  if (!GetConsoleWindow()) {
    FreeConsole();
    AllocConsole();
  }
  const HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  // Wine gives a console only on a terminal; a run that must have one (on
  // a pseudo-terminal) sets TARNWICK_TEST_CONSOLE.
  const bool required = std::getenv("TARNWICK_TEST_CONSOLE") != nullptr;
  if (in == INVALID_HANDLE_VALUE) {
    if (required) FAIL() << "no console input: error " << GetLastError();
    GTEST_SKIP() << "no console input here: error " << GetLastError();
  }
  FlushConsoleInputBuffer(in);
  // The password and Enter, twice: encrypting asks for it again.
  std::vector<INPUT_RECORD> keys;
  for (int round = 0; round < 2; ++round) {
    for (const wchar_t ch : std::wstring(L"pässword\r")) {
      for (const BOOL down : {TRUE, FALSE}) {
        INPUT_RECORD key{};
        key.EventType = KEY_EVENT;
        key.Event.KeyEvent.bKeyDown = down;
        key.Event.KeyEvent.wRepeatCount = 1;
        key.Event.KeyEvent.wVirtualKeyCode = ch == L'\r' ? VK_RETURN : 0;
        key.Event.KeyEvent.uChar.UnicodeChar = ch;
        keys.push_back(key);
      }
    }
  }
  DWORD written = 0;
  const BOOL typed = WriteConsoleInputW(in, keys.data(), static_cast<DWORD>(keys.size()), &written);
  CloseHandle(in);
  if (!typed) {
    if (required) FAIL() << "cannot type into the console: error " << GetLastError();
    GTEST_SKIP() << "cannot type into this console (Wine's, without a terminal): error " << GetLastError();
  }
  ScratchDir dir;
  const Bytes plain = test::TextBytes(3000, 9);
  test::WriteFile(dir / "f", plain);
  const auto result = test::ToolProcess({"--ask-password", "f"}, dir.path()).Wait();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(test::ReadFile(dir / "f"), test::Chunkwise(test::Keys(platform::LegacyBytes("pässword")), plain, true));
}

// Ctrl-C in the middle of a large file: the temporary file goes, the target
// keeps its bytes, and the program ends as a console program ends on Ctrl-C.
TEST(ConsoleControl, CtrlCRemovesTemporaryFile) {
  // The event travels through a console, which a test program whose output
  // goes to pipes may lack: give it one of its own.
  if (!GetConsoleWindow()) {
    FreeConsole();
    AllocConsole();
  }
  ScratchDir dir;
  const Bytes content = test::TextBytes(192 * ChunkSize, 4);
  test::WriteFile(dir / "big.bin", content);
  test::ToolProcess tool({"-e", "-p", "pw", "big.bin"}, dir.path());
  ASSERT_TRUE(test::WaitForFile(dir / "big.bin.enctmp")) << "the program never started writing";
  // The event goes to every process on the console: this one ignores it from
  // now on (the attribute is inherited, so only after the program started).
  SetConsoleCtrlHandler(nullptr, TRUE);
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    GTEST_SKIP() << "no console to carry the event: error " << GetLastError();
  }
  const auto result = tool.Wait();
  EXPECT_EQ(dir.List(), std::vector<std::string>{"big.bin"});
  EXPECT_EQ(test::ReadFile(dir / "big.bin"), content);
  EXPECT_EQ(result.err, "");
  // The program ends as Windows ends a console program on Ctrl-C.
  EXPECT_EQ(static_cast<DWORD>(result.exit_code), static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
}

}  // namespace
}  // namespace tarnwick
