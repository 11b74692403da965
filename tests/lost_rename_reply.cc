// Preloaded into the program by a test: a rename of a name that ends in
// ".enctmp" takes place but reports ENOENT, as on a network file system whose
// reply to the rename was lost and whose retry found the name gone.
#include <dlfcn.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  using Rename = int (*)(int, const char*, int, const char*);
  static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat"));
  const int result = real(from_dir, from, to_dir, to);
  const std::size_t n = std::strlen(from);
  if (result != 0 || n < 7 || std::strcmp(from + n - 7, ".enctmp") != 0) return result;
  errno = ENOENT;
  return -1;
}
