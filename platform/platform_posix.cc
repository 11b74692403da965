// POSIX implementation of the platform layer.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#endif

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <system_error>
#include <vector>

#include "platform.h"

namespace tarnwick::platform {

std::string LegacyBytes(std::string_view text) { return std::string(text); }

bool LegacyHoldsAll(std::string_view, std::string*, unsigned*) { return true; }

int WriteText(std::FILE* stream, std::string_view text) {
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  if (std::fflush(stream) == 0 && written && !std::ferror(stream)) return 0;
  return errno ? errno : EIO;
}

namespace {

// Every signal whose default action ends the process and that may be caught
// (a CPU time limit, a timer, a user's signal included); SIGXFSZ is ignored
// instead (see InstallInterruptCleanup).
constexpr int kInterruptSignals[] = {SIGINT,  SIGQUIT, SIGTERM,   SIGHUP,  SIGPIPE, SIGALRM,
                                     SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU};

// A crash, which the same handler follows (the temporary file of a decryption
// holds plaintext), but which is never blocked: it comes from the faulting
// code itself.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS};

// The temporary file that an interrupt must remove: its directory and its
// name there. Null when there is none.
struct Temporary {
  int dir;
  dev_t device;  // which file it is, once created
  ino_t inode;
  char name[1];  // and the rest of the name after it
};
std::atomic<Temporary*> g_temporary{nullptr};

// Whether InstallInterruptCleanup ran: the process is the program, not a
// library caller.
std::atomic<bool> g_cleanup_installed{false};

// The signal mask saved by HoldInterrupts.
sigset_t g_held_mask;

sigset_t InterruptSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kInterruptSignals) sigaddset(&set, s);
  return set;
}

// What an interrupt writes to standard error (a nul-terminated copy), or null.
std::atomic<char*> g_erase{nullptr};

