// The thin operating-system layer: the password's random seed, file access, a durable
// replace-by-rename, and removal of a half-written temporary file when the
// process is interrupted. The build picks one implementation file per system.
//
// Functions that return int return 0 on success or the system's error code
// (an errno value on POSIX, a GetLastError value on Windows); ErrorText turns
// a code into words.
//
// Paths and text are byte strings. On POSIX they go to the system as they
// are. On Windows they are WTF-8 (UTF-8 that may also hold an unpaired
// surrogate, which Windows file names allow), handed to the system's ...W
// functions as UTF-16, so every name Windows allows can be given; a string
// that is not WTF-8 is taken as bytes in the ANSI code page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform {

// UTF-16 code units (a command-line argument, a name from the system, a
// password file in UTF-16) as WTF-8.
std::string NarrowText(std::wstring_view wide);
#ifdef _WIN32
// WTF-8 as UTF-16; text that is not WTF-8 as bytes in the ANSI code page.
std::wstring WideText(std::string_view text);
#endif

// The bytes a program that reads its command line in the system's legacy
// encoding sees for the argument text: on Windows, text in the ANSI code page
// (with the best-fit mapping the system's own conversion uses); elsewhere
// text itself.
std::string LegacyBytes(std::string_view text);

// Whether the legacy encoding holds every character of text. Where it does
// not (on Windows: a character the ANSI code page lacks), LegacyBytes gives a
// look-alike (best fit) or '?' in its place; *keyed then gets those bytes read
// back as text, and *code_page the code page's number. Always true elsewhere.
bool LegacyHoldsAll(std::string_view text, std::string* keyed, unsigned* code_page);

// Writes text to stream (stdout or stderr) and flushes it. On a Windows
// console with WriteConsoleW, so that every character shows; on Windows
// otherwise in the ANSI code page; elsewhere as it is. Returns 0, or the
// error that kept the text from arriving whole.
int WriteText(std::FILE* stream, std::string_view text);

using FileHandle = std::intptr_t;
inline constexpr FileHandle NoFile = -1;

// An open directory (POSIX: a descriptor; Windows: its path), through which
// the temporary file is created, checked and renamed.
using DirHandle = std::intptr_t;
inline constexpr DirHandle NoDir = -1;

struct FileInfo {
  std::uint64_t size = 0;
  bool regular = false;    // a plain file (not a directory, FIFO, device, socket)
  bool directory = false;
  bool read_only = false;  // no write permission for anyone (Windows: the read-only attribute)
  std::uint64_t links = 1; // hard links to the file
  std::uint32_t mode = 0;  // permission bits
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  // Which file it is: device and inode (Windows: volume serial number and
  // file index). Two infos with equal ids describe the same file.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // Last change of the content and of the file's status, in nanoseconds.
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
};

inline bool SameFile(const FileInfo& a, const FileInfo& b) { return a.device == b.device && a.inode == b.inode; }

// Whether nothing has written to the file between the two looks at it.
inline bool Unchanged(const FileInfo& a, const FileInfo& b) {
  return SameFile(a, b) && a.size == b.size && a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns;
}

// Opens an existing file for reading by the name the caller gave, following
// symbolic links as the system does (with its protections). Never blocks,
// even on a FIFO. Where the system can look at a file without opening it
// (Linux), anything but a regular file is only looked at: opening a FIFO
// would let a writer waiting on it go on, and opening a device can act on it
// (a watchdog arms, a tape rewinds). The handle then serves QueryFile alone.
int OpenForReading(const char* path, FileHandle* out);

// Whether symbolic links on a path are followed, as the system does, or
// refused: a path with one anywhere on it (a directory's name included) then
// fails with a code for which IsLinkOnPath holds. Refusing them keeps a user
// who may change a directory on the path from leading the run to another
// file.
enum class Links { kFollow, kRefuse };
bool IsLinkOnPath(int code);

// When this process runs as root: what on path another user may change, and
// so lead the path to another file: "a directory or link that USER owns" (a
// directory it passes through, or a symbolic link on it), "a directory that
// group GROUP may write" or "a directory that every user may write" (one
// without the sticky bit, in which others may rename and replace names).
// Empty when there is none, when not root, and on Windows.
std::string OthersOnPath(const char* path);

