// POSIX interrupts: the handler that removes the run's temporary file before
// the process ends by its signal, and holding the signals across the commit.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "posix_shared.h"

namespace tarnwick::platform {

namespace posix {

std::atomic<Temporary*> g_temporary{nullptr};

// 0 when name in dir leads to the temporary file t (not to a file another
// program put there); else the reason, ENOENT for another file. Safe in a
// signal handler.
int LeadsToTemporary(int dir, const char* name, const Temporary& t) {
  struct stat st;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  return st.st_dev == t.device && st.st_ino == t.inode ? 0 : ENOENT;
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

// Whether InstallInterruptCleanup ran: the process is the program, not a
// library caller.
std::atomic<bool> g_cleanup_installed{false};

// The signal mask saved by HoldInterrupts.
sigset_t g_held_mask;

// Whether HoldInterrupts holds them (the commit is under way), and a crash
// signal that another process sent meanwhile, held with them (0 for none).
std::atomic<bool> g_holding{false};
std::atomic<int> g_held_crash{0};

sigset_t InterruptSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kInterruptSignals) sigaddset(&set, s);
  return set;
}

// What an interrupt writes to standard error (a nul-terminated copy), or null.
std::atomic<char*> g_erase{nullptr};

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

// A crash signal. One that another process sent with kill (it says nothing
// about this process) is an interrupt: while the commit is under way it is
// held like the others.
void OnCrash(int sig, siginfo_t* info, void*) {
  const bool sent = info && info->si_code <= 0 && info->si_pid != getpid();
  if (sent && g_holding.load()) {
    g_held_crash.store(sig);
    return;
  }
  OnInterrupt(sig);
}

}  // namespace

SignalBlock::SignalBlock() {
  const sigset_t set = InterruptSet();
  pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

SignalBlock::~SignalBlock() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace posix

using namespace posix;

void HoldInterrupts() {
  const sigset_t set = InterruptSet();
  pthread_sigmask(SIG_BLOCK, &set, &g_held_mask);
  g_holding = true;
}

void ReleaseInterrupts(bool committed) {
  if (committed && g_cleanup_installed.load()) return;
  g_holding = false;
  pthread_sigmask(SIG_SETMASK, &g_held_mask, nullptr);
  if (const int sig = g_held_crash.exchange(0)) raise(sig);
}

void WithInterruptsBlocked(const std::function<void()>& start) {
  SignalBlock block;
  start();
}

void InstallInterruptCleanup() {
  // OnInterrupt (OnCrash with SA_SIGINFO) for sig, the interrupts held while
  // it runs.
  auto handle = [](int sig, int flags) {
    struct sigaction action {};
    if (flags & SA_SIGINFO) {
      action.sa_sigaction = OnCrash;
    } else {
      action.sa_handler = OnInterrupt;
    }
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
  // (Not reset once taken: one sent during the commit is held, and the next
  // must be too. OnInterrupt puts the default back before ending by it.)
  for (int sig : kCrashSignals) handle(sig, SA_ONSTACK | SA_SIGINFO);
  // A write past the file size limit then fails with EFBIG, like a full disk,
  // and the temporary file is removed on the way out.
  signal(SIGXFSZ, SIG_IGN);
  g_cleanup_installed = true;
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
