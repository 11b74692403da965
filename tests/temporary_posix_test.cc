// The temporary file on the file systems a run meets. Where the system can
// make a file without a name (O_TMPFILE: tmpfs, ext4), the temporary file
// gets its name only when it is whole, just before it replaces the target,
// so a run killed outright (SIGKILL, the OOM killer, a power cut) leaves
// nothing behind. Elsewhere (a FUSE file system, or O_TMPFILE refused) it is
// named from the start, and such a kill leaves it.
//
// The file systems are mounted, as root, in a mount namespace of this test's
// own, so nothing of the machine's changes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "tarnwick.h"
#include "test_util.h"
#include "test_util_posix.h"

namespace tarnwick {
namespace {

using test::Bytes;
using test::RunTool;
using test::ScratchDir;

const char kPassword[] = "pw";


// Gives this test process mounts of its own; empty, or why it cannot.
std::string PrivateMounts() {
  static std::string why = [] {
    if (geteuid() != 0) return std::string("needs root, to mount file systems");
    if (unshare(CLONE_NEWNS) != 0) return std::string("cannot make a mount namespace: ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("cannot make the mounts private: ") + std::strerror(errno);
    }
    return std::string();
  }();
  return why;
}

// Mounts a file system on mnt (a directory in dir); empty, or why it cannot.
using MountFunction = std::function<std::string(const ScratchDir& dir, const std::string& mnt)>;

std::string RunCommand(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0 ? "" : "failed: " + command;
}

// A small image made by mkfs (mkfs.ext4 -q -F, say), for a loop mount or
// FUSE; package names the tool's package.
std::string MakeImage(const ScratchDir& dir, const std::string& mkfs, const std::string& package) {
  const std::string tool = mkfs.substr(0, mkfs.find(' '));
  if (!test::HaveCommand(tool)) return "needs " + tool + " (package " + package + ")";
  return RunCommand("truncate -s 160M '" + (dir / "image") + "' && " + mkfs + " '" + (dir / "image") + "'");
}

std::string MakeExt4Image(const ScratchDir& dir) { return MakeImage(dir, "mkfs.ext4 -q -F", "e2fsprogs"); }

// Mounts an image that mkfs makes with a FUSE file system's mount command
// (given the image, or a loop device on it, and the mount point, in that
// order).
MountFunction FuseImage(std::string mkfs, std::string package, std::string mount, std::string mount_package,
                        bool block_device = false) {
  return [=](const ScratchDir& scratch, const std::string& mnt) {
    const std::string tool = mount.substr(0, mount.find(' '));
    if (!test::HaveCommand(tool)) return "needs " + tool + " (package " + mount_package + ")";
    if (access("/dev/fuse", R_OK | W_OK) != 0) return std::string("needs /dev/fuse");
    if (std::string why = MakeImage(scratch, mkfs, package); !why.empty()) return why;
    std::string image = "'" + (scratch / "image") + "'";
    // Run as root, exfat-fuse takes block devices only: a loop device then,
    // let go (detached once the file system closes it) as soon as mounted.
    if (block_device) image = "\"$dev\"";
    const std::size_t at = mount.find(' ');
    const std::string options = at == std::string::npos ? "" : mount.substr(at);
    const std::string command = tool + " " + image + " '" + mnt + "'" + options;
    return RunCommand(block_device ? "dev=$(losetup -f --show '" + (scratch / "image") + "') && " + command +
                                         " && losetup -d \"$dev\""
                                   : command);
  };
}

struct FileSystemCase {
  const char* name;
  MountFunction mount;  // null: the scratch directory's own file system
  bool refuse_unnamed;  // O_TMPFILE fails (fault_preload.cc)
  bool unnamed;         // whether the temporary file goes without a name
};

void PrintTo(const FileSystemCase& c, std::ostream* os) { *os << c.name; }

class FileSystems : public testing::TestWithParam<FileSystemCase> {};

// The directory to work in for case c: the scratch directory, or the file
// system mounted in it. Empty, or why it cannot be had.
std::string Mount(const FileSystemCase& c, const ScratchDir& scratch, std::string* dir) {
  *dir = scratch.path();
  if (!c.mount) return std::string();
  if (std::string why = PrivateMounts(); !why.empty()) return why;
  *dir = scratch / "mnt";
  test::MakeDirectory(*dir);
  return c.mount(scratch, *dir);
}

// Both ways on every file system, with nothing to say where it keeps no
// permissions: every byte back, no temporary file left.
TEST_P(FileSystems, RoundTripKeepsEveryByte) {
  const FileSystemCase& c = GetParam();
  ScratchDir scratch;
  std::string dir;
  if (const std::string why = Mount(c, scratch, &dir); !why.empty()) GTEST_SKIP() << why;
  const Bytes content = test::TextBytes(3 * ChunkSize + 5, 23);
  test::WriteFile(dir + "/data", content);
  chmod((dir + "/data").c_str(), 0640);  // refused where there are no permissions
  // Nothing said of the permissions it could not keep; where the mount lets
  // every user write (FAT, exFAT, NTFS), root is rightly warned of that.
  const std::string warning =
      "tarnwick: warning: data: its path passes through a directory that every user may write, who could lead it "
      "to another file; --no-follow refuses symbolic links on the path\n";
  for (const char* way : {"-e", "-d"}) {
    const auto run = RunTool({way, "-p", kPassword, "data"}, dir);
    EXPECT_EQ(run.exit_code, 0) << way << ": " << run.err;
    EXPECT_TRUE(run.err.empty() || run.err == warning) << way << ": " << run.err;
  }
  const bool same = test::ReadFile(dir + "/data") == content;
  const bool left = test::Exists(dir + "/data.enctmp");
  if (c.mount) umount2(dir.c_str(), MNT_DETACH);
  EXPECT_TRUE(same);
  EXPECT_FALSE(left);
}

// Killed outright half way: nothing left where the temporary file had no
// name, the named temporary file where it had one; the target whole either
// way, and the next run says what a leftover is.
TEST_P(FileSystems, KilledRunLeavesNothingWhereUnnamedWorks) {
  const FileSystemCase& c = GetParam();
  ScratchDir scratch;
  std::string dir;
  if (const std::string why = Mount(c, scratch, &dir); !why.empty()) GTEST_SKIP() << why;
  const Bytes content = test::RandomBytes(32 * ChunkSize, 21);
  test::WriteFile(dir + "/data", content);
  void (*refuse)() = [] { test::PreloadFault("no-unnamed-files"); };
  const pid_t pid = test::Spawn({"--force", "-d", "-p", kPassword, "data"}, dir, c.refuse_unnamed ? refuse : nullptr);
  bool named = false;
  bool mid_run = false;
  for (int i = 0; i < 20000 && !mid_run; ++i) {
    mid_run = test::TemporaryWritten(pid, dir, &named) >= static_cast<off_t>(ChunkSize);
    if (!mid_run) usleep(500);
  }
  if (mid_run) {
    // Seen from outside while it is written.
    EXPECT_EQ(test::Exists(dir + "/data.enctmp"), !c.unnamed);
    kill(pid, SIGKILL);
  }
  waitpid(pid, nullptr, 0);
  const bool left = test::Exists(dir + "/data.enctmp");
  const auto next = RunTool({"--force", "-d", "-p", kPassword, "data"}, dir);
  if (c.mount) umount2(dir.c_str(), MNT_DETACH);
  ASSERT_TRUE(mid_run) << "the run ended before it could be killed";
  EXPECT_EQ(named, !c.unnamed);
  EXPECT_EQ(left, !c.unnamed);
  if (left) {
    EXPECT_EQ(next.exit_code, 1);
    EXPECT_NE(next.err.find("data.enctmp: temporary file already exists"), std::string::npos) << next.err;
  } else {
    EXPECT_EQ(next.exit_code, 0) << next.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileSystems,
    testing::Values(
        FileSystemCase{"ScratchDirectory", nullptr, false, true},
        // As on a file system without O_TMPFILE.
        FileSystemCase{"UnnamedRefused", nullptr, true, false},
        FileSystemCase{"Tmpfs",
                       [](const ScratchDir&, const std::string& mnt) {
                         return mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=128m") == 0
                                    ? std::string()
                                    : std::string("cannot mount tmpfs: ") + std::strerror(errno);
                       },
                       false, true},
        FileSystemCase{"Ext4OnLoop",
                       [](const ScratchDir& scratch, const std::string& mnt) {
                         if (std::string why = MakeExt4Image(scratch); !why.empty()) return why;
                         return RunCommand("mount -o loop '" + (scratch / "image") + "' '" + mnt + "'");
                       },
                       false, true},
        // fuse2fs answers no O_TMPFILE, as FUSE file systems mostly do.
        FileSystemCase{"Fuse",
                       [](const ScratchDir& scratch, const std::string& mnt) {
                         if (!test::HaveCommand("fuse2fs")) return std::string("needs fuse2fs (package fuse2fs)");
                         if (access("/dev/fuse", R_OK | W_OK) != 0) return std::string("needs /dev/fuse");
                         if (std::string why = MakeExt4Image(scratch); !why.empty()) return why;
                         return RunCommand("fuse2fs '" + (scratch / "image") + "' '" + mnt + "' -o rw");
                       },
                       false, false},
        // Removable disks and Windows partitions: no Unix permissions (FAT,
        // exFAT) or the mount's own (NTFS through ntfs-3g), no O_TMPFILE.
        FileSystemCase{"FatOnLoop",
                       [](const ScratchDir& scratch, const std::string& mnt) {
                         if (std::string why = MakeImage(scratch, "mkfs.vfat", "dosfstools"); !why.empty()) return why;
                         return RunCommand("mount -t vfat -o loop '" + (scratch / "image") + "' '" + mnt + "'");
                       },
                       false, false},
        FileSystemCase{"FatFuse", FuseImage("mkfs.vfat", "dosfstools", "fusefat -o rw+", "fusefat"), false, false},
        FileSystemCase{"ExfatFuse", FuseImage("mkfs.exfat", "exfatprogs", "mount.exfat-fuse", "exfat-fuse", true),
                       false, false},
        FileSystemCase{"NtfsFuse", FuseImage("mkntfs -q -F -f", "ntfs-3g", "ntfs-3g", "ntfs-3g"), false, false}),
    [](const testing::TestParamInfo<FileSystemCase>& info) { return std::string(info.param.name); });

// Someone puts a file of their own under the temporary name while the run
// writes its file without a name: the run does not take that name over, and
// fails with the file as it was.
TEST(UnnamedTemporary, NameTakenMeanwhileIsLeftAlone) {
  ScratchDir dir;
  const Bytes content = test::RandomBytes(32 * ChunkSize, 22);
  test::WriteFile(dir / "data", content);
  const pid_t pid = test::Spawn({"--force", "-p", kPassword, "data"}, dir.path());
  bool named = true;
  const bool mid_run = test::WaitForTemporary(pid, dir.path(), 1);
  if (mid_run && test::TemporaryWritten(pid, dir.path(), &named) >= 0 && !named) {
    test::WriteFile(dir / "data.enctmp", {'o', 't', 'h'});
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(mid_run) << "the run ended before it could be watched";
  if (named) GTEST_SKIP() << "this file system makes no file without a name";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(test::ReadFile(dir / "data") == content);
  EXPECT_EQ(test::ReadFile(dir / "data.enctmp"), (Bytes{'o', 't', 'h'}));
}

// A member of a group that the file's access list grants nothing, trying to
// read the temporary file. Those bytes, or -1 when it could not open it.
long ReadAsOutsider(const std::string& path) {
  constexpr uid_t kOutsider = 12345;
  constexpr gid_t kOutsidersGroup = 4242;
  const pid_t pid = fork();
  if (pid == 0) {
    const gid_t groups[] = {kOutsidersGroup};
    if (setgroups(1, groups) != 0 || setgid(kOutsidersGroup) != 0 || setuid(kOutsider) != 0) _exit(255);
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) _exit(254);
    char buf[65536];
    long total = 0;
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) total += n;
    _exit(total > 0 ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 1 ? 1 : WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

class GroupWindow : public testing::TestWithParam<bool> {};

// The file has an access list and a group that the runner cannot keep; its
// directory gives new files the group of outsiders (set-group-ID). Each time
// the run has set the temporary file's access list, it is stopped and an
// outsider tries to read the temporary file: never a byte, whether the
// temporary file has a name from the start or not.
TEST_P(GroupWindow, OutsiderReadsNothingOfTheTemporaryFile) {
  const bool refuse_unnamed = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as other users";
  if (!test::HaveCommand("setfacl")) GTEST_SKIP() << "needs setfacl (package acl)";
  ScratchDir scratch;
  chmod(scratch.path().c_str(), 0755);
  const std::string dir = scratch / "shared";
  test::MakeDirectory(dir);
  ASSERT_EQ(chown(dir.c_str(), test::kNobody, 4242), 0);
  ASSERT_EQ(chmod(dir.c_str(), 02775), 0);
  const std::string data = dir + "/data";
  const Bytes content = test::RandomBytes(4 * ChunkSize, 31);
  test::WriteFile(data, content);
  ASSERT_EQ(chown(data.c_str(), test::kNobody, 0), 0);
  ASSERT_EQ(chmod(data.c_str(), 0640), 0);
  if (!RunCommand("setfacl -m g:4343:r '" + data + "'").empty()) GTEST_SKIP() << "the file system takes no access lists";
  void (*as_nobody)() = [] {
    test::BecomeNobody();
    test::PreloadFault("stop-at-access-list");
  };
  void (*as_nobody_named)() = [] {
    test::BecomeNobody();
    test::PreloadFault("stop-at-access-list,no-unnamed-files");
  };
  const pid_t pid = test::Spawn({"--force", "-d", "-p", kPassword, "data"}, dir,
                                refuse_unnamed ? as_nobody_named : as_nobody);
  int stops = 0, status = 0;
  long read_back = -1;
  while (waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status)) {
    ++stops;
    read_back = std::max(read_back, ReadAsOutsider(data + ".enctmp"));
    kill(pid, SIGCONT);
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GT(stops, 0) << "the access list was never set";
  EXPECT_LT(read_back, 1) << "an outsider read the temporary file";
  EXPECT_TRUE(test::ReadFile(data) == test::Chunkwise(test::Keys(kPassword), content, false));
}

INSTANTIATE_TEST_SUITE_P(Temporary, GroupWindow, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "NamedFromTheStart" : "UnnamedUntilWhole");
                         });

// A chroot or a container without /proc. In the program's child, before it
// starts: mounts of its own with /proc covered, and, for the second row, a
// kernel that does not let it link a file by its descriptor (as before Linux
// 6.10 without CAP_DAC_READ_SEARCH). Where it may, the temporary file still
// goes without a name until it is whole; else it is named from the start.
// Both ways work, -c with --no-follow included.
class WithoutProc : public testing::TestWithParam<bool> {};

void HideProc() {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "/proc", "tmpfs", 0, "size=64k") != 0) {
    _exit(125);
  }
}

void HideProcWithoutLinkPrivilege() {
  HideProc();
  test::PreloadFault("no-empty-path-links");
}

TEST_P(WithoutProc, RunsAndTellsWhatAKillLeaves) {
  const bool privileged = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount over /proc";
  if (TARNWICK_TEST_ASAN) GTEST_SKIP() << "the sanitizers' runtime needs /proc";
  void (*hide)() = privileged ? HideProc : HideProcWithoutLinkPrivilege;
  ScratchDir dir;
  const Bytes content = test::TextBytes(3 * ChunkSize + 7, 31);
  test::WriteFile(dir / "data", content);
  const auto encrypted = RunTool({"-e", "-p", kPassword, "data"}, dir.path(), hide);
  ASSERT_NE(encrypted.exit_code, 125) << "cannot cover /proc here";
  EXPECT_EQ(encrypted.exit_code, 0) << encrypted.err;
  const Bytes expected = test::Chunkwise(test::Keys(kPassword), content, true);
  EXPECT_TRUE(test::ReadFile(dir / "data") == expected);
  // Read at its path with no link followed: the same bytes, decrypted.
  const auto shown = RunTool({"-c", "--no-follow", "-d", "-p", kPassword, "data"}, dir.path(), hide);
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_TRUE(Bytes(shown.out.begin(), shown.out.end()) == content);

  // Killed outright half way through a big file.
  const Bytes big = test::RandomBytes(32 * ChunkSize, 32);
  test::WriteFile(dir / "big", big);
  const pid_t pid = test::Spawn({"--force", "-d", "-p", kPassword, "big"}, dir.path(), hide);
  bool named = false, mid_run = false;
  for (int i = 0; i < 20000 && !mid_run; ++i) {
    mid_run = test::TemporaryWritten(pid, dir.path(), &named) >= static_cast<off_t>(ChunkSize);
    if (!mid_run) usleep(500);
  }
  if (mid_run) kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_TRUE(mid_run) << "the run ended before it could be killed";
  EXPECT_EQ(named, !privileged);
  EXPECT_EQ(test::Exists(dir / "big.enctmp"), !privileged);
  EXPECT_TRUE(test::ReadFile(dir / "big") == big);
}

INSTANTIATE_TEST_SUITE_P(Temporary, WithoutProc, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "LinksByDescriptor" : "CannotLinkByDescriptor");
                         });

}  // namespace
}  // namespace tarnwick
