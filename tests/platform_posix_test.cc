// Platform behaviour that only POSIX systems have.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"
#include "test_util.h"

namespace tarnwick::platform {
namespace {

// A directory path of more than PATH_MAX bytes, made of ordinary names, with
// a file at its end, made one level at a time (the whole path is too long
// for any one call).
std::string MakeDeepDirectory(const test::ScratchDir& dir) {
  std::string deep;
  int at = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 20; ++i) {
    const std::string name(250, static_cast<char>('a' + i));
    deep += (deep.empty() ? "" : "/") + name;
    EXPECT_EQ(mkdirat(at, name.c_str(), 0755), 0);
    const int next = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(at);
    at = next;
  }
  const int file = openat(at, "file", O_WRONLY | O_CREAT, 0644);
  EXPECT_EQ(write(file, "4", 1), 1);
  close(file);
  close(at);
  return deep;
}

// The file opened by a path is found again in the directory that holds it,
// however the path's links lead there; a name that leads elsewhere is a
// move.
TEST(PlatformPosix, LocateOpenedFileFollowsLinksStepByStep) {
  test::ScratchDir dir;
  ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
  test::WriteFile(dir / "real/file", {1, 2, 3});
  const std::string deep = MakeDeepDirectory(dir);
  // Past PATH_MAX: a link halfway down, reached from a link at the top.
  const std::string half = deep.substr(0, 10 * 251 - 1);
  ASSERT_EQ(symlink(deep.substr(10 * 251).append("/file").c_str(), (dir / half + "/down").c_str()), 0);
  ASSERT_EQ(symlink((half + "/down").c_str(), (dir / "deep-link").c_str()), 0);
  ASSERT_EQ(symlink("real/file", (dir / "rel").c_str()), 0);
  ASSERT_EQ(symlink((dir / "real/file").c_str(), (dir / "abs").c_str()), 0);
  ASSERT_EQ(symlink("rel", (dir / "chain").c_str()), 0);

  struct Case {
    const char* path;
  };
  const Case cases[] = {{"real/file"}, {"rel"}, {"abs"}, {"chain"}, {"deep-link"}};
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FileHandle file = NoFile;
    ASSERT_EQ(OpenForReading(c.path, &file), 0);
    FileInfo info;
    ASSERT_EQ(QueryFile(file, &info), 0);
    DirHandle found = NoDir;
    std::string name;
    bool moved = true;
    ASSERT_EQ(LocateOpenedFile(c.path, file, info, &found, &name, &moved), 0);
    EXPECT_FALSE(moved);
    EXPECT_EQ(name, "file");
    FileInfo there;
    ASSERT_EQ(QueryName(found, name, &there), 0);
    EXPECT_TRUE(SameFile(there, info));

    // The same name, once it leads to another file, is not the opened one.
    ASSERT_EQ(rename("real/file", "real/kept"), 0);
    test::WriteFile(dir / "real/file", {9});
    if (std::string(c.path) != "deep-link") {
      DirHandle again = NoDir;
      EXPECT_NE(LocateOpenedFile(c.path, file, info, &again, &name, &moved), 0);
      EXPECT_TRUE(moved);
      EXPECT_EQ(again, NoDir);
    }
    ASSERT_EQ(rename("real/kept", "real/file"), 0);
    CloseDirectory(found);
    CloseFile(file);
  }
  ASSERT_EQ(chdir("/"), 0);
}

}  // namespace
}  // namespace tarnwick::platform
