// Preloaded into the program by tests, to act as a file system that answers
// strangely, on the temporary file only (a name that ends in ".enctmp").
// TARNWICK_TEST_FAULT says how:
//   lost-rename-reply  a rename takes place but reports ENOENT, as on a
//                      network file system whose reply to the rename was lost
//                      and whose retry found the name gone;
//   write-nothing      a write writes nothing and reports no error;
//   crash-at-flush     flushing the file to the disk crashes the program
//                      (an illegal instruction), as a bug there would.
#include <dlfcn.h>
#include <cstdio>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

bool Faulting(const char* fault) {
  const char* chosen = std::getenv("TARNWICK_TEST_FAULT");
  return chosen && std::strcmp(chosen, fault) == 0;
}

bool IsTemporary(std::string_view name) { return name.size() >= 7 && name.substr(name.size() - 7) == ".enctmp"; }

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static const auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
  const int result = real(from_dir, from, to_dir, to);
  if (result != 0 || !Faulting("lost-rename-reply") || !IsTemporary(from)) return result;
  errno = ENOENT;
  return -1;
}

static bool IsTemporaryFd(int fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t len = readlink(link, target, sizeof target);
  return len > 0 && IsTemporary(std::string_view(target, static_cast<std::size_t>(len)));
}

extern "C" int fsync(int fd) {
  static const auto real = Real<int (*)(int)>("fsync");
  if (Faulting("crash-at-flush") && IsTemporaryFd(fd)) __builtin_trap();
  return real(fd);
}

extern "C" ssize_t write(int fd, const void* buffer, size_t n) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  if (n > 0 && Faulting("write-nothing") && IsTemporaryFd(fd)) return 0;
  return real(fd, buffer, n);
}
