// POSIX standard streams: text out, raw output, and files standing in for closed streams.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform.h"
#include "posix_shared.h"

namespace tarnwick::platform {

int WriteText(std::FILE* stream, std::string_view text) {
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  if (std::fflush(stream) == 0 && written && !std::ferror(stream)) return 0;
  return errno ? errno : EIO;
}

int OpenStream(const char* path, FileHandle* out) { return OpenStream(path, Links::kFollow, out); }

int OpenStream(const char* path, Links links, FileHandle* out) {
  // Opened at its path: no symbolic link on the way, then.
  if (links == Links::kRefuse) {
    FileHandle at = NoFile;
    if (int err = OpenForReading(path, Links::kRefuse, &at)) return err;
    const int fd = posix::Reopen(static_cast<int>(at), path, O_RDONLY | O_NOCTTY | O_CLOEXEC, false);
    const int err = errno;
    close(static_cast<int>(at));
    if (fd < 0) return err;
    *out = fd;
    return 0;
  }
  int fd;
  do {
    fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  *out = fd;
  return 0;
}

FileHandle StandardOutput() { return STDOUT_FILENO; }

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

int DuplicateStandardInput(FileHandle* out) {
  const int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return errno;
  *out = fd;
  return 0;
}


}  // namespace tarnwick::platform
