// The Windows test helpers beyond test_util.h: a running tarnwick.exe that a
// test can send console control events to before it waits for it.
#pragma once

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace tarnwick::test {

// Whether this program runs under Wine rather than Windows.
bool UnderWine();

// Waits up to 30 seconds for a file at path to appear; whether it did.
bool WaitForFile(const std::string& path);

class ToolProcess {
 public:
  // Starts the built tarnwick.exe with args in dir; creation_flags go to
  // CreateProcessW (CREATE_NEW_PROCESS_GROUP to receive Ctrl-Break alone);
  // inheritable output and error handles, when given, take the place of the
  // standard output and error pipes.
  ToolProcess(const std::vector<std::string>& args, const std::string& dir, DWORD creation_flags = 0,
              HANDLE output = nullptr, HANDLE error = nullptr);
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  DWORD id() const { return info_.dwProcessId; }
  // Waits for the program to end and collects its output and exit code.
  RunResult Wait();

 private:
  PROCESS_INFORMATION info_{};
  std::string out_, err_;
  std::thread out_reader_, err_reader_;
  bool waited_ = false;
};

}  // namespace tarnwick::test
