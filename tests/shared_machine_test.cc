// The program on a machine shared with other users and other programs: links
// planted by someone else, files others own, another run or another program
// at work on the same file, a directory swapped while the program runs. Every
// case checks one rule: the file is byte for byte as before or wholly
// transformed, as the exit status says; nothing named ".enctmp" of the run
// is left anywhere; and the message names the file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <iterator>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "platform.h"
#include "tarnwick.h"
#include "test_util.h"
#include "test_util_posix.h"

namespace tarnwick {
namespace {

using test::Bytes;
using test::RunTool;
using test::ScratchDir;

const char kPassword[] = "pw";

Bytes Encrypted(const Bytes& plain) { return test::Chunkwise(test::Keys(kPassword), plain, true); }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool IsRoot() { return geteuid() == 0; }

bool IsLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

struct stat Stat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// Every name under dir that ends in ".enctmp", however deep (the paths may
// be longer than one call takes, so the walk goes through descriptors).
std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           dir, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 7 && name.compare(name.size() - 7, 7, ".enctmp") == 0) found.push_back(it->path().string());
  }
  return found;
}

// The content of the file at an absolute path, which may be longer than one
// call takes: opened one directory at a time.
Bytes ReadAnyPath(const std::string& path) {
  int at = open("/", O_RDONLY | O_DIRECTORY);
  std::size_t start = 1;
  for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
    const int next = openat(at, path.substr(start, slash - start).c_str(), O_RDONLY | O_DIRECTORY);
    close(at);
    at = next;
  }
  const int fd = openat(at, path.c_str() + start, O_RDONLY);
  close(at);
  Bytes content;
  EXPECT_GE(fd, 0) << path;
  std::uint8_t buf[65536];
  for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;) content.insert(content.end(), buf, buf + n);
  if (fd >= 0) close(fd);
  return content;
}

// The output of a command, for comparing what getfacl and getfattr show.
std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}


// What a case sets up: the argument naming the file, the file whose content
// must end old or transformed, how the program's process starts, and what
// else must hold afterwards.
struct Scene {
  std::string file;
  std::string real;
  void (*in_child)() = nullptr;
  std::function<void()> check = [] {};
};

struct SharedCase {
  const char* name;
  std::string needs;  // why it cannot run here, or "" when it can
  std::function<Scene(const ScratchDir&, const Bytes&)> prepare;
  int exit_code;
  const char* message;  // follows "tarnwick: FILE: " on standard error; "" for no message
  bool transformed;
};

void PrintTo(const SharedCase& c, std::ostream* os) { *os << c.name; }

std::string NeedsRoot() { return IsRoot() ? "" : "needs root, to act as another user"; }

std::string NeedsProtectedSymlinks() {
  if (!IsRoot()) return NeedsRoot();
  std::ifstream in("/proc/sys/fs/protected_symlinks");
  int on = 0;
  in >> on;
  return on == 1 ? "" : "needs fs.protected_symlinks=1";
}

std::string NeedsCommands(const char* a, const char* b) {
  return test::HaveCommand(a) && test::HaveCommand(b) ? "" : std::string("needs ") + a + " and " + b + " (packages acl, attr)";
}

// A directory that "nobody" owns, in a scratch directory others may enter.
std::string NobodysDirectory(const ScratchDir& dir) {
  chmod(dir.path().c_str(), 0755);
  const std::string mine = dir / "mine";
  EXPECT_EQ(mkdir(mine.c_str(), 0755), 0);
  EXPECT_EQ(chown(mine.c_str(), test::kNobody, test::kNogroup), 0);
  return mine;
}

// "data" in dir with two extended attributes, named shown to the program, and
// the check that it keeps them.
Scene DataWithAttributes(const std::string& dir, const std::string& shown, const Bytes& content, void (*in_child)()) {
  const std::string data = dir + "/data";
  test::WriteFile(data, content);
  EXPECT_EQ(std::system(("setfattr -n user.note -v 'keep me' '" + data + "'").c_str()), 0);
  EXPECT_EQ(std::system(("setfattr -n user.other -v 0x00ff '" + data + "'").c_str()), 0);
  const std::string attrs = Capture("getfattr -d -e hex '" + data + "'");
  EXPECT_TRUE(Contains(attrs, "user.note")) << attrs;
  return Scene{shown, data, in_child,
               [attrs, data] { EXPECT_EQ(Capture("getfattr -d -e hex '" + data + "'"), attrs); }};
}

// "data" in nobody's directory, nobody's but in root's group, which nobody
// is not in; the group's members may read it but not write, and so may
// others. Returns the directory.
std::string NobodysFileInRootsGroup(const ScratchDir& dir, const Bytes& content) {
  const std::string mine = NobodysDirectory(dir);
  test::WriteFile(mine + "/data", content);
  EXPECT_EQ(chown((mine + "/data").c_str(), test::kNobody, 0), 0);
  chmod((mine + "/data").c_str(), 0646);
  return mine;
}

