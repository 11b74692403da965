// Test helpers that only POSIX systems have: the program run in the
// background, watched and stopped from outside.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Whether this is a build with AddressSanitizer, whose runtime reserves far
// more address space than a limit leaves, and needs /proc.
#if defined(__SANITIZE_ADDRESS__)
#define TARNWICK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWICK_TEST_ASAN 1
#endif
#endif
#ifndef TARNWICK_TEST_ASAN
#define TARNWICK_TEST_ASAN 0
#endif

namespace tarnwick::test {

// Runs the program in the background in dir with its output thrown away and
// the interrupt signals at their defaults, as from an interactive shell.
// before_exec runs in the child first.
pid_t Spawn(const std::vector<std::string>& args, const std::string& dir, void (*before_exec)() = nullptr);

// The size of the file at path, -1 when there is none.
off_t SizeOf(const std::string& path);

// How much the program pid has written to its temporary file in dir (an
// absolute path), found among its open files, whether it has a name there
// yet ("NAME.enctmp") or none ("#INODE (deleted)", made with O_TMPFILE); -1
// when it has none open. *named tells which.
off_t TemporaryWritten(pid_t pid, const std::string& dir, bool* named = nullptr);

// Waits until the program has written at least `bytes` of its temporary
// file in dir; false if it ended first.
bool WaitForTemporary(pid_t pid, const std::string& dir, off_t bytes);

// Runs in a child about to become the program: the file system answers as
// fault_preload.cc's fault says.
void PreloadFault(const char* fault);

// Whether the shell finds a command of that name (a tool a test needs).
bool HaveCommand(const std::string& name);

// Runs in a child: gives up root for the unprivileged user "nobody".
void BecomeNobody();
inline constexpr unsigned kNobody = 65534;
inline constexpr unsigned kNogroup = 65534;

}  // namespace tarnwick::test
