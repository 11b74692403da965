// POSIX files: opening, locating, the temporary file and the replace.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/capability.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform.h"
#include "posix_shared.h"

namespace tarnwick::platform {

using posix::Fd;
using posix::LeadsToTemporary;
using posix::SignalBlock;
using posix::Temporary;
using posix::g_temporary;

namespace {

// Whether /proc shows this process's descriptors, through which a file open
// by descriptor is reopened or linked (a chroot or container may lack it).
bool HaveProcFds() { return access("/proc/self/fd", X_OK) == 0; }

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

// Opens path from at one name at a time, refusing a symbolic link anywhere
// (ELOOP), for kernels without openat2. Each step goes through the directory
// opened at the step before, so nothing can be swapped in between.
int OpenWithoutLinksByWalking(int at, const std::string& path, int flags) {
  int current = openat(path.rfind('/', 0) == 0 ? AT_FDCWD : at, path.rfind('/', 0) == 0 ? "/" : ".",
                       O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::size_t start = 0;
  while (current >= 0) {
    while (start < path.size() && path[start] == '/') ++start;
    const std::size_t end = std::min(path.find('/', start), path.size());
    std::size_t next_start = end;
    while (next_start < path.size() && path[next_start] == '/') ++next_start;
    const std::string name = start < end ? path.substr(start, end - start) : ".";
    const bool last = next_start >= path.size();
    // The last name with the caller's flags (O_NOFOLLOW: a link fails with
    // ELOOP, or as O_PATH is opened itself and caught below).
    const int fd = openat(current, name.c_str(), last ? flags | O_NOFOLLOW : O_PATH | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && (S_ISLNK(st.st_mode) || (!last && !S_ISDIR(st.st_mode)))) {
      err = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
      close(fd);
      close(current);
      errno = err;
      return -1;
    }
    close(current);
    if (last || fd < 0) {
      errno = err;
      return fd;
    }
    current = fd;
    start = next_start;
  }
  return -1;
}

// openat, or with follow_links false, the same refusing a symbolic link
// anywhere on path (ELOOP): openat2 with RESOLVE_NO_SYMLINKS, or where the
// kernel has none, a walk with O_NOFOLLOW.
int OpenAt(int at, const char* path, int flags, bool follow_links) {
  if (follow_links) return openat(at, path, flags);
#ifdef SYS_openat2
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_NO_SYMLINKS;
  const int fd = static_cast<int>(syscall(SYS_openat2, at, path, &how, sizeof how));
  if (fd >= 0 || errno != ENOSYS) return fd;
#endif
  return OpenWithoutLinksByWalking(at, path, flags);
}

// Opens a directory to work in. One that may be searched but not read (mode
// 0711, say) opens as a path only: enough for every call made through it
// but the flush after the rename, which such a directory goes without.
int OpenDirectory(int at, const char* path, bool follow_links) {
  const int fd = OpenAt(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, follow_links);
#ifdef O_PATH
  if (fd < 0 && errno == EACCES) return OpenAt(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC, follow_links);
#endif
  return fd;
}

// Follows path through its symbolic links one step at a time, each step
// through an open directory, to the directory that holds what the last link
// names, and its name there. *dir is left open for the caller to close once
// the directory is found, even when the name is missing from it; *shown is
// the path followed. With follow_links false, a link anywhere fails (ELOOP).
int FollowThroughDirectories(const char* path, bool follow_links, int* dir, std::string* name, std::string* shown,
                             struct stat* found) {
  *dir = -1;
  std::string rest = path, shown_dir;
  int current = OpenDirectory(AT_FDCWD, ".", true);
  if (current < 0) return errno;
  for (int hops = 0;; ++hops) {
    std::string dir_part, base;
    SplitPath(rest, &dir_part, &base);
    if (!dir_part.empty()) {
      const int next = OpenDirectory(current, dir_part.c_str(), follow_links);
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
    if (hops >= 40 || !follow_links) return ELOOP;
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

// The attribute that marks a whole temporary file (see MarkWhole): never
// carried over from the target.
constexpr char kWholeMark[] = "user.tarnwick.whole";

// Gives an access control list (its system.posix_acl_access form: a 4-byte
// version, then entries of a 2-byte tag, 2-byte permissions and 4-byte id,
// little-endian) the permission bits of mode, as chmod would: the owner's
// entry, the mask (or without one the group's entry) and the others' entry.
void MaskAccessList(std::vector<char>* list, mode_t mode) {
  enum : unsigned { kOwner = 0x01, kGroup = 0x04, kMask = 0x10, kOthers = 0x20 };
  auto byte = [list](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>((*list)[at])); };
  bool has_mask = false;
  for (std::size_t at = 4; at + 8 <= list->size(); at += 8) has_mask = has_mask || (byte(at) | byte(at + 1) << 8) == kMask;
  for (std::size_t at = 4; at + 8 <= list->size(); at += 8) {
    const unsigned tag = byte(at) | byte(at + 1) << 8;
    int shift = -1;
    if (tag == kOwner) shift = 6;
    if (tag == (has_mask ? kMask : kGroup)) shift = 3;
    if (tag == kOthers) shift = 0;
    if (shift < 0) continue;
    (*list)[at + 2] = static_cast<char>((mode >> shift) & 7);
    (*list)[at + 3] = 0;
  }
}

// Copies every extended attribute of from that this process may read and
// set. The access control list must come along: without it the group
// permission bits, which hold its mask, would apply to the owning group. It
// comes already masked by mode, the file's final permission bits, so that
// at no moment does it give more than they will.
// Whether an error says that the file system has no such thing: no
// extended attributes, or no Unix permission bits (FAT, exFAT and the like,
// which give every file the permissions of the mount). Where it keeps
// nothing, nothing can be kept, and nothing is widened either.
bool KeepsNoSuchThing(int err) { return err == ENOTSUP || err == ENOSYS; }

// Sets the permission bits of a file this process created. A file system
// without them fails (FUSE: ENOSYS) or refuses the bits it cannot hold
// (vfat: EPERM, which a new file's owner never gets elsewhere): the file
// keeps the mount's permissions, as every file there has.
int SetOwnFileMode(int fd, mode_t mode) {
  if (fchmod(fd, mode) == 0) return 0;
  return KeepsNoSuchThing(errno) || errno == EPERM ? 0 : errno;
}

int CopyExtendedAttributes(int from, int to, mode_t mode) {
  std::vector<char> names;
  for (;;) {
    const ssize_t size = flistxattr(from, nullptr, 0);
    if (size < 0) return KeepsNoSuchThing(errno) ? 0 : errno;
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
      !KeepsNoSuchThing(errno)) {
    return errno;
  }
  std::vector<char> value;
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
    const char* name = names.data() + at;
    if (std::strcmp(name, kWholeMark) == 0) continue;
    int err = GetAttribute(from, name, &value);
    if (!err && IsAccessList(name)) MaskAccessList(&value, mode);
    if (!err && fsetxattr(to, name, value.data(), value.size(), 0) != 0) err = errno;
    if (!err || err == ENODATA) continue;
    // Attributes this process may not read or set (a security label, say)
    // stay behind; the access list may not.
    const bool not_allowed = err == EPERM || err == EACCES || KeepsNoSuchThing(err);
    if (IsAccessList(name) || !not_allowed) return err;
  }
  return 0;
}

}  // namespace

int posix::Reopen(int at, const char* path, int flags, bool follow_links) {
  char opened[32];
  std::snprintf(opened, sizeof opened, "/proc/self/fd/%d", at);
  int fd;
  do {
    fd = open(opened, flags);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0 || errno != ENOENT || HaveProcFds()) return fd;
  // By its name again where /proc is missing, as it was found; the name may
  // lead elsewhere by now.
  struct stat st, again;
  if (fstat(at, &st) != 0) return -1;
  do {
    fd = OpenAt(AT_FDCWD, path, flags, follow_links);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0 && (fstat(fd, &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino)) {
    close(fd);
    errno = EAGAIN;
    return -1;
  }
  return fd;
}

int OpenForReading(const char* path, FileHandle* out) { return OpenForReading(path, Links::kFollow, out); }

int OpenForReading(const char* path, Links links, FileHandle* out) {
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const bool follow = links == Links::kFollow;
#ifdef O_PATH
  const int at = OpenAt(AT_FDCWD, path, O_PATH | O_CLOEXEC, follow);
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
  // read).
  const int fd = posix::Reopen(at, path, kFlags, follow);
  const int err = errno;
  close(at);
#else
  const int fd = OpenAt(AT_FDCWD, path, kFlags, follow);
  const int err = errno;
#endif
  if (fd < 0) return err;
  *out = fd;
  return 0;
}

int QueryFile(FileHandle file, FileInfo* info) {
  struct stat st;
  if (fstat(Fd(file), &st) != 0) return errno;
  FillInfo(st, info);
  return 0;
}

bool SameRegularFile(FileHandle a, FileHandle b) {
  FileInfo x, y;
  return QueryFile(a, &x) == 0 && QueryFile(b, &y) == 0 && x.regular && y.regular && SameFile(x, y);
}

int LockFile(FileHandle file) {
  while (flock(Fd(file), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  // Databases (SQLite among them) lock byte ranges with fcntl instead, which
  // flock does not see: a lock of any kind held on any range by another
  // process means a program is at work on the file.
#ifdef F_OFD_GETLK
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  if (fcntl(Fd(file), F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK) return EWOULDBLOCK;
  // And while this run works, such a program is kept from starting to write:
  // its own lock fails. (A file opened for writing only cannot take a read
  // lock; nor can file systems without such locks. Both go ahead.)
  range = {};
  range.l_type = F_RDLCK;
  range.l_whence = SEEK_SET;
  if (fcntl(Fd(file), F_OFD_SETLK, &range) != 0 && (errno == EAGAIN || errno == EACCES)) return EWOULDBLOCK;
#endif
  return 0;
}

std::string UserName(std::uint32_t user) {
  passwd entry, *found = nullptr;
  char buffer[4096];
  if (getpwuid_r(static_cast<uid_t>(user), &entry, buffer, sizeof buffer, &found) == 0 && found) {
    return found->pw_name;
  }
  return "user " + std::to_string(user);
}

namespace {

// What of a directory on the path another user may change (see OthersOnPath);
// empty when only me.
std::string OthersOnDirectory(const struct stat& st, uid_t me) {
  if (st.st_uid != me) return "a directory or link that " + UserName(st.st_uid) + " owns";
  // In a directory with the sticky bit others may add names, but not rename
  // or replace those of its owner.
  if (st.st_mode & S_ISVTX) return std::string();
  if (st.st_mode & S_IWOTH) return "a directory that every user may write";
  if (st.st_mode & S_IWGRP) {
    const group* g = getgrgid(st.st_gid);
    return "a directory that group " + (g ? std::string(g->gr_name) : std::to_string(st.st_gid)) + " may write";
  }
  return std::string();
}

}  // namespace

std::string OthersOnPath(const char* path) {
  const uid_t me = geteuid();
  if (me != 0) return std::string();
  const std::string whole = path;
  // The directory each name is looked up in, following links as the run
  // does, and each name that is a link.
  std::string prefix = whole.rfind('/', 0) == 0 ? "/" : ".";
  struct stat st;
  if (stat(prefix.c_str(), &st) == 0) {
    if (std::string others = OthersOnDirectory(st, me); !others.empty()) return others;
  }
  for (std::size_t start = 0; start < whole.size();) {
    const std::size_t end = std::min(whole.find('/', start), whole.size());
    if (end > start) {
      prefix = whole.substr(0, end);
      if (lstat(prefix.c_str(), &st) != 0) break;
      if (S_ISLNK(st.st_mode) && st.st_uid != me) return "a directory or link that " + UserName(st.st_uid) + " owns";
      if (end < whole.size() && stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (std::string others = OthersOnDirectory(st, me); !others.empty()) return others;
      }
    }
    start = end + 1;
  }
  return std::string();
}

// Opening a file for writing takes no share mode on POSIX, and the rename
// that replaces the target ignores who has it open.
int ClaimTarget(FileHandle*) { return 0; }

int LocateOpenedFile(const char* path, FileHandle opened, const FileInfo& info, DirHandle* dir, std::string* name,
                     bool* moved) {
  return LocateOpenedFile(path, Links::kFollow, opened, info, dir, name, moved);
}

int LocateOpenedFile(const char* path, Links links, FileHandle, const FileInfo& info, DirHandle* dir,
                     std::string* name, bool* moved) {
  *moved = false;
  *dir = NoDir;
  int fd = -1;
  struct stat st;
  std::string shown;
  int err = FollowThroughDirectories(path, links == Links::kFollow, &fd, name, &shown, &st);
  if (!err) {
    FileInfo found;
    FillInfo(st, &found);
    if (!SameFile(found, info)) err = ESTALE;
  }
  if (err) {
    // The name that was opened leads elsewhere now, or nowhere.
    // (A link where the file opened without one was.)
    *moved = fd >= 0 && (err == ENOENT || err == ESTALE || err == ELOOP);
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
  const int err = FollowThroughDirectories(path, true, &fd, &name, &shown, &st);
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

// Whether this process may remove or replace a file that owner owns, in the
// directory described by d.
bool MayReplaceIn(const struct stat& d, uid_t owner) {
  if (!(d.st_mode & S_ISVTX)) return true;
  const uid_t me = geteuid();
  return owner == me || d.st_uid == me || ActsForAnyOwner();
}

}  // namespace

int CheckReplaceable(DirHandle dir, const FileInfo& target) {
  struct stat d;
  if (fstat(static_cast<int>(dir), &d) != 0) return 0;
  return MayReplaceIn(d, target.owner) ? 0 : EPERM;
}

std::string OtherUsersFile(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && st.st_uid != geteuid() ? UserName(st.st_uid) : std::string();
}

std::string OthersInSticky(const char* path) {
  std::string dir, base;
  SplitPath(path, &dir, &base);
  struct stat d, st;
  if (stat(dir.empty() ? "." : dir.c_str(), &d) != 0 || lstat(path, &st) != 0) return std::string();
  return MayReplaceIn(d, st.st_uid) ? std::string() : UserName(st.st_uid);
}

int CheckFileFlags(FileHandle file, DirHandle dir) {
#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
  for (const int fd : {Fd(file), static_cast<int>(dir)}) {
#ifdef STATX_ATTR_APPEND
    // statx tells on any descriptor, a directory open only as a path (one
    // that may be searched but not read) included.
    struct statx sx {};
    constexpr std::uint64_t kFlags = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    if (statx(fd, "", AT_EMPTY_PATH, 0, &sx) == 0 && (sx.stx_attributes_mask & kFlags) == kFlags) {
      if (sx.stx_attributes & kFlags) return EPERM;
      continue;
    }
#endif
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL))) return EPERM;
  }
#else
  (void)file, (void)dir;
#endif
  return 0;
}

namespace {

// The temporary file while it has no name yet (made with O_TMPFILE), until
// KeepTemporary links it into its directory; null otherwise. No interrupt
// handler needs it: a file without a name goes with the process.
Temporary* g_unnamed = nullptr;

// Whether a file made without a name in dir can be given one with linkat's
// AT_EMPTY_PATH, which the kernel grants only to a process that may search
// any directory (CAP_DAC_READ_SEARCH): tried once, on a file of its own given
// name (free: the caller looked) and then removed.
bool LinksEmptyPaths(int dir, const char* name) {
#ifdef O_TMPFILE
  static int answer = -1;
  if (answer < 0) {
    const int probe = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe < 0) return false;  // no file without a name here: nothing learned
    answer = linkat(probe, "", dir, name, AT_EMPTY_PATH) == 0;
    if (answer) unlinkat(dir, name, 0);
    close(probe);
  }
  return answer == 1;
#else
  (void)dir, (void)name;
  return false;
#endif
}

// A new file without a name in dir, or -1 with errno set (EOPNOTSUPP where
// the file system or the system cannot make one). It can only be given its
// name later through /proc or, without /proc, by a process allowed to link
// by descriptor: elsewhere none is made.
int CreateUnnamed(int dir, const char* name) {
#ifdef O_TMPFILE
  if (HaveProcFds() || LinksEmptyPaths(dir, name)) {
    const int fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    // Older kernels without O_TMPFILE take it for O_DIRECTORY: EISDIR.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  }
#else
  (void)dir, (void)name;
#endif
  errno = EOPNOTSUPP;
  return -1;
}

}  // namespace

int CreateTemporary(DirHandle dir, const std::string& name, FileHandle* out) {
  const int at = static_cast<int>(dir);
  // The name is looked at now, not after the work: one that is taken (left
  // by a run that was killed, say) or too long for the file system fails here.
  struct stat st;
  if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  auto* tracked = static_cast<Temporary*>(std::malloc(sizeof(Temporary) + name.size()));
  if (!tracked) return ENOMEM;
  tracked->dir = at;
  std::memcpy(tracked->name, name.c_str(), name.size() + 1);
  SignalBlock block;
  int fd = CreateUnnamed(at, name.c_str());
  const bool unnamed = fd >= 0;
  if (!unnamed && errno == EOPNOTSUPP) {
    fd = openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  }
  // 0600 whatever the umask: a umask that takes the owner's write permission
  // (0222, say) would keep the owner's extended attributes from being set.
  int err = fd < 0 ? errno : SetOwnFileMode(fd, 0600);
  if (!err && fstat(fd, &st) != 0) err = errno;
  if (err) {
    if (fd >= 0) {
      if (!unnamed) unlinkat(at, name.c_str(), 0);
      close(fd);
    }
    std::free(tracked);
    return err;
  }
  tracked->device = st.st_dev;
  tracked->inode = st.st_ino;
  if (unnamed) {
    std::free(g_unnamed);
    g_unnamed = tracked;
  } else {
    std::free(g_temporary.exchange(tracked));
  }
  *out = fd;
  return 0;
}

int KeepTemporary(FileHandle file) {
  Temporary* t = g_unnamed;
  if (!t) return 0;  // it has its name already
  char opened[32];
  std::snprintf(opened, sizeof opened, "/proc/self/fd/%d", Fd(file));
  SignalBlock block;
  if (linkat(AT_FDCWD, opened, t->dir, t->name, AT_SYMLINK_FOLLOW) != 0) {
    // Without /proc, by the descriptor itself (CreateUnnamed made sure it may).
    const int err = errno;
    if (err != ENOENT || HaveProcFds()) return err;
    if (linkat(Fd(file), "", t->dir, t->name, AT_EMPTY_PATH) != 0) return errno;
  }
  // From here on an interrupt removes it by its name.
  g_unnamed = nullptr;
  std::free(g_temporary.exchange(t));
  return 0;
}

int RemoveTemporary(FileHandle file) {
  std::free(g_unnamed);  // goes when it is closed
  g_unnamed = nullptr;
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

namespace {

// Reads up to n bytes with read_some(destination, count, done so far),
// retrying short reads and interrupted calls; *got < n only at end of file.
template <typename ReadSome>
int ReadLoop(void* buffer, std::size_t n, std::size_t* got, const ReadSome& read_some) {
  auto* p = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    const std::size_t want = n - done < SSIZE_MAX ? n - done : SSIZE_MAX;
    const ssize_t r = read_some(p + done, want, done);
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

}  // namespace

int ReadFull(FileHandle file, void* buffer, std::size_t n, std::size_t* got) {
  return ReadLoop(buffer, n, got, [&](char* to, std::size_t want, std::size_t) { return read(Fd(file), to, want); });
}

int ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t n, std::size_t* got) {
  return ReadLoop(buffer, n, got, [&](char* to, std::size_t want, std::size_t done) {
    return pread(Fd(file), to, want, static_cast<off_t>(offset + done));
  });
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
  // A group that could not be kept gets no access, and its members, who now
  // count as others, no more than the group had; a set-ID bit only stays
  // with the owner or group it was set for. With an access list, the group
  // bits are its mask.
  mode_t mode = static_cast<mode_t>(info.mode);
  if (*lost & LostOwner) mode &= ~static_cast<mode_t>(S_ISUID);
  if (*lost & LostGroup) {
    const mode_t group_as_other = (mode & S_IRWXG) >> 3;
    mode &= ~static_cast<mode_t>(S_ISGID | S_IRWXG | (S_IRWXO & ~group_as_other));
  }
  if (int err = CopyExtendedAttributes(Fd(from), fd, mode)) return err;
  return SetOwnFileMode(fd, mode);
}

void MarkWhole(FileHandle file, const std::string& what) {
  (void)fsetxattr(Fd(file), kWholeMark, what.data(), what.size(), 0);
}

void ClearMark(FileHandle file) { (void)fremovexattr(Fd(file), kWholeMark); }

std::string TemporaryMark(const char* path) {
  char value[4096];
  const ssize_t n = lgetxattr(path, kWholeMark, value, sizeof value);
  return n > 0 ? std::string(value, static_cast<std::size_t>(n)) : std::string();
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

namespace {

enum class Exchange { kDone, kReplacedMeanwhile, kNotHere };

// The temporary file t and target exchange names at once; then the old
// file, under the temporary name now, is removed, when it is the file read.
// When another program put another file under target's name since the last
// look, the names are exchanged back (its file stays, this run's goes as any
// temporary file does). kNotHere where the file system or the kernel cannot
// exchange names: the caller renames.
Exchange ExchangeWithTarget(const Temporary& t, int dir, const char* target, const FileInfo& read) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  if (renameat2(t.dir, t.name, dir, target, RENAME_EXCHANGE) != 0) {
    // Gone since the last look: moved or replaced by another program.
    if (errno == ENOENT) return Exchange::kReplacedMeanwhile;
    return Exchange::kNotHere;
  }
  struct stat st;
  if (fstatat(t.dir, t.name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != read.device || st.st_ino != read.inode) {
    // (Should the names not go back, the other file stays under the
    // temporary name, whole, for its owner to find; the target is this
    // run's.)
    return renameat2(t.dir, t.name, dir, target, RENAME_EXCHANGE) == 0 ? Exchange::kReplacedMeanwhile
                                                                        : Exchange::kDone;
  }
  unlinkat(t.dir, t.name, 0);
  return Exchange::kDone;
#else
  (void)t, (void)dir, (void)target, (void)read;
  return Exchange::kNotHere;
#endif
}

}  // namespace

int ReplaceWithTemporary(DirHandle dir, const std::string& target, const FileInfo& read) {
  Temporary* old;
  {
    SignalBlock block;
    Temporary* t = g_temporary.load();
    if (!t) return ENOENT;
    switch (ExchangeWithTarget(*t, static_cast<int>(dir), target.c_str(), read)) {
      case Exchange::kDone:
        old = g_temporary.exchange(nullptr);
        std::free(old);
        fsync(static_cast<int>(dir));
        return 0;
      case Exchange::kReplacedMeanwhile:
        return ESTALE;
      case Exchange::kNotHere:
        break;
    }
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

}  // namespace tarnwick::platform