// A file the program opens through a link whose fully resolved path is
// longer than PATH_MAX: "top" leads to a link half way down a deep tree,
// which leads to the file at its end. Returns the file's path from dir.
std::string DeepFileBehindLinks(const ScratchDir& dir, const Bytes& content) {
  std::string deep;
  int at = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 20; ++i) {
    const std::string name(250, static_cast<char>('a' + i));
    EXPECT_EQ(mkdirat(at, name.c_str(), 0755), 0);
    const int next = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
    if (i == 9) {
      std::string rest;
      for (int j = 10; j < 20; ++j) rest += std::string(250, static_cast<char>('a' + j)) + "/";
      EXPECT_EQ(symlinkat((rest + "file").c_str(), next, "down"), 0);
    }
    close(at);
    at = next;
    deep += (deep.empty() ? "" : "/") + name;
  }
  const int file = openat(at, "file", O_WRONLY | O_CREAT, 0644);
  EXPECT_EQ(write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(file);
  close(at);
  std::string half;
  for (int j = 0; j < 10; ++j) half += std::string(250, static_cast<char>('a' + j)) + "/";
  EXPECT_EQ(symlink((half + "down").c_str(), (dir / "top").c_str()), 0);
  return deep + "/file";
}

// A crash (an illegal instruction while the result is flushed) ends the run by
// its signal, as before, but the temporary file, which for a decryption holds
// plaintext, goes with it.
TEST(Crash, RemovesTheTemporaryFile) {
  ScratchDir dir;
  const Bytes content = Encrypted(test::TextBytes(ChunkSize + 5, 78));
  test::WriteFile(dir / "data", content);
  const auto result = RunTool({"-d", "-p", kPassword, "data"}, dir.path(), [] { test::PreloadFault("crash-at-flush"); });
  EXPECT_EQ(result.signal, SIGILL) << result.err;
  EXPECT_TRUE(test::ReadFile(dir / "data") == content);
  EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
}

// Another user's leftover temporary file: in a sticky directory (as /tmp),
// which the runner may not remove, the message says whose it is and who
// may; in one every user may write, which lets the runner remove it, it says
// whose it is, so that the runner looks before removing another's file.
TEST(OthersTemporary, AnotherUsersTemporaryFileNamesItsOwner) {
  if (!IsRoot()) GTEST_SKIP() << NeedsRoot();
  struct Row {
    const char* name;
    mode_t mode;
    const char* message;
  };
  const Row rows[] = {
      {"Sticky", 01777,
       "tarnwick: data.enctmp: temporary file already exists and belongs to nobody, who or an administrator "
       "must remove it; data left unchanged\n"},
      {"EveryoneMayWrite", 0777,
       "tarnwick: data.enctmp: temporary file already exists and belongs to nobody, not to you; find out what it is "
       "before you remove it; data left unchanged\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ScratchDir dir;
    chmod(dir.path().c_str(), 0755);
    const std::string shared = dir / "tmp";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), r.mode), 0);
    const Bytes content = {'t', 'e', 'x', 't', '\n'};
    test::WriteFile(shared + "/data", content);
    ASSERT_EQ(chown((shared + "/data").c_str(), 12345, 12345), 0);
    test::WriteFile(shared + "/data.enctmp", {'o', 'l', 'd'});
    ASSERT_EQ(chown((shared + "/data.enctmp").c_str(), test::kNobody, test::kNogroup), 0);
    const auto result = RunTool({"-p", kPassword, "data"}, shared, [] {
      if (setgroups(0, nullptr) != 0 || setgid(12345) != 0 || setuid(12345) != 0) _exit(125);
    });
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, r.message);
    EXPECT_EQ(test::ReadFile(shared + "/data"), content);
    EXPECT_EQ(test::ReadFile(shared + "/data.enctmp"), (Bytes{'o', 'l', 'd'}));
  }
}

class SharedMachine : public testing::TestWithParam<SharedCase> {};