// The name of the user with this number ("user 1001" when it has none).
std::string UserName(std::uint32_t user);

// OpenForReading, OpenStream and LocateOpenedFile with links followed or not.
int OpenForReading(const char* path, Links links, FileHandle* out);

// Opens any readable file to be read through to its end: a regular file, a
// pipe, a FIFO (waiting for a writer, as reading one does), a device such as
// /dev/stdin. Reads from it block until data or the end comes.
int OpenStream(const char* path, FileHandle* out);
int OpenStream(const char* path, Links links, FileHandle* out);

// The process's standard output, for raw bytes (no text-mode translation).
FileHandle StandardOutput();

int QueryFile(FileHandle file, FileInfo* info);

// Whether a and b are both open on one regular file. Under Wine a handle made
// from a Unix shell's redirection does not tell its volume: its file index
// alone decides then.
bool SameRegularFile(FileHandle a, FileHandle b);

// Takes an exclusive advisory lock on the open file, held until it is
// closed; fails at once with a code for which IsBusy holds when another
// process holds it.
int LockFile(FileHandle file);
bool IsBusy(int code);

// Keeps other programs from writing to the opened target while this run
// works on it, and checks that it holds what the replace will need. On
// Windows: opens the file again with the access the replace needs (delete),
// sharing reading and deletion but not writing, and puts that handle in
// *file; fails with a code for which IsInUse holds when another program has
// the file open for writing, or without sharing it. Nothing to do elsewhere.
int ClaimTarget(FileHandle* file);

// Whether an open or a replace failed because another program has the file
// open in a way that excludes it (Windows: a sharing violation).
bool IsInUse(int code);

// Finds the directory that holds the file opened from path and the file's
// name in it, following symbolic links one step at a time, and opens that
// directory. When the name found there is not the opened file (info), or no
// longer exists, sets *moved and returns an error code.
int LocateOpenedFile(const char* path, FileHandle opened, const FileInfo& info, DirHandle* dir,
                     std::string* name, bool* moved);
int LocateOpenedFile(const char* path, Links links, FileHandle opened, const FileInfo& info, DirHandle* dir,
                     std::string* name, bool* moved);

// The path of the file that path names, with symbolic links followed as
// LocateOpenedFile follows them; path itself when it cannot be followed.
std::string FollowLinks(const char* path);

void CloseDirectory(DirHandle dir);

// What name in dir is, without following a link.
int QueryName(DirHandle dir, const std::string& name, FileInfo* info);

// Whether this process may write to name in dir (0 when it may).
int CheckWritable(DirHandle dir, const std::string& name);

// Whether this process may rename a file over target, a file in dir: 0, or
// EPERM when dir has the sticky bit (as /tmp has) and target is another
// user's, which only its owner, the directory's owner or a process allowed to
// act for any owner may replace. Always 0 on Windows.
int CheckReplaceable(DirHandle dir, const FileInfo& target);

// 0, or EPERM when the file or its directory is append-only or immutable
// (Linux: chattr +a or +i), which keeps the replace from taking place.
// Always 0 on Windows.
int CheckFileFlags(FileHandle file, DirHandle dir);

// Creates the temporary file for name in dir, for writing, readable by the
// owner only (on Windows: an access list of its own that lets in this
// process's user alone). Where the system can, a process killed outright
// leaves nothing behind: on Linux (O_TMPFILE) the file has no name until
// KeepTemporary gives it one; on Windows it is marked for deletion when
// closed until KeepTemporary. Elsewhere it is created under name, never
// through a link.
// Fails with the "already exists" code when name is taken (see
// IsAlreadyExists): an existing file is never truncated; and with the
// system's code when name is too long for the file system. While the file is
// tracked, an interrupt (see InstallInterruptCleanup) removes it before the
// process ends.
int CreateTemporary(DirHandle dir, const std::string& name, FileHandle* out);

// Makes the finished temporary file outlive the process, just before it
// replaces the target: gives a file made without a name its name (Linux:
// linkat through /proc/self/fd), or clears its mark for deletion (Windows).
// Fails with the "already exists" code when another file took the name
// meanwhile.
int KeepTemporary(FileHandle file);

