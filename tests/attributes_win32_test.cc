// What a Windows file keeps across the replace (attributes, creation time,
// access list, named streams), the temporary file's own security, and a
// process killed outright while it writes. Where the system lacks a
// feature (Wine keeps no access lists or streams), the case says so and is
// skipped; it runs on Windows.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform.h"
#include "tarnwick.h"
#include "test_util_win32.h"
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

namespace tarnwick {
namespace {

using test::Bytes;
using test::ScratchDir;

// The access list of the file at path in SDDL (with its protection flag),
// or "" when it cannot be read.
std::string AccessList(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::wstring wide = platform::WideText(path);
  if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    return "";
  }
  wchar_t* text = nullptr;
  std::string sddl;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                           &text, nullptr)) {
    sddl = platform::NarrowText(text);
    LocalFree(text);
  }
  LocalFree(descriptor);
  return sddl;
}

// The SDDL name of the user this process runs as.
std::string UserSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  char buffer[256];
  DWORD size = 0;
  std::string sid;
  wchar_t* text = nullptr;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
    sid = platform::NarrowText(text);
    LocalFree(text);
  }
  CloseHandle(token);
  return sid;
}

std::uint64_t CreationTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExW(platform::WideText(path).c_str(), GetFileExInfoStandard, &data);
  return (static_cast<std::uint64_t>(data.ftCreationTime.dwHighDateTime) << 32) | data.ftCreationTime.dwLowDateTime;
}

struct KeptCase {
  const char* name;
  // Gives the file at path what must be kept; returns why this system
  // cannot hold it, or "" when it can.
  std::function<std::string(const std::string& path)> give;
  // Checks the file at path after the run.
  std::function<void(const std::string& path)> check;
};

void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }

class KeptAcrossReplace : public testing::TestWithParam<KeptCase> {};

TEST_P(KeptAcrossReplace, EncryptKeepsIt) {
  const KeptCase& c = GetParam();
  ScratchDir dir;
  const std::string path = dir / "data.bin";
  const Bytes content = test::TextBytes(ChunkSize + 7, 31);
  test::WriteFile(path, content);
  if (const std::string lacking = c.give(path); !lacking.empty()) GTEST_SKIP() << lacking;
  const auto result = test::RunTool({"-e", "-p", "pw", "data.bin"}, dir.path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(test::ReadFile(path), test::Chunkwise(test::Keys("pw"), content, true));
  c.check(path);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"data.bin"});
}