TEST_P(SharedMachine, FileWholeTemporaryGoneStatusTrue) {
  const SharedCase& c = GetParam();
  if (!c.needs.empty()) GTEST_SKIP() << c.needs;
  ScratchDir dir;
  const Bytes content = test::TextBytes(ChunkSize + 5, 77);
  const Scene scene = c.prepare(dir, content);
  if (testing::Test::HasFatalFailure()) return;

  const auto result = RunTool({"-p", kPassword, scene.file}, dir.path(), scene.in_child);

  EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
  if (*c.message) {
    EXPECT_TRUE(Contains(result.err, "tarnwick: " + scene.file + ": " + c.message)) << result.err;
  } else {
    EXPECT_EQ(result.err, "");
  }
  const Bytes now = ReadAnyPath(scene.real);
  EXPECT_TRUE(now == (c.transformed ? Encrypted(content) : content)) << "the file is neither old nor new as it should be";
  EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
  scene.check();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedMachine,
    testing::Values(
        // Another user's link in a sticky, world-writable directory: the
        // system refuses to follow it for root, and so does the program.
        SharedCase{"OthersLinkInStickyDirectory", NeedsProtectedSymlinks(),
                   [](const ScratchDir& dir, const Bytes& content) {
                     chmod(dir.path().c_str(), 0755);
                     EXPECT_EQ(mkdir((dir / "shared").c_str(), 01777), 0);
                     chmod((dir / "shared").c_str(), 01777);
                     test::WriteFile(dir / "secret", content);
                     EXPECT_EQ(symlink((dir / "secret").c_str(), (dir / "shared/link").c_str()), 0);
                     EXPECT_EQ(lchown((dir / "shared/link").c_str(), test::kNobody, test::kNogroup), 0);
                     return Scene{"shared/link", dir / "secret", nullptr,
                                  [&dir] { EXPECT_TRUE(IsLink(dir / "shared/link")); }};
                   },
                   1, "Permission denied", false},
        // A link to a file whose name is gone (as /dev/stdin is, for a
        // deleted file): the name it shows leads nowhere, so the file
        // opened cannot be replaced, and the link must not be.
        SharedCase{"LinkToDeletedName", "",
                   [](const ScratchDir& dir, const Bytes& content) {
                     test::WriteFile(dir / "kept", content);
                     EXPECT_EQ(symlink("/proc/self/fd/0", (dir / "link").c_str()), 0);
                     return Scene{"link", dir / "kept",
                                  [] {
                                    // Standard input: a second name of "kept", then removed.
                                    if (link("kept", "gone") != 0) _exit(124);
                                    const int fd = open("gone", O_RDONLY);
                                    if (fd < 0 || dup2(fd, 0) != 0 || unlink("gone") != 0) _exit(124);
                                  },
                                  [&dir] { EXPECT_TRUE(IsLink(dir / "link")); }};
                   },
                   1, "moved or replaced during the run; left unchanged", false},
        // Links whose resolved path is longer than PATH_MAX: the file at
        // the end is replaced, in its own directory, and the links stay.
        SharedCase{"LinksPastPathMax", "",
                   [](const ScratchDir& dir, const Bytes& content) {
                     const std::string file = DeepFileBehindLinks(dir, content);
                     return Scene{"top", dir / file, nullptr, [&dir] { EXPECT_TRUE(IsLink(dir / "top")); }};
                   },
                   0, "", true},
        // Root's file in a directory another user may write: that user may
        // not replace it.
        SharedCase{"OthersFileInMyDirectory", NeedsRoot(),
                   [](const ScratchDir& dir, const Bytes& content) {
                     const std::string mine = NobodysDirectory(dir);
                     test::WriteFile(mine + "/data", content);
                     chmod((mine + "/data").c_str(), 0644);
                     return Scene{"mine/data", mine + "/data", test::BecomeNobody,
                                  [mine] { EXPECT_EQ(Stat(mine + "/data").st_uid, 0u); }};
                   },
                   1, "Permission denied; left unchanged", false},
        // Root's file that all may write, in a directory that all may write
        // but that has the sticky bit: only its owner may replace it, which
        // is said before any work, and no temporary file is made there.
        SharedCase{"OthersFileInStickyDirectory", NeedsRoot(),
                   [](const ScratchDir& dir, const Bytes& content) {
                     chmod(dir.path().c_str(), 0755);
                     const std::string shared = dir / "shared";
                     EXPECT_EQ(mkdir(shared.c_str(), 01777), 0);
                     chmod(shared.c_str(), 01777);
                     test::WriteFile(shared + "/data", content);
                     chmod((shared + "/data").c_str(), 0666);
                     return Scene{"shared/data", shared + "/data", test::BecomeNobody,
                                  [shared] { EXPECT_EQ(Stat(shared + "/data").st_uid, 0u); }};
                   },
                   1, "another user's file in a directory with the sticky bit (as /tmp), where only its owner may "
                      "replace it; left unchanged", false},
        // A directory that its owner may search and write but not list,
        // as the current directory: the run works through it all the same.
        SharedCase{"UnreadableWorkingDirectory", NeedsRoot(),
                   [](const ScratchDir& dir, const Bytes& content) {
                     const std::string mine = NobodysDirectory(dir);
                     test::WriteFile(mine + "/data", content);
                     EXPECT_EQ(chown((mine + "/data").c_str(), test::kNobody, test::kNogroup), 0);
                     chmod(mine.c_str(), 0311);
                     return Scene{"data", mine + "/data", [] {
                                    test::BecomeNobody();
                                    if (chdir("mine") != 0) _exit(124);
                                  }};
                   },
                   0, "", true},
        // An access list is kept whole, so its mask stays a mask and does
        // not become the group's permission.
        SharedCase{"AccessListKept", NeedsCommands("setfacl", "getfacl"),
                   [](const ScratchDir& dir, const Bytes& content) {
                     test::WriteFile(dir / "data", content);
                     chmod((dir / "data").c_str(), 0600);
                     EXPECT_EQ(std::system(("setfacl -m u:nobody:r '" + dir / "data" + "'").c_str()), 0);
                     const std::string acl = Capture("getfacl -cp '" + dir / "data" + "'");
                     EXPECT_TRUE(Contains(acl, "user:nobody:r--")) << acl;
                     return Scene{"data", dir / "data", nullptr, [acl, &dir] {
                                    EXPECT_EQ(Capture("getfacl -cp '" + dir / "data" + "'"), acl);
                                  }};
                   },
                   0, "", true},
        // A default access list on the directory must not reach the new
        // file when the old one had no list of its own.
        SharedCase{"DirectoryDefaultListNotInherited", NeedsCommands("setfacl", "getfacl"),
                   [](const ScratchDir& dir, const Bytes& content) {
                     test::WriteFile(dir / "data", content);
                     chmod((dir / "data").c_str(), 0640);
                     EXPECT_EQ(std::system(("setfacl -d -m u:nobody:rw '" + dir.path() + "'").c_str()), 0);
                     const std::string acl = Capture("getfacl -cp '" + dir / "data" + "'");
                     return Scene{"data", dir / "data", nullptr, [acl, &dir] {
                                    EXPECT_EQ(Capture("getfacl -cp '" + dir / "data" + "'"), acl);
                                  }};
                   },
                   0, "", true},
        SharedCase{"ExtendedAttributesKept", NeedsCommands("setfattr", "getfattr"),
                   [](const ScratchDir& dir, const Bytes& content) {
                     return DataWithAttributes(dir.path(), "data", content, nullptr);
                   },
                   0, "", true},
        // The owner's umask takes write permission from new files: the
        // temporary file must still take the attributes.
        SharedCase{"ExtendedAttributesKeptUnderUmask",
                   NeedsRoot().empty() ? NeedsCommands("setfattr", "getfattr") : NeedsRoot(),
                   [](const ScratchDir& dir, const Bytes& content) {
                     const std::string mine = NobodysDirectory(dir);
                     Scene scene = DataWithAttributes(mine, "mine/data", content, [] {
                       test::BecomeNobody();
                       umask(0222);
                     });
                     EXPECT_EQ(chown((mine + "/data").c_str(), test::kNobody, test::kNogroup), 0);
                     return scene;
                   },
                   0, "", true},
        // The runner owns the file but is not in its group: the group
        // cannot be kept, and its permission goes with it rather than to
        // the runner's own group; others get no more than it had.
        SharedCase{"GroupNotKept", NeedsRoot(),
                   [](const ScratchDir& dir, const Bytes& content) {
                     const std::string mine = NobodysFileInRootsGroup(dir, content);
                     return Scene{"mine/data", mine + "/data", test::BecomeNobody, [mine] {
                                    EXPECT_EQ(Stat(mine + "/data").st_mode & 07777, 0604u);
                                    EXPECT_EQ(Stat(mine + "/data").st_uid, test::kNobody);
                                  }};
                   },
                   0, "could not keep its group (group 0); group permissions removed", true},
        // The runner may write another user's file through its group: the
        // file now belongs to the runner, and the program says so.
        SharedCase{"OwnerNotKept", NeedsRoot(),
                   [](const ScratchDir& dir, const Bytes& content) {
                     const std::string mine = NobodysDirectory(dir);
                     test::WriteFile(mine + "/data", content);
                     EXPECT_EQ(chown((mine + "/data").c_str(), 0, test::kNogroup), 0);
                     chmod((mine + "/data").c_str(), 0660);
                     return Scene{"mine/data", mine + "/data", test::BecomeNobody, [mine] {
                                    const struct stat st = Stat(mine + "/data");
                                    EXPECT_EQ(st.st_mode & 07777, 0660u);
                                    EXPECT_EQ(st.st_gid, test::kNogroup);
                                  }};
                   },
                   0, "could not keep its owner (user 0)", true},
        // Started without standard input and error, as a daemon may start
        // it: the files it opens must not take those numbers, or the note
        // on the group (as in GroupNotKept) lands at the end of the file.
        SharedCase{"StandardStreamsClosed", NeedsRoot(),
                   [](const ScratchDir& dir, const Bytes& content) {
                     const std::string mine = NobodysFileInRootsGroup(dir, content);
                     return Scene{"mine/data", mine + "/data", [] {
                                    test::BecomeNobody();
                                    close(0);
                                    close(2);
                                  }};
                   },
                   0, "", true},
        // The rename takes place but reports a failure, as a network file
        // system may: the new file under the target's name is the result,
        // not a leftover to empty.
        SharedCase{"RenameReportedFailedAfterItsDone", "",
                   [](const ScratchDir& dir, const Bytes& content) {
                     test::WriteFile(dir / "data", content);
                     return Scene{"data", dir / "data", [] { test::PreloadFault("lost-rename-reply"); }};
                   },
                   0, "", true},
        // Crash signals that another process sends with kill just after the
        // rename are held like interrupts: the exit status says the file
        // was replaced.
        SharedCase{"CrashSignalsSentAfterRename", "",
                   [](const ScratchDir& dir, const Bytes& content) {
                     test::WriteFile(dir / "data", content);
                     return Scene{"data", dir / "data", [] { test::PreloadFault("kill-after-rename"); }};
                   },
                   0, "", true},
        // A write to the temporary file that writes nothing and reports no
        // error (as a broken device or FUSE file system may) fails the run
        // instead of being tried for ever.
        SharedCase{"WriteWritesNothing", "",
                   [](const ScratchDir& dir, const Bytes& content) {
                     test::WriteFile(dir / "data", content);
                     return Scene{"data", dir / "data", [] { test::PreloadFault("write-nothing"); }};
                   },
                   1, "Input/output error; left unchanged", false}),
    [](const testing::TestParamInfo<SharedCase>& info) { return std::string(info.param.name); });

