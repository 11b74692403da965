// POSIX hardening: random bytes for a made-up password, no core dumps, arguments hidden from others.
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