// Blocks the interrupt signals in this thread for its lifetime, so the tracked
// file never changes under a running handler.
class SignalBlock {
 public:
  SignalBlock() {
    const sigset_t set = InterruptSet();
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t saved_;
};

// 0 when name in dir leads to the temporary file t (not to a file another
// program put there); else the reason, ENOENT for another file. Safe in a
// signal handler.
int LeadsToTemporary(int dir, const char* name, const Temporary& t) {
  struct stat st;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  return st.st_dev == t.device && st.st_ino == t.inode ? 0 : ENOENT;
}

void OnInterrupt(int sig) {
  const int saved_errno = errno;
  // Only the run's own file: another program may have put one of its own
  // under the name.
  if (Temporary* t = g_temporary.load(); t && LeadsToTemporary(t->dir, t->name, *t) == 0) {
    unlinkat(t->dir, t->name, 0);
  }
  if (const char* erase = g_erase.load()) (void)WriteFull(STDERR_FILENO, erase, std::strlen(erase));
  signal(sig, SIG_DFL);
  raise(sig);  // delivered once this handler returns
  errno = saved_errno;
}

int Fd(FileHandle file) { return static_cast<int>(file); }

void FillInfo(const struct stat& st, FileInfo* info) {
  info->size = static_cast<std::uint64_t>(st.st_size);
  info->regular = S_ISREG(st.st_mode);
  info->directory = S_ISDIR(st.st_mode);
  info->read_only = (st.st_mode & 0222) == 0;
  info->links = st.st_nlink;
  info->mode = st.st_mode & 07777;
  info->owner = st.st_uid;
  info->group = st.st_gid;
  info->device = st.st_dev;
  info->inode = st.st_ino;
  info->modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info->changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

// Splits path at its last slash: "a/b/c" into "a/b" and "c", "/c" into "/"
// and "c", "c" into "" and "c".
void SplitPath(const std::string& path, std::string* dir, std::string* base) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir->clear();
    *base = path;
    return;
  }
  *dir = slash == 0 ? "/" : path.substr(0, slash);
  *base = path.substr(slash + 1);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty() || name.rfind('/', 0) == 0) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Opens a directory to work in. One that may be searched but not read (mode
// 0711, say) opens as a path only: enough for every call made through it
// but the flush after the rename, which such a directory goes without.
int OpenDirectory(int at, const char* path) {
  const int fd = openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
  if (fd < 0 && errno == EACCES) return openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
  return fd;
}

// Follows path through its symbolic links one step at a time, each step
// through an open directory, to the directory that holds what the last link
// names, and its name there. *dir is left open for the caller to close once
// the directory is found, even when the name is missing from it; *shown is
// the path followed.
int FollowThroughDirectories(const char* path, int* dir, std::string* name, std::string* shown,
                             struct stat* found) {
  *dir = -1;
  std::string rest = path, shown_dir;
  int current = OpenDirectory(AT_FDCWD, ".");
  if (current < 0) return errno;
  for (int hops = 0;; ++hops) {
    std::string dir_part, base;
    SplitPath(rest, &dir_part, &base);
    if (!dir_part.empty()) {
      const int next = OpenDirectory(current, dir_part.c_str());
      const int err = errno;
      close(current);
      if (next < 0) return err;
      current = next;
      shown_dir = JoinPath(shown_dir, dir_part);
    }
    if (base.empty() || base == "." || base == "..") {
      close(current);
      return EISDIR;
    }
    *dir = current;
    *name = base;
    *shown = JoinPath(shown_dir, base);
    if (fstatat(current, base.c_str(), found, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISLNK(found->st_mode)) return 0;
    if (hops >= 40) return ELOOP;
    char target[PATH_MAX + 1];
    const ssize_t n = readlinkat(current, base.c_str(), target, sizeof target);
    if (n < 0) return errno;
    if (n == 0 || static_cast<std::size_t>(n) >= sizeof target) return ENOENT;
    rest.assign(target, static_cast<std::size_t>(n));
    *dir = -1;  // current stays open as the start of the next step
  }
}

// Reads the extended attribute name of fd into value.
int GetAttribute(int fd, const char* name, std::vector<char>* value) {
  for (;;) {
    const ssize_t size = fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return errno;
    value->resize(static_cast<std::size_t>(size));
    const ssize_t got = fgetxattr(fd, name, value->data(), value->size());
    if (got >= 0) {
      value->resize(static_cast<std::size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return errno;  // ERANGE: it grew meanwhile
  }
}

bool IsAccessList(const char* name) { return std::strcmp(name, "system.posix_acl_access") == 0; }

// Copies every extended attribute of from that this process may read and
// set. The access control list must come along: without it the group
// permission bits, which hold its mask, would apply to the owning group.
int CopyExtendedAttributes(int from, int to) {
  std::vector<char> names;
  for (;;) {
    const ssize_t size = flistxattr(from, nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? 0 : errno;
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = flistxattr(from, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return errno;
  }
  // The new file may have inherited an access list from its directory's
  // default one; only the old file's own list may stay.
  bool has_access_list = false;
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
    has_access_list = has_access_list || IsAccessList(names.data() + at);
  }
  if (!has_access_list && fremovexattr(to, "system.posix_acl_access") != 0 && errno != ENODATA &&
      errno != ENOTSUP) {
    return errno;
  }
  std::vector<char> value;
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
    const char* name = names.data() + at;
    int err = GetAttribute(from, name, &value);
    if (!err && fsetxattr(to, name, value.data(), value.size(), 0) != 0) err = errno;
    if (!err || err == ENODATA) continue;
    // Attributes this process may not read or set (a security label, say)
    // stay behind; the access list may not.
    const bool not_allowed = err == EPERM || err == EACCES || err == ENOTSUP;
    if (IsAccessList(name) || !not_allowed) return err;
  }
  return 0;
}

}  // namespace

int OpenForReading(const char* path, FileHandle* out) {
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
#ifdef O_PATH
  const int at = open(path, O_PATH | O_CLOEXEC);
  if (at < 0) return errno;
  struct stat st;
  if (fstat(at, &st) != 0) {
    const int err = errno;
    close(at);
    return err;
  }
  if (!S_ISREG(st.st_mode)) {
    *out = at;  // looked at, not opened
    return 0;
  }
  // The same file, opened now for reading (with the check that it may be
  // read); by its name again where /proc is missing.
  char opened[32];
  std::snprintf(opened, sizeof opened, "/proc/self/fd/%d", at);
  int fd = open(opened, kFlags);
  if (fd < 0 && errno == ENOENT) {
    fd = open(path, kFlags);
    // The name may lead elsewhere by now.
    struct stat again;
    if (fd >= 0 && (fstat(fd, &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino)) {
      close(fd);
      fd = -1;
      errno = EAGAIN;
    }
  }
  const int err = errno;
  close(at);
#else
  const int fd = open(path, kFlags);
  const int err = errno;
#endif
  if (fd < 0) return err;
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

int QueryFile(FileHandle file, FileInfo* info) {
  struct stat st;
  if (fstat(Fd(file), &st) != 0) return errno;
  FillInfo(st, info);
  return 0;
}

int LockFile(FileHandle file) {
  while (flock(Fd(file), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

bool IsBusy(int code) { return code == EWOULDBLOCK || code == EAGAIN; }

// Opening a file for writing takes no share mode on POSIX, and the rename
// that replaces the target ignores who has it open.
int ClaimTarget(FileHandle*) { return 0; }

bool IsInUse(int) { return false; }

// An interrupt removes the temporary file; nothing else is needed to keep it.
int KeepTemporary(FileHandle) { return 0; }

int LocateOpenedFile(const char* path, FileHandle, const FileInfo& info, DirHandle* dir, std::string* name,
                     std::string* shown, bool* moved) {
  *moved = false;
  *dir = NoDir;
  int fd = -1;
  struct stat st;
  int err = FollowThroughDirectories(path, &fd, name, shown, &st);
  if (!err) {
    FileInfo found;
    FillInfo(st, &found);
    if (!SameFile(found, info)) err = ESTALE;
  }
  if (err) {
    // The name that was opened leads elsewhere now, or nowhere.
    *moved = fd >= 0 && (err == ENOENT || err == ESTALE);
    if (fd >= 0) close(fd);
    return err;
  }
  *dir = fd;
  return 0;
}

std::string FollowLinks(const char* path) {
  int fd = -1;
  std::string name, shown;
  struct stat st;
  const int err = FollowThroughDirectories(path, &fd, &name, &shown, &st);
  if (fd >= 0) close(fd);
  return err && fd < 0 ? std::string(path) : shown;
}

void CloseDirectory(DirHandle dir) {
  if (dir != NoDir) close(static_cast<int>(dir));
}

int QueryName(DirHandle dir, const std::string& name, FileInfo* info) {
  struct stat st;
  if (fstatat(static_cast<int>(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  FillInfo(st, info);
  return 0;
}

int CheckWritable(DirHandle dir, const std::string& name) {
  if (faccessat(static_cast<int>(dir), name.c_str(), W_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

namespace {

// Whether this process may act for the owner of any file (CAP_FOWNER; root
// elsewhere).
bool ActsForAnyOwner() {
#ifdef __linux__
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  // Not known: the rename itself will tell.
  if (syscall(SYS_capget, &header, data) != 0) return true;
  return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
#else
  return geteuid() == 0;
#endif
}

}  // namespace

int CheckReplaceable(DirHandle dir, const FileInfo& target) {
  struct stat d;
  if (fstat(static_cast<int>(dir), &d) != 0 || !(d.st_mode & S_ISVTX)) return 0;
  const uid_t me = geteuid();
  return target.owner == me || d.st_uid == me || ActsForAnyOwner() ? 0 : EPERM;
}

int CreateTemporary(DirHandle dir, const std::string& name, FileHandle* out) {
  auto* tracked = static_cast<Temporary*>(std::malloc(sizeof(Temporary) + name.size()));
  if (!tracked) return ENOMEM;
  tracked->dir = static_cast<int>(dir);
  std::memcpy(tracked->name, name.c_str(), name.size() + 1);
  SignalBlock block;
  const int fd = openat(static_cast<int>(dir), name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  // 0600 whatever the umask: a umask that takes the owner's write permission
  // (0222, say) would keep the owner's extended attributes from being set.
  struct stat st;
  if (fd < 0 || fchmod(fd, 0600) != 0 || fstat(fd, &st) != 0) {
    const int err = errno;
    if (fd >= 0) {
      unlinkat(static_cast<int>(dir), name.c_str(), 0);
      close(fd);
    }
    std::free(tracked);
    return err;
  }
  tracked->device = st.st_dev;
  tracked->inode = st.st_ino;
  std::free(g_temporary.exchange(tracked));
  *out = fd;
  return 0;
}

int RemoveTemporary(FileHandle file) {
  int err = 0;
  Temporary* old;
  {
    SignalBlock block;
    old = g_temporary.exchange(nullptr);
    if (old) {
      // Another program may have put a file of its own under the name.
      err = LeadsToTemporary(old->dir, old->name, *old);
      if (!err && unlinkat(old->dir, old->name, 0) != 0) err = errno;
    }
  }
  std::free(old);
  if (err && file != NoFile) {
    // Someone took the file away under another name: leave them nothing of
    // its content, its owner's access or its set-ID bits.
    (void)!ftruncate(Fd(file), 0);
    fchmod(Fd(file), 0600);
  }
  return err;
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
    // Nothing written and no error (a broken device or file system): trying
    // again would loop for ever.
    if (w == 0) return EIO;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

int CopyAttributes(FileHandle from, FileHandle file, const FileInfo& info, unsigned* lost) {
  const int fd = Fd(file);
  // Owner first: changing it clears set-user-ID and set-group-ID bits, which
  // the mode below then puts back. An owner or group this process may not
  // give away is left as it is.
  if (fchown(fd, info.owner, info.group) != 0) {
    (void)!fchown(fd, static_cast<uid_t>(-1), info.group);
  }
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  *lost = (st.st_uid != info.owner ? LostOwner : 0u) | (st.st_gid != info.group ? LostGroup : 0u);
  if (int err = CopyExtendedAttributes(Fd(from), fd)) return err;
  // A group that could not be kept gets no access, and its members, who now
  // count as others, no more than the group had; a set-ID bit only stays
  // with the owner or group it was set for. With an access list, the group
  // bits are its mask, set here as well.
  mode_t mode = static_cast<mode_t>(info.mode);
  if (*lost & LostOwner) mode &= ~static_cast<mode_t>(S_ISUID);
  if (*lost & LostGroup) {
    const mode_t group_as_other = (mode & S_IRWXG) >> 3;
    mode &= ~static_cast<mode_t>(S_ISGID | S_IRWXG | (S_IRWXO & ~group_as_other));
  }
  if (fchmod(fd, mode) != 0) return errno;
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

void ReleaseBeforeReplace(FileHandle*) {}

int ReplaceWithTemporary(DirHandle dir, const std::string& target) {
  Temporary* old;
  {
    SignalBlock block;
    Temporary* t = g_temporary.load();
    if (!t) return ENOENT;
    if (renameat(t->dir, t->name, static_cast<int>(dir), target.c_str()) != 0) {
      // A network file system may report a rename that took place as failed
      // (its reply was lost, and the retry found the name gone). Then the
      // target's name leads to the new file already, which the caller must
      // not take for a leftover and empty.
      const int err = errno;
      if (LeadsToTemporary(static_cast<int>(dir), target.c_str(), *t) != 0) return err;
    }
    old = g_temporary.exchange(nullptr);
  }
  std::free(old);
  // Some file systems cannot flush a directory. The file's own data is on the
  // disk already, so after a crash the name shows either the old or the new
  // content, whole.
  fsync(static_cast<int>(dir));
  return 0;
}

void HoldInterrupts() {
  const sigset_t set = InterruptSet();
  pthread_sigmask(SIG_BLOCK, &set, &g_held_mask);
}

void ReleaseInterrupts(bool committed) {
  if (committed && g_cleanup_installed.load()) return;
  pthread_sigmask(SIG_SETMASK, &g_held_mask, nullptr);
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
  // OnInterrupt for sig, the interrupts held while it runs.
  auto handle = [](int sig, int flags) {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    for (int s : kInterruptSignals) sigaddset(&action.sa_mask, s);
    sigaction(sig, &action, nullptr);
  };
  for (int sig : kInterruptSignals) {
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN) continue;  // keep what the parent chose
    handle(sig, 0);
  }
  // A stack overflow leaves no room to run the handler on: it runs on a
  // stack of its own (the main thread's; the others have none).
  static char crash_stack[64 * 1024];
  const stack_t alternate{crash_stack, 0, sizeof crash_stack};
  sigaltstack(&alternate, nullptr);
  for (int sig : kCrashSignals) handle(sig, SA_ONSTACK | SA_RESETHAND);
  // A write past the file size limit then fails with EFBIG, like a full disk,
  // and the temporary file is removed on the way out.
  signal(SIGXFSZ, SIG_IGN);
  g_cleanup_installed = true;
}

// Password input and secrecy.

namespace {

// The terminal whose echo a prompt turned off, and its mode before that, for
// the handler that puts it back when an interrupt ends the process.
int g_prompt_terminal = -1;
termios g_prompt_saved_mode;

// Every signal that would end the process with the terminal's echo off.
constexpr int kPromptSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU};

void OnPromptInterrupt(int sig) {
  tcsetattr(g_prompt_terminal, TCSANOW, &g_prompt_saved_mode);
  signal(sig, SIG_DFL);
  raise(sig);  // delivered once this handler returns
}

// Reads up to a line feed, without it; *complete stays false when the
// input ends first.
int ReadTerminalLine(int fd, std::string* line, bool* complete) {
  line->clear();
  *complete = false;
  for (;;) {
    char ch = 0;
    const ssize_t n = read(fd, &ch, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (ch == '\n') break;
    line->push_back(ch);
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  *complete = true;
  return 0;
}

}  // namespace

int RandomBytes(void* buffer, std::size_t n) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
#if defined(__linux__)
  while (done < n) {
    const ssize_t got = getrandom(bytes + done, n - done, 0);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got < 0 && errno == ENOSYS) {
      break;  // a kernel without getrandom: the device below
    } else if (got < 0 && errno != EINTR) {
      return errno;
    }
  }
  if (done == n) return 0;
#endif
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  std::size_t got = 0;
  int err = ReadFull(fd, bytes + done, n - done, &got);
  close(fd);
  if (!err && got != n - done) err = EIO;
  return err;
}

bool GoesNowhere(int stream) {
  struct stat open_on, null_device;
  if (fstat(stream, &open_on) != 0) return true;       // closed
  if (S_ISDIR(open_on.st_mode)) return true;           // the stand-in for a closed stream
  return S_ISCHR(open_on.st_mode) && stat("/dev/null", &null_device) == 0 && S_ISCHR(null_device.st_mode) &&
         open_on.st_rdev == null_device.st_rdev;
}

bool IsStandardStreamFile(int stream, const char* path) {
  struct stat open_on, named;
  return fstat(stream, &open_on) == 0 && S_ISREG(open_on.st_mode) && stat(path, &named) == 0 &&
         open_on.st_dev == named.st_dev && open_on.st_ino == named.st_ino;
}

void OccupyClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd, since those below it are open. A path
    // descriptor refuses every read and write; elsewhere /dev/null, opened
    // the other way round.
#ifdef O_PATH
    const int stand_in = open("/", O_PATH | O_DIRECTORY);
#else
    const int stand_in = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
#endif
    if (stand_in >= 0 && stand_in != fd) close(stand_in);
  }
}

void DisableCoreDumps() {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
#if defined(__linux__)
  // Also stops a core handed to a program by core_pattern, which ignores the
  // limit, and other users' debuggers.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

void HideArgument(char* argument) { std::memset(argument, 0, std::strlen(argument)); }

int DuplicateStandardInput(FileHandle* out) {
  const int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return errno;
  *out = fd;
  return 0;
}

int ReadFromTerminal(const std::vector<std::string>& prompts, std::vector<std::string>* answers) {
  answers->clear();
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  termios saved;
  if (tcgetattr(fd, &saved) != 0) {
    const int err = errno;
    close(fd);
    return err;
  }
  g_prompt_terminal = fd;
  g_prompt_saved_mode = saved;
  struct sigaction previous[std::size(kPromptSignals)];
  for (std::size_t i = 0; i < std::size(kPromptSignals); ++i) {
    struct sigaction action {};
    action.sa_handler = OnPromptInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(kPromptSignals[i], &action, &previous[i]);
    if (previous[i].sa_handler == SIG_IGN) sigaction(kPromptSignals[i], &previous[i], nullptr);
  }
  // Echo goes off before the first prompt shows, and what was typed ahead
  // (and echoed) is dropped.
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
  quiet.c_lflag |= ICANON;
  int err = tcsetattr(fd, TCSAFLUSH, &quiet) != 0 ? errno : 0;
  for (const std::string& prompt : prompts) {
    if (err) break;
    if ((err = WriteFull(fd, prompt.data(), prompt.size()))) break;
    std::string line;
    bool complete = false;
    err = ReadTerminalLine(fd, &line, &complete);
    (void)WriteFull(fd, "\n", 1);  // the line feed typed was not echoed
    if (err || !complete) break;
    answers->push_back(std::move(line));
  }
  tcsetattr(fd, TCSAFLUSH, &saved);
  for (std::size_t i = 0; i < std::size(kPromptSignals); ++i) sigaction(kPromptSignals[i], &previous[i], nullptr);
  g_prompt_terminal = -1;
  close(fd);
  return err;
}

void SetInterruptErase(const std::string& bytes) {
  char* copy = bytes.empty() ? nullptr : strdup(bytes.c_str());  // none when out of memory
  char* old;
  {
    SignalBlock block;  // a handler on this thread sees the old copy or the new, whole
    old = g_erase.exchange(copy);
  }
  std::free(old);
}

}  // namespace tarnwick::platform