// A first run is stopped part way while something else happens to its file;
// then it goes on. Both the other actor and the first run must end truthfully.
// The first run's temporary file has its name from the start, as where the
// file system cannot make one without (the name is what others attack).
struct Meddling {
  const char* name;
  // Runs while the first run is stopped; returns what "data" must hold if
  // the first run fails.
  std::function<Bytes(const ScratchDir&, const Bytes&)> act;
  int exit_code;        // the first run's
  const char* message;  // part of the first run's standard error
  bool transformed;
  std::function<void(const ScratchDir&)> after = [](const ScratchDir&) {};
};

void PrintTo(const Meddling& m, std::ostream* os) { *os << m.name; }

class WhileStopped : public testing::TestWithParam<Meddling> {
 protected:
  static void SetUpTestSuite() { content_ = new Bytes(test::TextBytes(48 * ChunkSize, 5)); }
  static void TearDownTestSuite() { delete content_; }
  static Bytes* content_;
};
Bytes* WhileStopped::content_ = nullptr;

TEST_P(WhileStopped, EachRunEndsTruthfully) {
  const Meddling& m = GetParam();
  ScratchDir dir;
  test::WriteFile(dir / "data", *content_);
  const std::string err_file = dir.path() + ".err";
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 2) != 2 || chdir(dir.path().c_str()) != 0) _exit(126);
    if (!freopen("/dev/null", "w", stdout)) _exit(126);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
    test::PreloadFault("no-unnamed-files");
    test::ExecTool({"-p", kPassword, "data"});
  }
  const bool mid_run = test::WaitForTemporary(pid, dir.path(), 1);
  if (mid_run) kill(pid, SIGSTOP);
  Bytes expected = *content_;
  if (mid_run) expected = m.act(dir, *content_);
  kill(pid, SIGCONT);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(mid_run) << "the run ended before it could be stopped";
  std::ifstream in(err_file);
  const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(err_file.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), m.exit_code) << err;
  EXPECT_TRUE(Contains(err, m.message)) << err;
  EXPECT_TRUE(test::ReadFile(dir / "data") == (m.transformed ? Encrypted(*content_) : expected));
  // No temporary file of the run is left; another program's file under its
  // name is not the run's to remove.
  const Bytes others_file = {'o', 't', 'h'};
  EXPECT_TRUE(!test::Exists(dir / "data.enctmp") || test::ReadFile(dir / "data.enctmp") == others_file);
  m.after(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WhileStopped,
    testing::Values(
        // A second run on the same file stops at once and touches nothing,
        // and does not call the first run's temporary file a leftover.
        Meddling{"SecondRunOnSameFile",
                 [](const ScratchDir& dir, const Bytes& content) {
                   const struct stat before = Stat(dir / "data.enctmp");
                   const auto second = RunTool({"-p", kPassword, "data"}, dir.path());
                   EXPECT_EQ(second.exit_code, 1);
                   EXPECT_EQ(second.err,
                             "tarnwick: data is locked by another program (a tarnwick run, or any program holding a "
                             "lock on it); left unchanged\n");
                   EXPECT_EQ(Stat(dir / "data.enctmp").st_ino, before.st_ino);
                   EXPECT_TRUE(test::ReadFile(dir / "data") == content);
                   return content;
                 },
                 0, "", true},
        // A run on the first run's temporary file is refused too.
        Meddling{"RunOnTheTemporaryFile",
                 [](const ScratchDir& dir, const Bytes& content) {
                   const auto second = RunTool({"-p", kPassword, "data.enctmp"}, dir.path());
                   EXPECT_EQ(second.exit_code, 1);
                   EXPECT_TRUE(Contains(second.err, "data.enctmp is locked by another program"))
                       << second.err;
                   return content;
                 },
                 0, "", true},
        // Someone who may write the directory takes the temporary file away
        // under another name: the run fails, and what was taken is emptied
        // and private.
        Meddling{"TemporaryTakenAway",
                 [](const ScratchDir& dir, const Bytes& content) {
                   EXPECT_EQ(rename((dir / "data.enctmp").c_str(), (dir / "taken").c_str()), 0);
                   return content;
                 },
                 1, "data: its temporary file was replaced by another program during the run; left unchanged",
                 false,
                 [](const ScratchDir& dir) {
                   EXPECT_EQ(test::SizeOf(dir / "taken"), 0);
                   EXPECT_EQ(Stat(dir / "taken").st_mode & 07777, 0600u);
                 }},
        // Doing what a leftover's message advises (remove it, run again)
        // while the first run goes on: the first run must not rename
        // another file over the target.
        Meddling{"TemporaryNameTakenOver",
                 [](const ScratchDir& dir, const Bytes& content) {
                   EXPECT_EQ(unlink((dir / "data.enctmp").c_str()), 0);
                   test::WriteFile(dir / "data.enctmp", {'o', 't', 'h'});
                   return content;
                 },
                 1, "data: its temporary file was replaced by another program during the run; left unchanged",
                 false},
        // Another program rewrites the file in place, same length.
        Meddling{"RewrittenSameLength",
                 [](const ScratchDir& dir, const Bytes& content) {
                   Bytes changed = content;
                   changed[ChunkSize + 3] ^= 0x55;
                   const int fd = open((dir / "data").c_str(), O_WRONLY);
                   EXPECT_EQ(pwrite(fd, &changed[ChunkSize + 3], 1, ChunkSize + 3), 1);
                   close(fd);
                   return changed;
                 },
                 1, "data: changed by another program during the run; left unchanged", false},
        // The file's name now leads to another file.
        Meddling{"ReplacedByAnotherFile",
                 [](const ScratchDir& dir, const Bytes& content) {
                   const Bytes other = test::TextBytes(100, 1);
                   test::WriteFile(dir / "new", other);
                   EXPECT_EQ(rename((dir / "new").c_str(), (dir / "data").c_str()), 0);
                   (void)content;
                   return other;
                 },
                 1, "data: moved or replaced during the run; left unchanged", false}),
    [](const testing::TestParamInfo<Meddling>& info) { return std::string(info.param.name); });

