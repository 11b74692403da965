// The thin operating-system layer: a tick counter, file access, a durable
// replace-by-rename, and removal of a half-written temporary file when the
// process is interrupted. The build picks one implementation file per system.
//
// Functions that return int return 0 on success or the system's error code
// (an errno value on POSIX, a GetLastError value on Windows); ErrorText turns
// a code into words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tarnwick::platform {

// Milliseconds since the system started, as a 32-bit count that wraps.
std::uint32_t TickCount();

using FileHandle = std::intptr_t;
inline constexpr FileHandle NoFile = -1;

struct FileInfo {
  std::uint64_t size = 0;
  bool regular = false;    // a plain file (not a directory, FIFO, device, socket)
  bool directory = false;
  std::uint64_t links = 1; // hard links to the file
  std::uint32_t mode = 0;  // permission bits
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};

// The path of the file that path names, with symbolic links followed, so that
// a file written beside it lands beside the real file. A path that is not a
// link (or cannot be resolved) comes back unchanged.
std::string ResolvePath(const char* path);

// Opens an existing file for reading. Never blocks, even on a FIFO.
int OpenForReading(const char* path, FileHandle* out);

// Opens any readable file to be read through to its end: a regular file, a
// pipe, a FIFO (waiting for a writer, as reading one does), a device such as
// /dev/stdin. Reads from it block until data or the end comes.
int OpenStream(const char* path, FileHandle* out);

// The process's standard output, for raw bytes (no text-mode translation).
FileHandle StandardOutput();

// Creates a new file for writing, readable by the owner only (on Windows: with
// its directory's default security). Fails with the
// "already exists" code when the name is taken (see IsAlreadyExists): an
// existing file is never truncated. While the file is tracked, an interrupt
// (see InstallInterruptCleanup) removes it before the process ends.
int CreateTemporary(const char* path, FileHandle* out);

// Stops tracking the temporary file (it was renamed away or must be kept).
void ForgetTemporary();

// Removes the temporary file and stops tracking it.
int RemoveTemporary(const char* path);

int QueryFile(FileHandle file, FileInfo* info);

// Reads up to n bytes, retrying short reads; *got < n only at end of file.
int ReadFull(FileHandle file, void* buffer, std::size_t n, std::size_t* got);

// Writes all n bytes, retrying short writes.
int WriteFull(FileHandle file, const void* buffer, std::size_t n);

// Gives the file the permission bits of info, and its owner and group where
// this process may set them. Fails only if the permission bits cannot be set.
int CopyAttributes(FileHandle file, const FileInfo& info);

// Flushes the file's data and attributes to the disk.
int FlushToDisk(FileHandle file);

int CloseFile(FileHandle file);

// Replaces target by from: an atomic rename, made durable by flushing the
// directory afterwards. Where the two cannot be renamed into each other
// (different file systems) it copies from's content over target, flushes it,
// and removes from; should that copy fail, *target_changed is set, and from
// is kept (no longer tracked) as the only whole copy. Stops tracking the
// temporary file once from has left its name.
int ReplaceFile(const char* from, const char* target, bool* target_changed);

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
std::string ErrorText(int code);

// Whether standard error is a terminal (on Windows: a console), for output
// redrawn in place. When it is, *columns gets its width, 0 when unknown.
bool StderrIsTerminal(std::size_t* columns);

// Whether standard output is a terminal (on Windows: a console).
bool StdoutIsTerminal();

// A write to a pipe whose reader has gone then fails with an error code
// instead of ending the process (POSIX: SIGPIPE is ignored). Nothing to do on
// Windows, where that write fails anyway.
void IgnoreBrokenPipe();

// Installs handlers for the interrupt signals (Ctrl-C, termination, hang-up,
// broken pipe) that remove a tracked temporary file and then end the process
// by the same signal, so its parent sees the usual status. On Windows: for the
// console control events (Ctrl-C, Ctrl-Break, closing the console), after
// which the process ends as it would have.
void InstallInterruptCleanup();

}  // namespace tarnwick::platform
