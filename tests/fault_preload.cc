// Preloaded into the program by tests, to act as a file system that answers
// strangely, on the temporary file only (a name that ends in ".enctmp", or a
// file made without a name). TARNWICK_TEST_FAULT says how:
//   lost-rename-reply  a rename takes place but reports ENOENT, as on a
//                      network file system whose reply to the rename was lost
//                      and whose retry found the name gone;
//   rename-fails       renaming the temporary file fails (EIO);
//   kill-after-rename  right after the rename, another process sends the
//                      program SIGSEGV, SIGBUS and SIGABRT with kill;
//   write-nothing      a write writes nothing and reports no error;
//   crash-at-flush     flushing the file to the disk crashes the program
//                      (an illegal instruction), as a bug there would;
//   no-unnamed-files   a file cannot be made without a name (O_TMPFILE
//                      fails with EOPNOTSUPP), as on many file systems;
//   no-empty-path-links a file cannot be linked by its descriptor (linkat
//                      with AT_EMPTY_PATH fails with ENOENT), as on kernels
//                      before 6.10 without CAP_DAC_READ_SEARCH;
//   stop-before-rename the program stops itself (SIGSTOP) just before it
//                      renames (or exchanges) its temporary file over the
//                      target, so that another program may act then;
//   stop-at-access-list the program stops itself (SIGSTOP) each time it has
//                      set the access control list of the temporary file.
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <fcntl.h>
#include <cstdio>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace {

// Whether fault is one of the comma-separated faults chosen.
bool Faulting(const char* fault) {
  const char* chosen = std::getenv("TARNWICK_TEST_FAULT");
  const std::string_view wanted = fault;
  for (std::string_view rest = chosen ? chosen : ""; !rest.empty();) {
    const std::size_t comma = rest.find(',');
    if (rest.substr(0, comma) == wanted) return true;
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return false;
}

bool IsTemporary(std::string_view name) { return name.size() >= 7 && name.substr(name.size() - 7) == ".enctmp"; }

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  static const auto real = Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  static bool stopped = false;
  if (Faulting("stop-before-rename") && IsTemporary(from) && !std::exchange(stopped, true)) raise(SIGSTOP);
  // The faults of a rename act on renameat: an exchange of names is refused
  // as by a file system that has none, and the program renames.
  if (IsTemporary(from) &&
      (Faulting("rename-fails") || Faulting("kill-after-rename") || Faulting("lost-rename-reply"))) {
    errno = EINVAL;
    return -1;
  }
  return real(from_dir, from, to_dir, to, flags);
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static const auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
  static bool stopped = false;
  if (Faulting("stop-before-rename") && IsTemporary(from) && !std::exchange(stopped, true)) raise(SIGSTOP);
  if (Faulting("rename-fails") && IsTemporary(from)) {
    errno = EIO;
    return -1;
  }
  const int result = real(from_dir, from, to_dir, to);
  if (result == 0 && Faulting("kill-after-rename") && IsTemporary(from)) {
    const pid_t sender = fork();
    if (sender == 0) {
      for (const int sig : {SIGSEGV, SIGBUS, SIGABRT}) kill(getppid(), sig);
      _exit(0);
    }
    while (sender > 0 && waitpid(sender, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (result != 0 || !Faulting("lost-rename-reply") || !IsTemporary(from)) return result;
  errno = ENOENT;
  return -1;
}

// A file made without a name shows in /proc as "DIR/#INODE (deleted)".
static bool IsTemporaryFd(int fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t len = readlink(link, target, sizeof target);
  if (len <= 0) return false;
  const std::string_view path(target, static_cast<std::size_t>(len));
  constexpr std::string_view kDeleted = " (deleted)";
  const bool unnamed = path.size() > kDeleted.size() && path.substr(path.size() - kDeleted.size()) == kDeleted &&
                       path.rfind("/#") != std::string_view::npos;
  return unnamed || IsTemporary(path);
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
  static const auto real = Real<int (*)(int, const char*, int, ...)>("openat");
  mode_t mode = 0;
  if (flags & (O_CREAT | __O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if ((flags & __O_TMPFILE) == __O_TMPFILE && Faulting("no-unnamed-files")) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return real(dir, path, flags, mode);
}

extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  static const auto real = Real<int (*)(int, const char*, int, const char*, int)>("linkat");
  if ((flags & AT_EMPTY_PATH) && Faulting("no-empty-path-links")) {
    errno = ENOENT;
    return -1;
  }
  return real(from_dir, from, to_dir, to, flags);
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

extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  static const auto real = Real<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
  const int result = real(fd, name, value, size, flags);
  if (result == 0 && Faulting("stop-at-access-list") && std::strcmp(name, "system.posix_acl_access") == 0 &&
      IsTemporaryFd(fd)) {
    raise(SIGSTOP);
  }
  return result;
}