// Removes the tracked temporary file, if its name still refers to the file
// that was created, and stops tracking it. When the name leads elsewhere and
// file (the temporary file, still open) is given, empties the file and makes
// it private through it, so that whoever took it away keeps nothing of it.
int RemoveTemporary(FileHandle file);

// Reads up to n bytes, retrying short reads; *got < n only at end of file.
int ReadFull(FileHandle file, void* buffer, std::size_t n, std::size_t* got);

// Reads up to n bytes at offset of a file that can seek, leaving the
// position that ReadFull reads from where it was; *got < n only at end of
// file.
int ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t n, std::size_t* got);

// Writes all n bytes, retrying short writes.
int WriteFull(FileHandle file, const void* buffer, std::size_t n);

// What CopyAttributes could not carry over.
enum : unsigned { LostOwner = 1, LostGroup = 2 };

// Whether FileInfo's owner and group are the system's numbers for them (on
// Windows they are security identifiers, which FileInfo does not hold).
#ifdef _WIN32
inline constexpr bool kNumberedOwners = false;
#else
inline constexpr bool kNumberedOwners = true;
#endif

// Gives file (a new file this process created) the attributes of the open
// file from: extended attributes (access control lists included), owner and
// group where this process may set them, and the permission bits. When the
// group cannot be kept, the group's permission bits are cleared, and others
// get no more than the group had, so that no one may read the file who could
// not before. An access list that file inherited from its directory goes.
// At no moment does file give more access than its final attributes do (an
// access list is set already masked by the final permission bits), so this
// may be called before any data is written; a write clears set-ID bits and
// file capabilities, so it is called again after the last one.
// On Windows: the named data streams, the access list (its inherited entries
// made again from the directory), owner and group where this process may set
// them, the attributes (hidden, system and the like; the archive bit is set)
// and the creation time; under Wine, which reports a stand-in access list for
// every file, the owner-only list stays. *lost says what was not kept.
// Fails when the permission bits, the access control list, a stream or the
// attributes cannot be set.
int CopyAttributes(FileHandle from, FileHandle file, const FileInfo& info, unsigned* lost);

// Marks a whole temporary file with what it holds (an extended attribute,
// "encrypted data.txt", say), so that a run that finds it left behind (by a
// kill between its naming and the rename) can tell the user what it is;
// TemporaryMark reads it back by path (empty: none, or no such attribute
// here). ClearMark takes it off the file once it has replaced the target.
// Where files hold no extended attributes, nothing is marked.
void MarkWhole(FileHandle file, const std::string& what);
void ClearMark(FileHandle file);
std::string TemporaryMark(const char* path);

// Flushes the file's data and attributes to the disk.
int FlushToDisk(FileHandle file);

int CloseFile(FileHandle file);

// Called with the target and the temporary file still open, just before the
// one replaces the other: where the system cannot rename an open file or
// over one (Windows), closes file; elsewhere keeps it (and its lock) open.
void ReleaseBeforeReplace(FileHandle* file);

// Renames the tracked temporary file over target in dir, atomically, and
// makes that durable by flushing the directory. Stops tracking the temporary
// file once it has left its name. Where the system can exchange two names
// at once (Linux: renameat2 with RENAME_EXCHANGE), it does so and checks that
// what came out under the temporary name is the file `read`: if another
// program put another file under target's name since the last look, the
// names are exchanged back and it fails with a code for which IsReplaced
// holds; otherwise the old file, under the temporary name now, is removed.
int ReplaceWithTemporary(DirHandle dir, const std::string& target, const FileInfo& read);
bool IsReplaced(int code);

// From here on the interrupt signals wait (they are blocked on the calling
// thread), and so does a crash signal that another process sends with kill:
// once the temporary file is renamed over the target, the process must not
// end by an interrupt, which would say that the file was left alone. ReleaseInterrupts undoes it after a failure; after success, when
// InstallInterruptCleanup was called (a program, not a library caller), the
// signals stay blocked until the process ends.
void HoldInterrupts();
void ReleaseInterrupts(bool committed);

// Asks the system to start writing bytes [offset, offset + n) of file to the
// disk now, without waiting, so that a later FlushToDisk has little left to
// do. Only a hint: does nothing where the system has no such call.
void StartWriteback(FileHandle file, std::uint64_t offset, std::size_t n);

