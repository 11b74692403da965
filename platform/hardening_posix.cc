// POSIX hardening: the random seed, no core dumps, arguments hidden from others.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/random.h>
#endif

#include <cerrno>
#include <cstring>

#include "platform.h"

namespace tarnwick::platform {

int RandomSeed(std::uint32_t* seed) {
#if defined(__linux__)
  for (;;) {
    const ssize_t n = getrandom(seed, sizeof *seed, 0);
    if (n == static_cast<ssize_t>(sizeof *seed)) return 0;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != ENOSYS) return errno;
    break;  // a kernel without getrandom: the device below
  }
#endif
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  std::size_t got = 0;
  int err = ReadFull(fd, seed, sizeof *seed, &got);
  close(fd);
  if (!err && got != sizeof *seed) err = EIO;
  return err;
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


}  // namespace tarnwick::platform
