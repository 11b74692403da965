// Windows interrupts: the console control handler that removes the run's
// temporary file before the process ends, and holding it back across the
// commit.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "win32.h"

namespace tarnwick::platform {

namespace win32 {

SRWLOCK g_lock = SRWLOCK_INIT;
wchar_t* g_temporary = nullptr;

}  // namespace win32

using win32::Guard;
using win32::g_lock;
using win32::g_temporary;

namespace {

char* g_erase = nullptr;  // what the handler writes to standard error, or null
// From the last checks before the replace on, an interrupt is held back: the
// run ends on its own, with a status that says whether the file was replaced.
bool g_holding = false;
// Whether InstallInterruptCleanup ran: the process is the program.
bool g_cleanup_installed = false;

BOOL WINAPI OnConsoleControl(DWORD) {
  AcquireSRWLockExclusive(&g_lock);
  if (g_holding) {
    // Handled: the run is at its end and finishes by itself.
    ReleaseSRWLockExclusive(&g_lock);
    return TRUE;
  }
  // The lock is never released: the main thread must not go on to rename a
  // file that is gone.
  if (g_temporary) DeleteFileW(g_temporary);
  if (g_erase) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), g_erase, static_cast<DWORD>(std::strlen(g_erase)), &written,
              nullptr);
  }
  // Ends the process as the system's default handler does. Handing the event
  // on instead would leave the main thread waiting on the lock for ever
  // wherever the default handler lets the process go on (Wine, when Ctrl-C is
  // ignored for the console).
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

void HoldInterrupts() {
  Guard guard;
  g_holding = true;
}

void ReleaseInterrupts(bool committed) {
  if (committed && g_cleanup_installed) return;
  Guard guard;
  g_holding = false;
}

// Console control events arrive on a thread of their own, not as signals on
// the worker threads, so there is nothing to block.
void WithInterruptsBlocked(const std::function<void()>& start) { start(); }

void InstallInterruptCleanup() {
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  g_cleanup_installed = true;
}

void SetInterruptErase(const std::string& bytes) {
  char* copy = bytes.empty() ? nullptr : _strdup(bytes.c_str());  // none when out of memory
  char* old;
  {
    Guard guard;
    old = g_erase;
    g_erase = copy;
  }
  std::free(old);
}

}  // namespace tarnwick::platform