// Root decrypts a file in a directory that another user owns and watches, in
// that user's home;
// the moment the file is opened, that user swaps the directory for a link to
// a directory of root's. No round may put anything into root's directory.
TEST(DirectorySwap, RootsDirectoryNeverReceivesTheFile) {
  if (!IsRoot()) GTEST_SKIP() << NeedsRoot();
  ScratchDir dir;
  chmod(dir.path().c_str(), 0755);
  // The other user's home, and root's directory beside it.
  const std::string home = dir / "home", owned = home + "/d", moved = home + "/d.old", roots = dir / "roots";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(chown(home.c_str(), test::kNobody, test::kNogroup), 0);
  ASSERT_EQ(mkdir(roots.c_str(), 0755), 0);
  const Bytes precious = test::TextBytes(5000, 3);
  test::WriteFile(roots + "/file", precious);
  const Bytes plain = Encrypted(test::TextBytes(300000, 4));  // decrypted by the run
  int swapped = 0;
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::remove_all(moved);
    std::filesystem::remove_all(owned);
    ASSERT_EQ(mkdir(owned.c_str(), 0755), 0);
    test::WriteFile(owned + "/file", plain);
    ASSERT_EQ(chown(owned.c_str(), test::kNobody, test::kNogroup), 0);
    ASSERT_EQ(chown((owned + "/file").c_str(), test::kNobody, test::kNogroup), 0);

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t attacker = fork();
    if (attacker == 0) {
      test::BecomeNobody();
      // Polling without sleep: the swap must land between two system calls.
      const int in = inotify_init1(IN_NONBLOCK);
      if (in < 0 || inotify_add_watch(in, owned.c_str(), IN_OPEN) < 0) _exit(1);
      if (write(ready[1], "r", 1) != 1) _exit(1);
      alignas(inotify_event) char event[sizeof(inotify_event) + 256];
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (read(in, event, sizeof event) <= 0) {
        if (std::chrono::steady_clock::now() > give_up) _exit(1);
      }
      if (rename(owned.c_str(), moved.c_str()) != 0 || symlink(roots.c_str(), owned.c_str()) != 0) _exit(1);
      _exit(0);
    }
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    const auto result = RunTool({"-d", "-p", kPassword, "home/d/file"}, dir.path());
    int status = 0;
    waitpid(attacker, &status, 0);
    swapped += WIFEXITED(status) && WEXITSTATUS(status) == 0;

    EXPECT_EQ(test::ReadFile(roots + "/file"), precious);
    EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
    const std::string where = test::Exists(moved + "/file") ? moved : owned;
    const Bytes now = test::ReadFile(where + "/file");
    if (result.exit_code == 0) {
      EXPECT_TRUE(now == test::Chunkwise(test::Keys(kPassword), plain, false));
    } else {
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_TRUE(Contains(result.err, "tarnwick: home/d/file: ")) << result.err;
      if (where == moved) {
        EXPECT_TRUE(now == plain);
      }
    }
    if (HasFailure()) break;
  }
  RecordProperty("swapped", swapped);
}

