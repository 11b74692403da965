// Platform behaviour that only POSIX systems have.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"
#include "test_util.h"

namespace tarnwick::platform {
namespace {

// Renaming cannot cross file systems; the replace then copies.
TEST(PlatformPosix, ReplaceCopiesAcrossFileSystems) {
  test::ScratchDir here;
  const std::string target = here / "target";
  test::WriteFile(target, {1, 2, 3});
  const std::string from = "/dev/shm/tarnwick-replace-" + std::to_string(getpid());
  test::WriteFile(from, {9, 8, 7, 6});
  struct stat a, b;
  ASSERT_EQ(stat(from.c_str(), &a), 0);
  ASSERT_EQ(stat(target.c_str(), &b), 0);
  if (a.st_dev == b.st_dev) {
    unlink(from.c_str());
    GTEST_SKIP() << "/dev/shm and the scratch directory share a file system";
  }
  bool changed = true;
  EXPECT_EQ(ReplaceFile(from.c_str(), target.c_str(), &changed), 0);
  EXPECT_FALSE(changed);
  EXPECT_EQ(test::ReadFile(target), (test::Bytes{9, 8, 7, 6}));
  EXPECT_FALSE(test::Exists(from));
}

}  // namespace
}  // namespace tarnwick::platform
