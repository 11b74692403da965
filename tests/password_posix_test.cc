// The password seen from outside the running program on POSIX systems: the
// prompt on a pseudo-terminal, the process list, core dumps, and what a made-up
// password looks like and how hard it is to predict.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "tarnwick.h"
#include "test_util.h"

namespace tarnwick {
namespace {

using test::Bytes;
using test::ScratchDir;

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct TerminalRun {
  test::RunResult result;
  std::string screen;       // everything the program wrote to its terminal
  bool echo_after = false;  // whether the terminal echoes again afterwards
};

// Runs the program in a session of its own whose controlling terminal is a
// fresh pseudo-terminal (standard input stays /dev/null), and types the next
// of typed each time a prompt (ending in ": ") appears on it.
TerminalRun RunAtTerminal(const std::vector<std::string>& args, const std::string& dir,
                          const std::vector<std::string>& typed) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(open("/dev/null", O_RDONLY), 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {master, slave, out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    if (chdir(dir.c_str()) != 0) _exit(126);
    unsetenv("TARNWICK_PASSWORD");
    setenv("LC_ALL", "C.UTF-8", 1);  // the terminal's text, for --password-charset
    test::ExecTool(args);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  TerminalRun run;
  std::size_t next = 0;
  pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {master, POLLIN, 0}};
  std::string* sinks[3] = {&run.result.out, &run.result.err, &run.screen};
  // The test keeps the terminal's other side open, so the program's end shows
  // as its two pipes closing.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (poll(fds, 3, 20000) <= 0) {
      if (errno == EINTR) continue;
      kill(pid, SIGKILL);  // hung: fail rather than wait for ever
      break;
    }
    for (int i = 0; i < 3; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (i < 2) {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
    if (next < typed.size() && Count(run.screen, ": ") > next) {
      const std::string& line = typed[next++];
      if (write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.result.signal = WTERMSIG(status);
  // Whatever the program still wrote to the terminal.
  fcntl(master, F_SETFL, O_NONBLOCK);
  char buf[4096];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) run.screen.append(buf, static_cast<std::size_t>(n));
  termios mode{};
  tcgetattr(slave, &mode);
  run.echo_after = (mode.c_lflag & ECHO) != 0;
  close(master);
  close(slave);
  return run;
}

struct AskCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> typed;
  std::size_t prompts;  // how many prompts the terminal shows
  const char* out;
  const char* err;
  int exit_code;
  int signal;
  const char* password;  // what f was transformed with; null when unchanged
  bool encrypt;
};

void PrintTo(const AskCase& c, std::ostream* os) { *os << c.name; }

class AskPassword : public testing::TestWithParam<AskCase> {};

TEST_P(AskPassword, PromptsWithoutEchoAndRestoresTheTerminal) {
  const AskCase& c = GetParam();
  ScratchDir dir;
  const Bytes plain = test::TextBytes(2000, 8);
  const Bytes original = c.password && !c.encrypt ? test::Chunkwise(test::Keys(c.password), plain, true) : plain;
  test::WriteFile(dir / "f", original);
  const TerminalRun run = RunAtTerminal(c.args, dir.path(), c.typed);
  EXPECT_EQ(run.result.out, c.out);
  EXPECT_EQ(run.result.err, c.err);
  EXPECT_EQ(run.result.exit_code, c.exit_code);
  EXPECT_EQ(run.result.signal, c.signal);
  EXPECT_EQ(Count(run.screen, ": "), c.prompts) << run.screen;
  // The prompt names what the password is for.
  const std::string prompt = std::string("Password to ") + (c.encrypt ? "encrypt" : "decrypt") + " f: ";
  EXPECT_NE(run.screen.find(prompt), std::string::npos) << run.screen;
  EXPECT_EQ(run.screen.find("typed"), std::string::npos) << "echoed: " << run.screen;
  EXPECT_TRUE(run.echo_after);
  const Bytes expected = c.password ? test::Chunkwise(test::Keys(c.password), original, c.encrypt) : original;
  EXPECT_EQ(test::ReadFile(dir / "f"), expected);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"f"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AskPassword,
    testing::Values(
        AskCase{"EncryptAsksTwice", {"--ask-password", "f"}, {"typed pw\n", "typed pw\n"}, 2,
                "encrypting file:'f' with password:(hidden)\n", "", 0, 0, "typed pw", true},
        AskCase{"DecryptAsksOnce", {"-d", "--ask-password", "f"}, {"typed pw\n"}, 1,
                "decrypting file:'f' with password:(hidden)\n", "", 0, 0, "typed pw", false},
        AskCase{"LastOptionWins", {"--password-file", "nope", "-p", "x", "--ask-password", "-d", "f"}, {"typed\n"},
                1, "decrypting file:'f' with password:(hidden)\n", "", 0, 0, "typed", false},
        // The character set asked for applies to typed text as to -p.
        AskCase{"CharsetApplies", {"--password-charset", "CP1252", "-d", "--ask-password", "f"},
                {"typed p\xc3\xa4ssword\n"}, 1, "decrypting file:'f' with password:(hidden)\n", "", 0, 0,
                "typed p\xe4ssword", false},
        AskCase{"Mismatch", {"--ask-password", "f"}, {"typed one\n", "typed two\n"}, 2, "",
                "tarnwick: the two passwords typed differ; f left unchanged\n", 1, 0, nullptr, true},
        AskCase{"EndOfInput", {"-d", "--ask-password", "f"}, {"\x04"}, 1, "",
                "tarnwick: no password typed; f left unchanged\n", 1, 0, nullptr, false},
        AskCase{"CtrlC", {"--ask-password", "f"}, {"typed\x03"}, 1, "", "", -1, SIGINT, nullptr, true},
        AskCase{"CtrlCAtSecondPrompt", {"--ask-password", "f"}, {"typed\n", "\x03"}, 2, "", "", -1, SIGINT, nullptr,
                true}),
    [](const testing::TestParamInfo<AskCase>& info) { return std::string(info.param.name); });

// While the program runs, another user reads its arguments from
// /proc/PID/cmdline: the value after -p, and one glued to -p or --password=
// (a mistake the usage text answers), are gone by the time the first line
// is written. The program is held there by a full pipe on its standard
// output.
// It also allows no core dump, even when asked for one with SIGQUIT.
TEST(PasswordSecrecy, GoneFromTheProcessListAndNoCoreDump) {
  ScratchDir dir;
  const Bytes original = test::TextBytes(1000, 3);
  test::WriteFile(dir / "f", original);
  int out_pipe[2];
  ASSERT_EQ(pipe(out_pipe), 0);
  // Fill the pipe, so that the program's first write to it blocks.
  fcntl(out_pipe[1], F_SETFL, O_NONBLOCK);
  const std::string fill(4096, '.');
  while (write(out_pipe[1], fill.data(), fill.size()) > 0) {
  }
  fcntl(out_pipe[1], F_SETFL, 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    close(out_pipe[0]);
    close(out_pipe[1]);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_CORE, &unlimited);
    test::ExecTool({"-e", "-pGlued-Sekr1t", "--password=Equals-Sekr1t", "-p", "Sekr1t-pass", "f"});
  }
  close(out_pipe[1]);
  const std::string proc = "/proc/" + std::to_string(pid);
  // The program cannot end while its summary line waits for room in the
  // pipe, so what its cmdline shows is that of a live process.
  std::string cmdline;
  for (int i = 0; i < 1000; ++i) {
    cmdline = ReadAll(proc + "/cmdline");
    const bool scanned = cmdline.find(std::string("\0-p\0", 4)) != std::string::npos &&
                         cmdline.find(std::string("\0f\0", 3)) != std::string::npos;
    if (scanned && cmdline.find("Sekr1t") == std::string::npos) break;
    usleep(5000);
  }
  EXPECT_NE(cmdline.find(std::string("\0f\0", 3)), std::string::npos) << "not running?";
  EXPECT_EQ(cmdline.find("Sekr1t"), std::string::npos) << cmdline;

  std::istringstream limits(ReadAll(proc + "/limits"));
  std::string line;
  bool core_limit_seen = false;
  while (std::getline(limits, line)) {
    if (line.rfind("Max core file size", 0) != 0) continue;
    core_limit_seen = true;
    std::istringstream fields(line.substr(std::strlen("Max core file size")));
    std::string soft, hard;
    fields >> soft >> hard;
    EXPECT_EQ(soft, "0") << line;
  }
  EXPECT_TRUE(core_limit_seen);

  kill(pid, SIGQUIT);
  int status = 0;
  waitpid(pid, &status, 0);
  close(out_pipe[0]);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGQUIT);
  EXPECT_FALSE(WCOREDUMP(status));
  EXPECT_EQ(dir.List(), std::vector<std::string>{"f"});
  EXPECT_EQ(test::ReadFile(dir / "f"), original);
}

// Runs started in the same instant make up different passwords: the seed is
// not the clock. Many runs are held at one barrier and let go together.
TEST(MadeUpPassword, DiffersBetweenRunsStartedTogether) {
  constexpr int kRuns = 12;
  ScratchDir dir;
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> pids;
  std::vector<int> outs;
  std::vector<std::string> names;
  for (int i = 0; i < kRuns; ++i) {
    names.push_back(std::string("f"));
    names.back() += std::to_string(i);
  }
  for (int i = 0; i < kRuns; ++i) {
    test::WriteFile(dir / names[i], Bytes(10, 1));
    int out_pipe[2];
    ASSERT_EQ(pipe(out_pipe), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(gate[1]);
      dup2(out_pipe[1], 1);
      dup2(open("/dev/null", O_WRONLY), 2);
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      char c;
      (void)!read(gate[0], &c, 1);  // returns once the test closes the gate's other end
      test::ExecTool({names[i]});
    }
    close(out_pipe[1]);
    pids.push_back(pid);
    outs.push_back(out_pipe[0]);
  }
  close(gate[0]);
  close(gate[1]);  // let them all go
  std::set<std::string> passwords;
  for (int i = 0; i < kRuns; ++i) {
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(outs[i], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    close(outs[i]);
    int status = 0;
    waitpid(pids[i], &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    const std::string prefix = "encrypting file:'" + names[i] + "' with password:";
    ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
    passwords.insert(out.substr(prefix.size()));
  }
  EXPECT_EQ(passwords.size(), static_cast<std::size_t>(kRuns));
}

}  // namespace
}  // namespace tarnwick
