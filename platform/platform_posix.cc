// POSIX implementation of the platform layer.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform.h"

namespace tarnwick::platform {

std::uint32_t TickCount() {
  // steady_clock counts from boot on Linux, like the tick count it stands for.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

namespace {

constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The temporary file that an interrupt must remove, or null.
std::atomic<char*> g_temporary{nullptr};

// Blocks the interrupt signals in this thread for its lifetime, so the tracked
// path never changes under a running handler.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kInterruptSignals) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t saved_;
};

void OnInterrupt(int sig) {
  const int saved_errno = errno;
  if (char* path = g_temporary.load()) unlink(path);
  signal(sig, SIG_DFL);
  raise(sig);  // delivered once this handler returns
  errno = saved_errno;
}

int Fd(FileHandle file) { return static_cast<int>(file); }

int CopyContent(int from, int to) {
  static constexpr std::size_t kBlock = 1 << 16;
  char buffer[kBlock];
  for (;;) {
    std::size_t got = 0;
    if (int err = ReadFull(from, buffer, kBlock, &got)) return err;
    if (got == 0) return 0;
    if (int err = WriteFull(to, buffer, got)) return err;
  }
}

int CopyOver(const char* from, const char* target) {
  const int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  const int out = open(target, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (out < 0) {
    const int err = errno;
    close(in);
    return err;
  }
  int err = CopyContent(in, out);
  if (!err && fsync(out) != 0) err = errno;
  if (close(out) != 0 && !err) err = errno;
  close(in);
  if (!err && unlink(from) != 0) err = errno;
  return err;
}

void FlushDirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Some file systems cannot flush a directory. The file's own data is on the
  // disk already, so after a crash the name shows either the old or the new
  // content, whole.
  fsync(fd);
  close(fd);
}

}  // namespace

std::string ResolvePath(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = realpath(path, nullptr);
  if (!real) return path;
  std::string resolved(real);
  std::free(real);
  return resolved;
}

int OpenForReading(const char* path, FileHandle* out) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  *out = fd;
  return 0;
}

int OpenStream(const char* path, FileHandle* out) {
  int fd;
  do {
    fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  *out = fd;
  return 0;
}

FileHandle StandardOutput() { return STDOUT_FILENO; }

int CreateTemporary(const char* path, FileHandle* out) {
  char* tracked = strdup(path);
  if (!tracked) return ENOMEM;
  SignalBlock block;
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    std::free(tracked);
    return err;
  }
  std::free(g_temporary.exchange(tracked));
  *out = fd;
  return 0;
}

void ForgetTemporary() {
  char* old;
  {
    SignalBlock block;
    old = g_temporary.exchange(nullptr);
  }
  std::free(old);
}

int RemoveTemporary(const char* path) {
  int err = 0;
  {
    SignalBlock block;
    if (unlink(path) != 0) err = errno;
  }
  ForgetTemporary();
  return err;
}

int QueryFile(FileHandle file, FileInfo* info) {
  struct stat st;
  if (fstat(Fd(file), &st) != 0) return errno;
  info->size = static_cast<std::uint64_t>(st.st_size);
  info->regular = S_ISREG(st.st_mode);
  info->directory = S_ISDIR(st.st_mode);
  info->links = st.st_nlink;
  info->mode = st.st_mode & 07777;
  info->owner = st.st_uid;
  info->group = st.st_gid;
  return 0;
}

int ReadFull(FileHandle file, void* buffer, std::size_t n, std::size_t* got) {
  auto* p = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    const std::size_t want = n - done < SSIZE_MAX ? n - done : SSIZE_MAX;
    const ssize_t r = read(Fd(file), p + done, want);
    if (r < 0) {
      if (errno == EINTR) continue;
      *got = done;
      return errno;
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  *got = done;
  return 0;
}

int WriteFull(FileHandle file, const void* buffer, std::size_t n) {
  const auto* p = static_cast<const char*>(buffer);
  while (n > 0) {
    const std::size_t want = n < SSIZE_MAX ? n : SSIZE_MAX;
    const ssize_t w = write(Fd(file), p, want);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

int CopyAttributes(FileHandle file, const FileInfo& info) {
  // Owner first: changing it clears set-user-ID and set-group-ID bits, which
  // the mode below then puts back. An owner or group this process may not
  // give away is left as it is.
  if (fchown(Fd(file), info.owner, info.group) != 0) {
    (void)!fchown(Fd(file), static_cast<uid_t>(-1), info.group);
  }
  if (fchmod(Fd(file), static_cast<mode_t>(info.mode)) != 0) return errno;
  return 0;
}

int FlushToDisk(FileHandle file) {
  if (fsync(Fd(file)) != 0) return errno;
  return 0;
}

int CloseFile(FileHandle file) {
  if (close(Fd(file)) != 0 && errno != EINTR) return errno;
  return 0;
}

int ReplaceFile(const char* from, const char* target, bool* target_changed) {
  *target_changed = false;
  if (rename(from, target) != 0) {
    if (errno != EXDEV) return errno;
    // The copy overwrites the target in place; from stays the only whole copy
    // until it is done, so an interrupt must not remove it.
    ForgetTemporary();
    const int err = CopyOver(from, target);
    *target_changed = err != 0;
    return err;
  }
  ForgetTemporary();
  FlushDirectoryOf(target);
  return 0;
}

void StartWriteback(FileHandle file, std::uint64_t offset, std::size_t n) {
#if defined(__linux__)
  sync_file_range(Fd(file), static_cast<off_t>(offset), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
#else
  (void)file, (void)offset, (void)n;
#endif
}

void DropCached(FileHandle file, std::uint64_t offset, std::size_t n) {
  posix_fadvise(Fd(file), static_cast<off_t>(offset), static_cast<off_t>(n), POSIX_FADV_DONTNEED);
}

void WithInterruptsBlocked(const std::function<void()>& start) {
  SignalBlock block;
  start();
}

bool IsAlreadyExists(int code) { return code == EEXIST; }

std::string ErrorText(int code) { return std::generic_category().message(code); }

bool StderrIsTerminal(std::size_t* columns) {
  *columns = 0;
  if (!isatty(STDERR_FILENO)) return false;
  winsize window{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &window) == 0) *columns = window.ws_col;
  return true;
}

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

void IgnoreBrokenPipe() { signal(SIGPIPE, SIG_IGN); }

void InstallInterruptCleanup() {
  for (int sig : kInterruptSignals) {
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN) continue;  // keep what the parent chose
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (int s : kInterruptSignals) sigaddset(&action.sa_mask, s);
    sigaction(sig, &action, nullptr);
  }
}

}  // namespace tarnwick::platform
