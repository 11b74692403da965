// The threaded file path on POSIX systems: what it must not do to signals,
// and a target that changes size under it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "tarnwick.h"
#include "test_util.h"

namespace tarnwick {
namespace {

using test::Bytes;
using test::ScratchDir;

using test::Keys;

// The interrupt signals are blocked in every other thread of the process
// while a threaded run is under way, so only the calling thread handles them.
std::vector<std::string> ThreadsWithInterruptsOpen() {
  const long self = syscall(SYS_gettid);
  std::vector<std::string> open;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return open;
  while (dirent* e = readdir(tasks)) {
    if (e->d_name[0] == '.' || std::atol(e->d_name) == self) continue;
    std::ifstream status(std::string("/proc/self/task/") + e->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigBlk:", 0) != 0) continue;
      const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        if (!(blocked >> (sig - 1) & 1)) open.push_back(std::string(e->d_name) + " " + strsignal(sig));
      }
    }
  }
  closedir(tasks);
  return open;
}

TEST(FileTransformThreads, ProgressOnCallingThreadAndHelpersBlockInterrupts) {
  ScratchDir dir;
  const std::string file = dir / "f";
  const std::size_t n = 7 * ChunkSize + 11;
  test::WriteFile(file, test::RandomBytes(n, 1));
  KeyContext ctx = Keys("p");
  const auto caller = std::this_thread::get_id();
  std::vector<std::uint64_t> seen;
  std::vector<std::string> open;
  FileOptions options;
  options.threads = 3;
  options.progress = [&](std::uint64_t done, std::uint64_t total) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    EXPECT_EQ(total, n);
    seen.push_back(done);
    for (auto& t : ThreadsWithInterruptsOpen()) open.push_back(t);
  };
  ASSERT_TRUE(EncryptFile(ctx, file.c_str(), options));
  ASSERT_EQ(seen.size(), 8u);
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], std::min<std::uint64_t>((i + 1) * ChunkSize, n));
  EXPECT_TRUE(open.empty()) << open.front();
}

// A target that shrinks or grows while it is read is left as it was, whether
// the change lands on a chunk already read ahead or on one still to come.
TEST(FileTransformThreads, TargetChangingSizeWhileReadIsLeftAlone) {
  struct Case {
    const char* name;
    std::uint64_t new_size;
  };
  const std::size_t n = 12 * ChunkSize + 100;
  const Case cases[] = {{"shrinks", 9 * ChunkSize + 5}, {"grows", n + 1}};
  for (const Case& c : cases) {
    for (unsigned threads : {1u, 2u, 4u}) {
      SCOPED_TRACE(std::string(c.name) + " threads " + std::to_string(threads));
      ScratchDir dir;
      const std::string file = dir / "f";
      const Bytes plain = test::RandomBytes(n, 2);
      test::WriteFile(file, plain);
      KeyContext ctx = Keys("p");
      FileOptions options;
      options.threads = threads;
      bool changed = false;
      options.progress = [&](std::uint64_t, std::uint64_t) {
        if (changed) return;
        changed = true;
        ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(c.new_size)), 0);
      };
      EXPECT_FALSE(EncryptFile(ctx, file.c_str(), options));
      EXPECT_EQ(ctx.status, StatusTargetChanged);
      EXPECT_EQ(ctx.detail, DetailChangedWhileRead);
      EXPECT_EQ(dir.List(), std::vector<std::string>{"f"});
    }
  }
}

}  // namespace
}  // namespace tarnwick
