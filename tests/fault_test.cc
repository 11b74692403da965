// Faults seen from outside the process: the built program run on files that
// cannot be transformed safely, under a full disk, signals and kills. Every
// case checks the same rule: the target is byte-identical to before (or, when
// the run completed, exactly the expected result), nothing named ".enctmp" is
// left behind, and the exit status and message are right.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "tarnwick.h"
#include "test_util.h"
#include "test_util_posix.h"


namespace tarnwick {
namespace {

using test::Bytes;
using test::RunTool;
using test::ScratchDir;
using test::SizeOf;
using test::Spawn;
using test::WaitForTemporary;

const char kPassword[] = "pw";

Bytes Encrypted(const Bytes& plain, const std::string& password = kPassword) {
  return test::Chunkwise(test::Keys(password), plain, true);
}

struct stat Lstat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A case prepares "data" (or something else named "data") in a fresh
// directory; the program then encrypts "data".
struct Fault {
  const char* name;
  std::function<void(const ScratchDir&, const Bytes&)> prepare;
  std::function<void()> in_child;  // limits for the program's process
  int exit_code;
  const char* message;  // part of standard error; empty when none is expected
  bool transformed;     // whether "data" ends up encrypted
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

class Faults : public testing::TestWithParam<Fault> {};

TEST_P(Faults, TargetWholeAndNoTemporaryLeft) {
  const Fault& f = GetParam();
  ScratchDir dir;
  const Bytes content = test::TextBytes(3 * ChunkSize + 17, 21);
  f.prepare(dir, content);
  if (IsSkipped()) return;
  const auto before = dir.List();

  const auto result = RunTool({"-e", "-p", kPassword, "data"}, dir.path(), [&] {
    alarm(60);  // never hang, even on a FIFO
    if (f.in_child) f.in_child();
  });

  EXPECT_EQ(result.exit_code, f.exit_code) << result.err;
  EXPECT_EQ(result.out, "encrypting file:'data' with password:pw\n");
  if (*f.message) {
    EXPECT_TRUE(Contains(result.err, f.message)) << result.err;
    // A file that is there, refused, says that it was left as it was.
    if (f.exit_code == 1 && test::Exists(dir / "data")) {
      EXPECT_TRUE(Contains(result.err, "data left unchanged") || Contains(result.err, "; left unchanged") ||
                  Contains(result.err, "so it is left unchanged"))
          << result.err;
    }
    EXPECT_EQ(result.err.rfind("tarnwick: ", 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  } else {
    EXPECT_EQ(result.err, "");
  }
  EXPECT_EQ(dir.List(), before);
  struct stat st {};
  if (stat((dir / "data").c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    EXPECT_EQ(test::ReadFile(dir / "data"), f.transformed ? Encrypted(content) : content);
  }
  if (Contains(f.message, "append-only")) {
    (void)!std::system(("chattr -a -i '" + dir.path() + "' '" + (dir / "data") + "'").c_str());
  }
}

void WriteData(const ScratchDir& dir, const Bytes& content) { test::WriteFile(dir / "data", content); }

// chattr's flag on path (root only); the test takes it off again.
void SetFlag(const std::string& path, const char* flag) {
  if (geteuid() != 0 || std::system("command -v chattr >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs root and chattr";
  if (std::system(("chattr " + std::string(flag) + " '" + path + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "the file system takes no chattr " << flag;
  }
}

void WithFlag(const ScratchDir& dir, const Bytes& content, const char* flag) {
  WriteData(dir, content);
  SetFlag(dir / "data", flag);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Faults,
    testing::Values(
        Fault{"FullDisk", WriteData,
              [] {
                // Writes past 1 MiB fail with EFBIG, as on a full disk.
                signal(SIGXFSZ, SIG_IGN);
                rlimit limit{ChunkSize, ChunkSize};
                setrlimit(RLIMIT_FSIZE, &limit);
              },
              1, "data: File too large; left unchanged", false},
        // The program itself turns the size limit's signal into an error.
        Fault{"FileSizeLimit", WriteData,
              [] {
                signal(SIGXFSZ, SIG_DFL);
                rlimit limit{ChunkSize, ChunkSize};
                setrlimit(RLIMIT_FSIZE, &limit);
              },
              1, "data: File too large; left unchanged", false},
#if !TARNWICK_TEST_ASAN
        // Room for the program but not for its buffers.
        Fault{"OutOfMemory", WriteData,
              [] {
                rlimit limit{9000000, 9000000};
                setrlimit(RLIMIT_AS, &limit);
              },
              1, "data: out of memory; left unchanged", false},
#endif
        Fault{"ReadOnly",
              [](const ScratchDir& dir, const Bytes& content) {
                WriteData(dir, content);
                chmod((dir / "data").c_str(), 0444);
              },
              {}, 1, "data: read-only; left unchanged", false},
        Fault{"TemporaryNameTaken",
              [](const ScratchDir& dir, const Bytes& content) {
                WriteData(dir, content);
                test::WriteFile(dir / "data.enctmp", {'k', 'e', 'e', 'p'});
              },
              {}, 1, "data.enctmp: temporary file already exists", false},
        // The directory takes no new file: the message names the file, not
        // only its temporary file.
        Fault{"ReadOnlyDirectory",
              [](const ScratchDir& dir, const Bytes& content) {
                WriteData(dir, content);
                if (geteuid() == 0) {
                  chmod(dir.path().c_str(), 0755);  // root's: nobody may enter but not write
                  ASSERT_EQ(chown((dir / "data").c_str(), test::kNobody, test::kNogroup), 0);
                } else {
                  chmod(dir.path().c_str(), 0555);
                }
              },
              [] {
                if (geteuid() == 0) test::BecomeNobody();
              },
              1, "data: cannot create its temporary file data.enctmp: Permission denied; left unchanged", false},
        // Any program may take a shared lock on a file it may read.
        Fault{"LockedByAReader",
              [](const ScratchDir& dir, const Bytes& content) {
                WriteData(dir, content);
                static int reader = -1;  // held for the test's process, closed with it
                reader = open((dir / "data").c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_EQ(flock(reader, LOCK_SH), 0);
              },
              {}, 1,
              "data is locked by another program (a tarnwick run, or any program holding a lock on it); "
              "left unchanged",
              false},
        // Databases lock byte ranges with fcntl (SQLite: a reader takes a
        // shared lock, a writer an exclusive one on a few bytes).
        Fault{"RecordLockedByAWriter",
              [](const ScratchDir& dir, const Bytes& content) {
                WriteData(dir, content);
                static int writer = -1;  // held for the test's process, closed with it
                writer = open((dir / "data").c_str(), O_RDWR | O_CLOEXEC);
                struct flock range {};
                range.l_type = F_WRLCK;
                range.l_whence = SEEK_SET;
                range.l_start = 1 << 30;  // where SQLite locks, past the end of the file
                range.l_len = 1;
                ASSERT_EQ(fcntl(writer, F_SETLK, &range), 0);
              },
              {}, 1,
              "data is locked by another program (a tarnwick run, or any program holding a lock on it); "
              "left unchanged",
              false},
        Fault{"RecordLockedByAReader",
              [](const ScratchDir& dir, const Bytes& content) {
                WriteData(dir, content);
                static int reader = -1;
                reader = open((dir / "data").c_str(), O_RDONLY | O_CLOEXEC);
                struct flock range {};
                range.l_type = F_RDLCK;
                range.l_whence = SEEK_SET;
                ASSERT_EQ(fcntl(reader, F_SETLK, &range), 0);
              },
              {}, 1,
              "data is locked by another program (a tarnwick run, or any program holding a lock on it); "
              "left unchanged",
              false},
        // A rename that fails is a failure: the target keeps its content
        // and the temporary file goes.
        Fault{"RenameFails", WriteData, [] { test::PreloadFault("rename-fails"); }, 1,
              "data: Input/output error; left unchanged", false},
        // Said before any work, not by the rename after it.
        Fault{"AppendOnly", [](const ScratchDir& dir, const Bytes& content) { WithFlag(dir, content, "+a"); }, {}, 1,
              "data: it or its directory is append-only or immutable (see lsattr); left unchanged", false},
        Fault{"Immutable", [](const ScratchDir& dir, const Bytes& content) { WithFlag(dir, content, "+i"); }, {}, 1,
              "data: it or its directory is append-only or immutable (see lsattr); left unchanged", false},
        Fault{"DirectoryAppendOnly",
              [](const ScratchDir& dir, const Bytes& content) {
                WriteData(dir, content);
                SetFlag(dir.path(), "+a");
              },
              {}, 1, "data: it or its directory is append-only or immutable (see lsattr); left unchanged", false},
        // A directory that may be searched and written but not read: its
        // flags are still found before any work (a run that went ahead
        // could neither rename nor remove its temporary file there).
        Fault{"DirectoryAppendOnlyUnreadable",
              [](const ScratchDir& dir, const Bytes& content) {
                WriteData(dir, content);
                if (geteuid() == 0) {
                  ASSERT_EQ(chown((dir / "data").c_str(), test::kNobody, test::kNogroup), 0);
                  ASSERT_EQ(chown(dir.path().c_str(), test::kNobody, test::kNogroup), 0);
                }
                chmod(dir.path().c_str(), 0333);
                SetFlag(dir.path(), "+a");
              },
              [] {
                if (geteuid() == 0) test::BecomeNobody();
              },
              1, "data: it or its directory is append-only or immutable (see lsattr); left unchanged", false},
        Fault{"Directory", [](const ScratchDir& dir, const Bytes&) { mkdir((dir / "data").c_str(), 0755); }, {}, 1,
              "data: is a directory; left unchanged", false},
        Fault{"Fifo", [](const ScratchDir& dir, const Bytes&) { mkfifo((dir / "data").c_str(), 0644); }, {}, 1,
              "data: not a regular file; left unchanged", false},
        Fault{"HardLinked",
              [](const ScratchDir& dir, const Bytes& content) {
                WriteData(dir, content);
                ASSERT_EQ(link((dir / "data").c_str(), (dir / "other").c_str()), 0);
              },
              {}, 1, "data: has more than one hard link", false},
        Fault{"Missing", [](const ScratchDir&, const Bytes&) {}, {}, 1, "data: No such file or directory", false},
        Fault{"DanglingSymlink",
              [](const ScratchDir& dir, const Bytes&) { ASSERT_EQ(symlink("nowhere", (dir / "data").c_str()), 0); },
              {}, 1, "data: No such file or directory", false},
        Fault{"PrivateFile",
              [](const ScratchDir& dir, const Bytes& content) {
                WriteData(dir, content);
                chmod((dir / "data").c_str(), 0600);
              },
              {}, 0, "", true}),
    [](const testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

TEST(FaultsOutside, HardLinkLeavesBothNamesUnchanged) {
  ScratchDir dir;
  const Bytes content = test::TextBytes(1000, 4);
  test::WriteFile(dir / "data", content);
  ASSERT_EQ(link((dir / "data").c_str(), (dir / "other").c_str()), 0);
  const auto result = RunTool({"-p", kPassword, "data"}, dir.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(Contains(result.err, "other names")) << result.err;
  EXPECT_EQ(test::ReadFile(dir / "other"), content);
}

// A name as long as the file system allows leaves no room for ".enctmp":
// said at the start, naming the file.
TEST(FaultsOutside, NameTooLongForItsTemporaryName) {
  ScratchDir dir;
  const std::string name = dir.LongestName();
  test::WriteFile(dir / name, {'t', 'e', 'x', 't'});
  const auto result = RunTool({"-p", kPassword, name}, dir.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "tarnwick: " + name + ": name too long for its temporary name " + name +
                            ".enctmp (a name holds at most 255 bytes); left unchanged\n");
  EXPECT_EQ(dir.List(), std::vector<std::string>{name});
}

TEST(FaultsOutside, DeviceIsRefusedWithoutTouchingItsDirectory) {
  const auto result = RunTool({"-p", kPassword, "/dev/null"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "tarnwick: /dev/null: not a regular file; left unchanged\n");
  EXPECT_FALSE(test::Exists("/dev/null.enctmp"));
}

// A FIFO is only looked at, not opened: a writer waiting for a reader goes on
// waiting, rather than going on to write into a pipe already closed again.
TEST(FaultsOutside, FifoWriterKeepsWaiting) {
  ScratchDir dir;
  const std::string fifo = dir / "data";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) _exit(open(fifo.c_str(), O_WRONLY) < 0 ? 2 : 3);  // waits for a reader
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  const auto result = RunTool({"-e", "-p", kPassword, "data"}, dir.path());

  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(Contains(result.err, "data: not a regular file")) << result.err;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int status = 0;
  EXPECT_EQ(waitpid(writer, &status, WNOHANG), 0) << "the writer was let through";
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // lets it go now
  waitpid(writer, &status, 0);
  close(reader);
}

// Naming a link transforms the file it points to, with the temporary file
// beside that file; the link stays a link.
TEST(FaultsOutside, SymlinkTransformsItsTarget) {
  ScratchDir dir;
  ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "links").c_str(), 0755), 0);
  const Bytes content = test::TextBytes(ChunkSize + 3, 8);
  test::WriteFile(dir / "real/file", content);
  ASSERT_EQ(symlink("../real/file", (dir / "links/data").c_str()), 0);
  const auto result = RunTool({"-p", kPassword, "links/data"}, dir.path());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(S_ISLNK(Lstat(dir / "links/data").st_mode));
  EXPECT_EQ(test::ReadFile(dir / "real/file"), Encrypted(content));
  EXPECT_FALSE(test::Exists(dir / "real/file.enctmp"));
  EXPECT_FALSE(test::Exists(dir / "links/data.enctmp"));
}

// The replaced file keeps the target's permission bits and owner.
TEST(FaultsOutside, PermissionsAndOwnerAreKept) {
  ScratchDir dir;
  const bool root = geteuid() == 0;
  for (mode_t mode : {0600, 0640, 0644, 0755, 0664, 02750, 04755}) {
    SCOPED_TRACE(mode);
    const std::string file = dir / "data";
    test::WriteFile(file, test::TextBytes(100, mode));
    if (root) {
      ASSERT_EQ(chown(file.c_str(), 1234, 2345), 0);
    }
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
    const auto result = RunTool({"-p", kPassword, "data"}, dir.path());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const struct stat st = Lstat(file);
    EXPECT_EQ(st.st_mode & 07777, mode);
    if (root) {
      EXPECT_EQ(st.st_uid, 1234u);
      EXPECT_EQ(st.st_gid, 2345u);
    }
    unlink(file.c_str());
  }
}

// Names and passwords are used whole, however long: a path of over 3000 bytes
// and a password of 5000.
TEST(CommandLineRun, LongPathAndPasswordAreUsedWhole) {
  ScratchDir dir;
  std::string relative;
  for (int i = 0; i < 16; ++i) {
    relative += std::string(200, static_cast<char>('a' + i)) + "/";
    ASSERT_EQ(mkdir((dir / relative).c_str(), 0755), 0);
  }
  relative += "data";
  const Bytes original = test::TextBytes(3000, 17);
  test::WriteFile(dir / relative, original);
  std::string password;
  for (int i = 0; i < 5000; ++i) password.push_back(static_cast<char>('!' + i % 90));

  const auto result = RunTool({"-p", password, relative}, dir.path());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "encrypting file:'" + relative + "' with password:" + password + "\n");
  EXPECT_EQ(test::ReadFile(dir / relative), Encrypted(original, password));
  EXPECT_NE(Encrypted(original, password), Encrypted(original, password.substr(0, 99)));
}

// A large file of 64 MiB, written once and shared by the signal tests.
class Interrupts : public testing::TestWithParam<int> {
 protected:
  static constexpr std::size_t kSize = 64 * ChunkSize;
  static void SetUpTestSuite() { content_ = new Bytes(test::TextBytes(kSize, 99)); }
  static void TearDownTestSuite() { delete content_; }
  static Bytes* content_;
};
Bytes* Interrupts::content_ = nullptr;

// An interrupt part way removes the temporary file, leaves the target alone
// and ends the program by that same signal.
TEST_P(Interrupts, RemoveTemporaryAndEndBySignal) {
  const int sig = GetParam();
  ScratchDir dir;
  test::WriteFile(dir / "data", *content_);
  chmod((dir / "data").c_str(), 0644);
  const pid_t pid = Spawn({"-p", kPassword, "data"}, dir.path());
  const bool mid_run = WaitForTemporary(pid, dir.path(), 1);
  if (mid_run) {
    // Until it is whole, the temporary file has no name others could open.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"data"});
    kill(pid, sig);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(mid_run) << "the run ended before it could be interrupted";
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), sig);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"data"});
  EXPECT_TRUE(test::ReadFile(dir / "data") == *content_);
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupts, testing::Values(SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGXCPU),
                         [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

// A kill that cannot be caught, at random moments, leaves the target all old
// or all new; a temporary file it leaves behind blocks the next run, which
// names it and says how to recover.
TEST_F(Interrupts, KillAtRandomMomentsLeavesTargetWhole) {
  ScratchDir dir;
  const Bytes encrypted = Encrypted(*content_);
  // Time one whole run, then kill at moments spread over a little more than
  // that, so some kills land before and some after the replace.
  test::WriteFile(dir / "data", *content_);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunTool({"-p", kPassword, "data"}, dir.path()).exit_code, 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_TRUE(test::ReadFile(dir / "data") == encrypted);

  std::mt19937 random(12345);
  std::uniform_int_distribution<long> moment(0, whole.count() * 6 / 5);
  int old_seen = 0, new_seen = 0, blocked_seen = 0;
  for (int round = 0; round < 10; ++round) {
    test::WriteFile(dir / "data", *content_);
    const pid_t pid = Spawn({"-p", kPassword, "data"}, dir.path());
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    const Bytes now = test::ReadFile(dir / "data");
    const bool is_old = now == *content_, is_new = now == encrypted;
    EXPECT_TRUE(is_old || is_new) << "round " << round;
    old_seen += is_old;
    new_seen += is_new;
    if (test::Exists(dir / "data.enctmp")) {
      ++blocked_seen;
      const auto next = RunTool({"-p", kPassword, "data"}, dir.path());
      EXPECT_EQ(next.exit_code, 1);
      EXPECT_TRUE(Contains(next.err, "data.enctmp: temporary file already exists")) << next.err;
      EXPECT_TRUE(Contains(next.err, "remove it")) << next.err;
      EXPECT_EQ(test::ReadFile(dir / "data"), now);
      unlink((dir / "data.enctmp").c_str());
    }
  }
  RecordProperty("old", old_seen);
  RecordProperty("new", new_seen);
  RecordProperty("leftover", blocked_seen);
}

// The temporary file is made without a name, flushed to the disk before it
// is given one and renamed over the target, and the directory it was renamed
// in is flushed after.
TEST(Durability, FlushBeforeRenameThenFlushDirectory) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  ScratchDir dir;
  test::WriteFile(dir / "data", test::TextBytes(3 * ChunkSize, 6));
  const std::string log = dir / "trace";
  // (LeakSanitizer cannot run under ptrace.)
  const std::string cmd = "cd '" + dir.path() + "' && ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o '" + log +
                          "' -e trace=openat,linkat,fsync,fdatasync,rename,renameat,renameat2,close '" + TARNWICK_EXE +
                          "' -p pw data >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(log);
  std::string line;
  int temp_fd = -1, dir_fd = -1;
  bool temp_synced = false, renamed = false, dir_synced_after = false;
  // Lines read "PID call(args)   = result".
  auto result_of = [](const std::string& l) {
    const std::size_t at = l.rfind(" = ");
    return at == std::string::npos ? -1 : std::atoi(l.c_str() + at + 3);
  };
  while (std::getline(in, line)) {
    if (Contains(line, "openat(") && Contains(line, "\".\", O_WRONLY|") && Contains(line, "O_TMPFILE") &&
        Contains(line, "0600)")) {
      temp_fd = result_of(line);
    }
    // The name comes last, to the finished file.
    if (Contains(line, "linkat(") && Contains(line, "\"data.enctmp\"") && result_of(line) == 0) {
      EXPECT_TRUE(temp_synced) << "named before the data was flushed: " << line;
    }
    const std::size_t call = line.find("fsync(");
    if (call != std::string::npos && result_of(line) == 0) {
      const int fd = std::atoi(line.c_str() + call + 6);
      if (fd == temp_fd && !renamed) temp_synced = true;
      if (fd == dir_fd && renamed) dir_synced_after = true;
    }
    if (Contains(line, "rename") && Contains(line, "\"data.enctmp\"") && result_of(line) == 0) {
      EXPECT_TRUE(temp_synced) << "renamed before the data was flushed: " << line;
      renamed = true;
      // renameat(DIRFD, "data.enctmp", DIRFD, "data")
      const std::size_t open_paren = line.find('(');
      dir_fd = std::atoi(line.c_str() + open_paren + 1);
    }
  }
  EXPECT_NE(temp_fd, -1) << "no private create of the temporary file without a name";
  EXPECT_TRUE(temp_synced);
  EXPECT_TRUE(renamed);
  EXPECT_TRUE(dir_synced_after);
}

// Lengths are 64-bit: a sparse file past 4 GiB is transformed whole, with the
// same chunk layout on both sides of the 4 GiB mark.
TEST(LargeFile, PastFourGiBOnSparseFile) {
  if (std::getenv("TARNWICK_SKIP_LARGE")) GTEST_SKIP() << "TARNWICK_SKIP_LARGE is set (the plain build runs it)";
  ScratchDir dir;
  const std::uint64_t size = (4ull << 30) + 3;
  struct statvfs fs {};
  ASSERT_EQ(statvfs(dir.path().c_str(), &fs), 0);
  if (static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize < size + (2ull << 30)) {
    GTEST_SKIP() << "needs about 6 GiB free beside " << dir.path();
  }
  const std::string file = dir / "big";
  {
    std::ofstream out(file, std::ios::binary);
    out.write("head", 4);
    out.seekp(static_cast<std::streamoff>(size - 5));
    out.write("tail!", 5);
  }
  const auto result = RunTool({"-p", kPassword, "big"}, dir.path());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  ASSERT_EQ(static_cast<std::uint64_t>(SizeOf(file)), size);

  KeyContext ctx;
  DeriveKeyTable(kPassword, ctx);
  std::ifstream in(file, std::ios::binary);
  auto chunk_at = [&](std::uint64_t offset, std::size_t n) {
    Bytes got(n);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(got.data()), static_cast<std::streamsize>(n));
    return got;
  };
  Bytes first(ChunkSize, 0);
  std::copy_n("head", 4, first.begin());
  EncryptChunk(ctx.table, first.data(), first.size());
  EXPECT_TRUE(chunk_at(0, ChunkSize) == first);
  Bytes zeros(ChunkSize, 0);
  EncryptChunk(ctx.table, zeros.data(), zeros.size());
  EXPECT_TRUE(chunk_at((4ull << 30) - 2 * ChunkSize, ChunkSize) == zeros);
  Bytes below(ChunkSize, 0);  // the last chunk below 4 GiB ends in "ta"
  below[ChunkSize - 2] = 't';
  below[ChunkSize - 1] = 'a';
  EncryptChunk(ctx.table, below.data(), below.size());
  EXPECT_TRUE(chunk_at((4ull << 30) - ChunkSize, ChunkSize) == below);
  Bytes last = {'i', 'l', '!'};  // the 3 bytes past 4 GiB
  EncryptChunk(ctx.table, last.data(), last.size());
  EXPECT_EQ(chunk_at(4ull << 30, 3), last);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"big"});
}

}  // namespace
}  // namespace tarnwick