// An interrupt at any moment ends the run truthfully: by the signal with the
// file as it was, or with status 0 once the file was replaced.
TEST(InterruptAnyMoment, ExitStatusTellsWhetherTheFileWasReplaced) {
  ScratchDir dir;
  const Bytes plain = test::TextBytes(2 * ChunkSize, 8);
  const Bytes encrypted = Encrypted(plain);
  test::WriteFile(dir / "data", plain);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunTool({"-p", kPassword, "data"}, dir.path()).exit_code, 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::mt19937 random(99);
  std::uniform_int_distribution<long> moment(whole.count() / 3, whole.count() * 3 / 2);
  int replaced = 0, interrupted = 0;
  for (int round = 0; round < 80; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    test::WriteFile(dir / "data", plain);
    const pid_t pid = test::Spawn({"-p", kPassword, "data"}, dir.path());
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    const Bytes now = test::ReadFile(dir / "data");
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGINT);
      EXPECT_TRUE(now == plain) << "ended by the interrupt, yet the file was replaced";
      ++interrupted;
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_TRUE(now == encrypted);
      ++replaced;
    }
    EXPECT_FALSE(test::Exists(dir / "data.enctmp"));
    if (HasFailure()) break;
  }
  RecordProperty("replaced", replaced);
  RecordProperty("interrupted", interrupted);
}


