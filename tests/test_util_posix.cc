// The POSIX parts of the test helpers: fork, exec, poll and mkdtemp.
#include "test_util.h"
#include "test_util_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <termios.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace tarnwick::test {

// Error codes are named by meaning, so that tests can expect the same constant on POSIX and on
// Windows.
const int kNoSuchFile = ENOENT;
const int kAlreadyExists = EEXIST;
const int kNameTooLong = ENAMETOOLONG;
const char kConsoleNewline[] = "\n";

std::filesystem::path FilePath(const std::string& path) { return std::filesystem::path(path); }

// The descriptor is returned as an integer wide enough to hold a Windows handle as well. O_CLOEXEC
// keeps it out of any child that is later exec'd. Mode 0600 leaves the file to its owner.
std::intptr_t CreateOutput(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  return fd;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void MakeDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0) throw std::runtime_error("cannot create " + path);
}

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  std::string templ = std::string(base && *base ? base : "/tmp") + "/tarnwick-test-XXXXXX";
  // mkdtemp replaces the six X's inside templ's own buffer and creates the directory with mode
  // 0700, so templ then holds the real path.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

ScratchDir::~ScratchDir() {
  // Restoring the owner's permissions first lets rm remove entries that a test made unreadable or
  // unwritable.
  const std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
  (void)!std::system(cmd.c_str());
}

std::vector<std::string> ScratchDir::List() const {
  std::vector<std::string> names;
  // A directory that cannot be opened gives an empty list. Sorting makes comparisons independent
  // of readdir's order.
  if (DIR* d = opendir(path_.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ScratchDir::LongestName() const {
  // pathconf returns -1 when it has no limit or fails, and 255 is then used.
  const long limit = pathconf(path_.c_str(), _PC_NAME_MAX);
  return std::string(limit > 0 ? static_cast<std::size_t>(limit) : 255, 'n');
}

void ExecTool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string exe = TARNWICK_EXE;
  argv.push_back(exe.data());
  // execv takes non-const char*, so the arguments are copied into strings whose buffers can be
  // pointed at.
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(exe.c_str(), argv.data());
  // This is reached only if execv failed. Exit code 127 marks that case, apart from 126 for a
  // failed chdir.
  _exit(127);
}

RunResult RunTool(const std::vector<std::string>& args, const std::string& dir,
                  const std::function<void()>& before_exec, Stderr stderr_to) {
  // err_pipe[0] is what the test reads, err_pipe[1] what the program writes to.
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  if (stderr_to == Stderr::kTerminal) {
    termios raw{};
    cfmakeraw(&raw);
    // Raw mode turns off the terminal's output processing, so the program's bytes, newlines
    // included, arrive unchanged.
    if (openpty(&err_pipe[0], &err_pipe[1], nullptr, &raw, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
  } else if (pipe(err_pipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Once they are duplicated onto descriptors 1 and 2, the child closes all four pipe ends.
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (chdir(dir.c_str()) != 0) _exit(126);
    // A developer's own must not change the tests' runs.
    unsetenv("TARNWICK_PASSWORD");
    unsetenv("TARNWICK_KERNEL");
    if (before_exec) before_exec();
    ExecTool(args);
  }
  // The parent's write ends must be closed, or reads would never see end of file after the child
  // exits.
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    // A failed poll, for example one interrupted by a signal, is simply retried.
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      // A terminal's reading side fails with EIO once the program has closed it.
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

RunResult RunWithVariable(const std::vector<std::string>& args, const std::string& dir, const char* env) {
  return RunTool(args, dir, [env] {
    // This runs after the child has unset TARNWICK_PASSWORD, so a null env leaves the variable
    // unset.
    if (env) setenv("TARNWICK_PASSWORD", env, 1);
  });
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& dir, void (*before_exec)()) {
  // When fork fails, -1 is returned to the caller unchanged.
  const pid_t pid = fork();
  if (pid == 0) {
    // Whatever this test runner inherited, the program starts with the
    // interrupt signals at their defaults.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
    const rlimit no_core{0, 0};  // a quit signal leaves no core file behind
    setrlimit(RLIMIT_CORE, &no_core);
    if (chdir(dir.c_str()) != 0) _exit(126);
    // The program's output goes to /dev/null, so a full pipe cannot stall it.
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
    if (before_exec) before_exec();
    ExecTool(args);
  }
  return pid;
}

bool HaveCommand(const std::string& name) {
  // The name is pasted into a shell command unquoted.
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

off_t SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

off_t TemporaryWritten(pid_t pid, const std::string& dir, bool* named) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(fds.c_str());
  if (!d) return -1;
  off_t size = -1;
  while (dirent* e = readdir(d)) {
    const std::string fd = fds + "/" + e->d_name;
    char target[4096];
    const ssize_t n = readlink(fd.c_str(), target, sizeof target);
    if (n <= 0) continue;
    const std::string path(target, static_cast<std::size_t>(n));
    // Only descriptors under dir count. For example, "/tmp/x/#1234 (deleted)" and
    // "/tmp/x/a.enctmp" match when dir is "/tmp/x".
    if (path.rfind(dir + "/", 0) != 0) continue;
    const std::string name = path.substr(dir.size() + 1);
    const bool unnamed = name.rfind('#', 0) == 0 && name.size() > 10 && name.substr(name.size() - 10) == " (deleted)";
    const bool temporary = name.size() > 7 && name.substr(name.size() - 7) == ".enctmp";
    struct stat st {};
    if (!(unnamed || temporary) || stat(fd.c_str(), &st) != 0) continue;
    // If several descriptors match, the last one readdir returns gives the size.
    size = st.st_size;
    if (named) *named = temporary;
  }
  closedir(d);
  return size;
}

bool WaitForTemporary(pid_t pid, const std::string& dir, off_t bytes) {
  // Polls at least every 500 µs for up to 20000 rounds, which is at least 10 seconds. If the child
  // has ended, waitpid reaps it.
  for (int i = 0; i < 20000; ++i) {
    if (TemporaryWritten(pid, dir) >= bytes) return true;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

void PreloadFault(const char* fault) {
  setenv("LD_PRELOAD", TARNWICK_FAULT_PRELOAD, 1);
  setenv("TARNWICK_TEST_FAULT", fault, 1);
  // A sanitizer build's runtime then comes second.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The options are appended to any already set. With none set, the string starts with ':'.
  const std::string options = std::string(asan ? asan : "") + ":verify_asan_link_order=0:allow_user_segv_handler=1";
  setenv("ASAN_OPTIONS", options.c_str(), 1);
}

void BecomeNobody() {
  // Groups and gid are dropped before the uid, because a process that is no longer root cannot
  // change them. Exit code 125 keeps a failure here apart from 126 and 127.
  if (setgroups(0, nullptr) != 0 || setgid(kNogroup) != 0 || setuid(kNobody) != 0) _exit(125);
}

}  // namespace tarnwick::test
