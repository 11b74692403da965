// POSIX terminals: whether a stream is one, and password input with echo off.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "platform.h"

namespace tarnwick::platform {

bool StderrIsTerminal(std::size_t* columns) {
  *columns = 0;
  if (!isatty(STDERR_FILENO)) return false;
  winsize window{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &window) == 0) *columns = window.ws_col;
  return true;
}

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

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


}  // namespace tarnwick::platform