// In the program's process: openat2 fails as on a kernel without it (ENOSYS),
// so that links are refused by a walk with O_NOFOLLOW instead.
void WithoutOpenat2() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    _exit(124);
  }
}

struct NoFollowCase {
  const char* name;
  std::vector<std::string> args;  // before the file's name
  const char* file;               // in the scratch directory
  void (*in_child)();
  int exit_code;
  const char* message;  // part of standard error; "" for none at all
  bool secret_changed;
};

void PrintTo(const NoFollowCase& c, std::ostream* os) { *os << c.name; }

class NoFollow : public testing::TestWithParam<NoFollowCase> {};

// Root works on a path in a directory that "nobody" owns, where nobody has
// put links: "mine/data" to root's own file "secret", "mine/sub" to root's
// directory "real". With --no-follow no link on the path is followed, the
// last name's or a directory's; without it root is warned.
TEST_P(NoFollow, RootIsNotLedToAnotherFile) {
  const NoFollowCase& c = GetParam();
  if (!IsRoot()) GTEST_SKIP() << NeedsRoot();
  ScratchDir dir;
  const std::string mine = NobodysDirectory(dir);
  const Bytes secret = {'r', 'o', 'o', 't', ' ', 'o', 'n', 'l', 'y', '\n'};
  test::WriteFile(dir / "secret", secret);
  chmod((dir / "secret").c_str(), 0600);
  test::MakeDirectory(dir / "real");
  test::WriteFile(dir / "real/secret", secret);
  test::WriteFile(mine + "/plain", secret);
  EXPECT_EQ(chown((mine + "/plain").c_str(), test::kNobody, test::kNogroup), 0);
  EXPECT_EQ(symlink("../secret", (mine + "/data").c_str()), 0);
  EXPECT_EQ(symlink("../real", (mine + "/sub").c_str()), 0);
  EXPECT_EQ(lchown((mine + "/data").c_str(), test::kNobody, test::kNogroup), 0);
  EXPECT_EQ(lchown((mine + "/sub").c_str(), test::kNobody, test::kNogroup), 0);
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"-p", kPassword, c.file});
  const auto result = RunTool(args, dir.path(), c.in_child);
  EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
  if (*c.message) {
    EXPECT_TRUE(Contains(result.err, c.message)) << result.err;
  } else {
    EXPECT_EQ(result.err, "");
  }
  const bool changed = test::ReadFile(dir / "secret") != secret || test::ReadFile(dir / "real/secret") != secret;
  EXPECT_EQ(changed, c.secret_changed);
  if (c.exit_code != 0 && (c.args.front() == "-c" || c.args.front() == "-t")) {
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
}

const char kLinkRefused[] = ": a symbolic link on its path, which --no-follow refuses; left unchanged";
const char kWarning[] = "its path passes through a directory or link that nobody owns, who could lead it to "
                        "another file; --no-follow refuses symbolic links on the path";

// Root is warned when another user may change a directory on the path: its
// owner, or, without the sticky bit, a group or everyone who may write it
// (and so rename another file over the target, or swap it for a link).
TEST(RootWarning, DirectoriesOthersMayWrite) {
  if (!IsRoot()) GTEST_SKIP() << NeedsRoot();
  struct Row {
    const char* name;
    mode_t mode;
    const char* warning;  // empty: none
  };
  const Row rows[] = {
      {"OwnersOnly", 0755, ""},
      {"GroupMayWrite", 02775, "a directory that group nogroup may write"},
      {"EveryoneMayWrite", 0777, "a directory that every user may write"},
      {"EveryoneMayWriteSticky", 01777, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ScratchDir dir;
    test::MakeDirectory(dir / "shared");
    ASSERT_EQ(chown((dir / "shared").c_str(), 0, test::kNogroup), 0);
    ASSERT_EQ(chmod((dir / "shared").c_str(), r.mode), 0);
    test::WriteFile(dir / "shared/data", test::TextBytes(3000, 5));
    const auto result = RunTool({"-e", "-p", kPassword, "shared/data"}, dir.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    if (*r.warning) {
      EXPECT_EQ(result.err, std::string("tarnwick: warning: shared/data: its path passes through ") + r.warning +
                                ", who could lead it to another file; --no-follow refuses symbolic links on the "
                                "path\n");
    } else {
      EXPECT_EQ(result.err, "");
    }
    const auto quiet = RunTool({"-d", "--no-follow", "-p", kPassword, "shared/data"}, dir.path());
    EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
  }
}

// A run encrypting "data" in dir, stopped just before its rename; -1 when it
// ended before.
pid_t StoppedBeforeRename(const ScratchDir& dir) {
  const pid_t pid =
      test::Spawn({"-e", "-p", kPassword, "data"}, dir.path(), [] { test::PreloadFault("stop-before-rename"); });
  int status = 0;
  return waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status) ? pid : -1;
}

// Another program renames its own file over the target in the moment
// between the run's last look and its rename (mv theirs data): its file
// stays, and the run fails, its temporary file gone.
TEST(LastMoment, FileRenamedOverTheTargetBeforeTheRenameStays) {
  ScratchDir dir;
  const Bytes content = test::TextBytes(ChunkSize + 9, 41);
  const Bytes theirs = test::TextBytes(3000, 42);
  test::WriteFile(dir / "data", content);
  test::WriteFile(dir / "theirs", theirs);
  const pid_t pid = StoppedBeforeRename(dir);
  ASSERT_GT(pid, 0) << "the run ended before its rename";
  int status = 0;
  ASSERT_EQ(rename((dir / "theirs").c_str(), (dir / "data").c_str()), 0);
  kill(pid, SIGCONT);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(test::ReadFile(dir / "data") == theirs);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"data"});
}