// Tells the system that bytes [offset, offset + n) of file, already read, are
// not needed again, so their cached pages may go. Only a hint.
void DropCached(FileHandle file, std::uint64_t offset, std::size_t n);

// Runs start with the interrupt signals blocked on the calling thread, so
// that threads it starts never run the interrupt handler; the handler then
// only ever runs on threads that track and forget the temporary file.
// Where interrupts are not signals, just runs start.
void WithInterruptsBlocked(const std::function<void()>& start);

bool IsAlreadyExists(int code);

// The longest file name the file systems take, in words.
#ifdef _WIN32
inline constexpr char kNameLimit[] = "255 characters";
#else
inline constexpr char kNameLimit[] = "255 bytes";
#endif
// Whether a path names nothing (no such file, or a directory on it missing).
bool IsNotFound(int code);
bool IsNameTooLong(int code);

// The name of the user who owns the file at path (not following a last
// link) when this process may not remove it for that reason: another user's
// file in a directory with the sticky bit, this process acting for no owner.
// Empty otherwise, and on Windows.
std::string OthersInSticky(const char* path);

// The name of the user who owns the file at path (not following a last
// link) when that is not the user this process runs as; empty otherwise, and
// on Windows.
std::string OtherUsersFile(const char* path);
std::string ErrorText(int code);

// Whether standard error is a terminal (on Windows: a console), for output
// redrawn in place. When it is, *columns gets its width, 0 when unknown.
bool StderrIsTerminal(std::size_t* columns);

// Whether standard output is a terminal (on Windows: a console).
bool StdoutIsTerminal();

// Installs handlers for the interrupt signals (Ctrl-C, quit, termination,
// hang-up, broken pipe, timers, user signals, the CPU time limit), and for a
// crash (a bad memory access, an abort, a stack overflow on the main thread),
// that remove a tracked temporary file and then end the process by the same
// signal, so its parent sees the usual status. A write past the file size
// limit then fails with an error instead of a signal. On Windows: for the
// console control events (Ctrl-C, Ctrl-Break, closing the console), after
// which the process ends as it would have.
void InstallInterruptCleanup();

// Password input and secrecy.

// Whether path names the regular file that standard input (stream 0), output
// (1) or error (2) is open on. A second open of standard input's file would
// read it again from its start; lines written to the others would land in the
// file that is being transformed.
bool IsStandardStreamFile(int stream, const char* path);

// Fills buffer with n bytes from the system's random source (getrandom on
// Linux, /dev/urandom elsewhere, BCryptGenRandom on Windows), as a made-up
// password needs them.
int RandomBytes(void* buffer, std::size_t n);

// Whether standard input (stream 0), output (1) or error (2) is closed or
// open on the null device (/dev/null, NUL), so that what is written to it
// reaches no one.
bool GoesNowhere(int stream);

// Puts a stand-in on each of standard input, output and error that the
// program was started without, one on which every read and write fails as on
// a closed one. Otherwise the next file opened would take that number, and a
// message meant for standard error would be written into it. Nothing to do on
// Windows, whose files never take those numbers.
void OccupyClosedStandardStreams();

// Keeps secrets in this process's memory out of core dumps: the process
// writes none, whatever signal ends it. Does nothing where the system writes
// none by default.
void DisableCoreDumps();

// Overwrites an argument's bytes where the system shows the process's
// arguments to other users (its argument memory on POSIX), so that the value
// is no longer shown there.
void HideArgument(char* argument);

// A handle of its own on standard input, to read and close.
int DuplicateStandardInput(FileHandle* out);

// Reads one line typed on the controlling terminal (the console on Windows)
// for each prompt, with echo off; the terminal's mode is put back before this
// returns, and also when an interrupt (Ctrl-C, termination, hang-up) ends the
// process meanwhile. answers ends early when the terminal reports the end of
// input. Fails when there is no terminal.
int ReadFromTerminal(const std::vector<std::string>& prompts, std::vector<std::string>* answers);

// Sets the bytes that an interrupt writes to standard error before the process
// ends, such as the sequence that wipes a line redrawn in place; empty for
// none. They are written as they are, from the interrupt handler.
void SetInterruptErase(const std::string& bytes);

}  // namespace tarnwick::platform