constexpr DWORD kGiven = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr std::uint64_t kJanuary2001 = 126227808000000000;  // in 100 ns ticks since 1601
const char kZone[] = "[ZoneTransfer]\r\nZoneId=3\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptAcrossReplace,
    testing::Values(
        KeptCase{"Attributes",
                 [](const std::string& path) {
                   SetFileAttributesW(platform::WideText(path).c_str(), kGiven);
                   const DWORD held = GetFileAttributesW(platform::WideText(path).c_str()) & kGiven;
                   return held == kGiven ? std::string() : "this file system keeps only some attributes: " +
                                                               std::to_string(held);
                 },
                 [](const std::string& path) {
                   // The archive bit too: the content changed.
                   EXPECT_EQ(GetFileAttributesW(platform::WideText(path).c_str()) & (kGiven | FILE_ATTRIBUTE_ARCHIVE),
                             kGiven | FILE_ATTRIBUTE_ARCHIVE);
                 }},
        // Wine keeps the system attribute alone of those.
        KeptCase{"SystemAttribute",
                 [](const std::string& path) {
                   SetFileAttributesW(platform::WideText(path).c_str(), FILE_ATTRIBUTE_SYSTEM);
                   return (GetFileAttributesW(platform::WideText(path).c_str()) & FILE_ATTRIBUTE_SYSTEM)
                              ? std::string()
                              : "this file system keeps no system attribute";
                 },
                 [](const std::string& path) {
                   EXPECT_NE(GetFileAttributesW(platform::WideText(path).c_str()) & FILE_ATTRIBUTE_SYSTEM, 0u);
                 }},
        KeptCase{"CreationTime",
                 [](const std::string& path) {
                   const HANDLE h = CreateFileW(platform::WideText(path).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                                OPEN_EXISTING, 0, nullptr);
                   FILETIME t{static_cast<DWORD>(kJanuary2001), static_cast<DWORD>(kJanuary2001 >> 32)};
                   SetFileTime(h, &t, nullptr, nullptr);
                   CloseHandle(h);
                   return CreationTime(path) == kJanuary2001 ? std::string()
                                                             : "this file system keeps no creation time";
                 },
                 [](const std::string& path) { EXPECT_EQ(CreationTime(path), kJanuary2001); }},
        // A list of its own, protected from the directory's: the user may do
        // anything, everyone else read.
        KeptCase{"AccessList",
                 [](const std::string& path) {
                   const std::string sddl = "D:P(A;;FA;;;" + UserSid() + ")(A;;FR;;;WD)";
                   PSECURITY_DESCRIPTOR descriptor = nullptr;
                   ConvertStringSecurityDescriptorToSecurityDescriptorW(platform::WideText(sddl).c_str(),
                                                                        SDDL_REVISION_1, &descriptor, nullptr);
                   BOOL present = FALSE, defaulted = FALSE;
                   PACL dacl = nullptr;
                   GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
                   std::wstring wide = platform::WideText(path);
                   SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                         nullptr, dacl, nullptr);
                   LocalFree(descriptor);
                   return AccessList(path) == sddl ? std::string()
                                                   : "this system keeps no access list (Wine reports a stand-in)";
                 },
                 [](const std::string& path) {
                   EXPECT_EQ(AccessList(path), "D:P(A;;FA;;;" + UserSid() + ")(A;;FR;;;WD)");
                 }},
        // The mark of the web: a downloaded file stays one.
        KeptCase{"ZoneIdentifierStream",
                 [](const std::string& path) {
                   // Wine, which has no streams, makes a file of that name.
                   const std::string stream = path + ":Zone.Identifier";
                   test::WriteFile(stream, Bytes(kZone, kZone + sizeof kZone - 1));
                   WIN32_FIND_DATAW found;
                   const HANDLE search = FindFirstFileW(test::FilePath(stream).c_str(), &found);
                   if (search == INVALID_HANDLE_VALUE) return std::string();
                   FindClose(search);
                   DeleteFileW(test::FilePath(stream).c_str());
                   return std::string("this file system has no named streams (Wine has none)");
                 },
                 [](const std::string& path) {
                   EXPECT_EQ(test::ReadFile(path + ":Zone.Identifier"), Bytes(kZone, kZone + sizeof kZone - 1));
                 }}),
    [](const testing::TestParamInfo<KeptCase>& info) { return std::string(info.param.name); });

// While it is written, the temporary file (a decryption's plaintext) is
// open to its owner alone, whatever the directory gives new files.
TEST(TemporaryFile, OwnerOnlyWhileWritten) {
  if (test::UnderWine()) GTEST_SKIP() << "Wine reports a stand-in access list for every file";
  ScratchDir dir;
  test::WriteFile(dir / "big.bin", test::TextBytes(128 * ChunkSize, 6));
  test::ToolProcess tool({"-d", "-f", "-p", "pw", "big.bin"}, dir.path());
  ASSERT_TRUE(test::WaitForFile(dir / "big.bin.enctmp")) << "the program never started writing";
  const std::string list = AccessList(dir / "big.bin.enctmp");
  EXPECT_EQ(tool.Wait().exit_code, 0);
  EXPECT_EQ(list, "D:P(A;;0x1301bf;;;" + UserSid() + ")" /* read, write, delete, change its security */);
}

// A process ended outright (no handler runs) leaves no temporary file: it
// is marked for deletion on close until just before the replace.
TEST(TemporaryFile, GoneWhenKilledOutright) {
  ScratchDir dir;
  const Bytes content = test::TextBytes(128 * ChunkSize, 7);
  test::WriteFile(dir / "big.bin", content);
  test::ToolProcess tool({"-e", "-p", "pw", "big.bin"}, dir.path());
  ASSERT_TRUE(test::WaitForFile(dir / "big.bin.enctmp")) << "the program never started writing";
  // Killed once it has written to the file, which it marked when it made it.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  const std::wstring temp = platform::WideText(dir / "big.bin.enctmp");
  while (GetFileAttributesExW(temp.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeLow == 0) Sleep(1);
  const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, tool.id());
  ASSERT_NE(process, nullptr);
  TerminateProcess(process, 9);
  CloseHandle(process);
  EXPECT_EQ(tool.Wait().exit_code, 9);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"big.bin"});
  EXPECT_EQ(test::ReadFile(dir / "big.bin"), content);
}

}  // namespace
}  // namespace tarnwick