// Killed outright after the temporary file got its name and before the
// rename: the next run says what the file left is and how to use or drop it,
// and the way it gives works.
TEST(LastMoment, WholeTemporaryLeftByAKillIsToldForWhatItIs) {
  ScratchDir dir;
  const Bytes content = test::TextBytes(ChunkSize + 9, 43);
  test::WriteFile(dir / "data", content);
  const pid_t pid = StoppedBeforeRename(dir);
  ASSERT_GT(pid, 0) << "the run ended before its rename";
  int status = 0;
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  ASSERT_EQ(dir.List(), (std::vector<std::string>{"data", "data.enctmp"}));
  const auto next = RunTool({"-e", "-p", kPassword, "data"}, dir.path());
  EXPECT_EQ(next.exit_code, 1);
  EXPECT_EQ(next.err,
            "tarnwick: data.enctmp: the whole encrypted result of a run on data that was stopped before it replaced "
            "the file; to use it: mv data.enctmp data; to drop it: rm data.enctmp; data left unchanged\n");
  EXPECT_TRUE(test::ReadFile(dir / "data") == content);
  ASSERT_EQ(rename((dir / "data.enctmp").c_str(), (dir / "data").c_str()), 0);
  EXPECT_TRUE(test::ReadFile(dir / "data") == test::Chunkwise(test::Keys(kPassword), content, true));
  // The mark goes with the run that made it: a run on the result copies none.
  EXPECT_EQ(RunTool({"-d", "-p", kPassword, "data"}, dir.path()).exit_code, 0);
  EXPECT_EQ(platform::TemporaryMark((dir / "data").c_str()), "");
}

// Every mode obeys --no-follow, as any user: the link's target is neither
// changed nor read (a FIFO behind the link would hang a run that opened it).
TEST(NoFollowModes, EveryModeRefusesALink) {
  ScratchDir dir;
  const Bytes content = test::TextBytes(5000, 3);
  test::WriteFile(dir / "target", content);
  ASSERT_EQ(symlink("target", (dir / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("fifo", (dir / "to-fifo").c_str()), 0);
  for (const std::vector<std::string>& mode :
       std::vector<std::vector<std::string>>{{"-e"}, {"-d"}, {"-d", "-c"}, {"-e", "-c"}, {"-t"}}) {
    for (const char* name : {"link", "to-fifo"}) {
      std::vector<std::string> args = mode;
      args.insert(args.end(), {"--no-follow", "-p", kPassword, name});
      SCOPED_TRACE(testing::PrintToString(args));
      const auto result = RunTool(args, dir.path(), [] { alarm(20); });
      EXPECT_EQ(result.exit_code, 1) << result.err;
      EXPECT_TRUE(Contains(result.err, kLinkRefused)) << result.err;
    }
  }
  EXPECT_EQ(test::ReadFile(dir / "target"), content);
  EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoFollow,
    testing::Values(
        NoFollowCase{"LastNameIsLink", {"--no-follow"}, "mine/data", nullptr, 1, kLinkRefused, false},
        NoFollowCase{"DirectoryIsLink", {"--no-follow"}, "mine/sub/secret", nullptr, 1, kLinkRefused, false},
        NoFollowCase{"LastNameIsLinkWithoutOpenat2", {"--no-follow"}, "mine/data", WithoutOpenat2, 1, kLinkRefused,
                     false},
        NoFollowCase{"DirectoryIsLinkWithoutOpenat2", {"--no-follow"}, "mine/sub/secret", WithoutOpenat2, 1,
                     kLinkRefused, false},
        NoFollowCase{"ToStandardOutput", {"-c", "--no-follow"}, "mine/data", nullptr, 1, kLinkRefused, false},
        NoFollowCase{"TestOnly", {"-t", "--no-follow"}, "mine/data", nullptr, 1, kLinkRefused, false},
        NoFollowCase{"TestOnlyDirectoryIsLink", {"-t", "--no-follow"}, "mine/sub/secret", nullptr, 1, kLinkRefused,
                     false},
        // No link: transformed, and no warning with --no-follow.
        NoFollowCase{"NoLink", {"--no-follow"}, "mine/plain", nullptr, 0, "", false},
        NoFollowCase{"NoLinkWithoutOpenat2", {"--no-follow"}, "mine/plain", WithoutOpenat2, 0, "", false},
        // Without it, root is told.
        NoFollowCase{"WarnedWithout", {"-e"}, "mine/data", nullptr, 0, kWarning, true}),
    [](const testing::TestParamInfo<NoFollowCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick
