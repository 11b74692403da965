// What the POSIX implementation files of the platform layer share: the
// temporary file that an interrupt must remove, and the blocking of the
// interrupt signals while it changes.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>

#include "platform.h"

namespace tarnwick::platform::posix {

inline int Fd(FileHandle file) { return static_cast<int>(file); }

// The temporary file that an interrupt must remove: its directory and its
// name there. Null when there is none.
struct Temporary {
  int dir;
  dev_t device;  // which file it is, once created
  ino_t inode;
  char name[1];  // and the rest of the name after it
};
extern std::atomic<Temporary*> g_temporary;

// 0 when name in dir leads to the temporary file t (not to a file another
// program put there); else the reason, ENOENT for another file. Safe in a
// signal handler.
int LeadsToTemporary(int dir, const char* name, const Temporary& t);

// Opens the file that at (a descriptor that may only look at it, O_PATH)
// stands for, with flags: through /proc, or where /proc is missing by path
// again (symbolic links followed or not, as it was found), checking that it
// is still the same file (EAGAIN if not). The descriptor, or -1 with errno.
int Reopen(int at, const char* path, int flags, bool follow_links);

// Blocks the interrupt signals in this thread for its lifetime, so the tracked
// file never changes under a running handler.
class SignalBlock {
 public:
  SignalBlock();
  ~SignalBlock();
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace tarnwick::platform::posix
