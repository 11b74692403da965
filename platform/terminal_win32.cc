// Windows consoles: whether a stream is one, and console input for password
// prompts: read as wide characters, with echo off, and the console's mode put
// back however the prompt ends.
#include <string>
#include <vector>

#include "win32.h"

namespace tarnwick::platform {

using win32::LastError;

bool StderrIsTerminal(std::size_t* columns) {
  *columns = 0;
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (err == INVALID_HANDLE_VALUE || err == nullptr || !GetConsoleMode(err, &mode)) return false;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(err, &info)) {
    *columns = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
  }
  return true;
}

bool StdoutIsTerminal() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  return out != INVALID_HANDLE_VALUE && out != nullptr && GetConsoleMode(out, &mode);
}

namespace {

// The console input whose echo a prompt turned off, and its mode before that,
// for the handler that puts it back when Ctrl-C or Ctrl-Break ends the process.
HANDLE g_prompt_console = INVALID_HANDLE_VALUE;
DWORD g_prompt_saved_mode = 0;

BOOL WINAPI OnPromptControl(DWORD) {
  SetConsoleMode(g_prompt_console, g_prompt_saved_mode);
  return FALSE;  // then the process ends as it would have
}

// Reads up to a line feed, without it or the carriage return before it, as
// characters: read as bytes, the console would give them in its OEM code
// page, which is not the ANSI one a password given with -p is keyed in.
// *complete stays false when the input ends first (Ctrl-Z at the start of a
// line, as the console's byte reads have it).
int ReadConsoleLine(HANDLE in, std::string* line, bool* complete) {
  std::wstring wide;
  *complete = false;
  for (;;) {
    wchar_t ch = 0;
    DWORD got = 0;
    if (!ReadConsoleW(in, &ch, 1, &got, nullptr)) return LastError();
    if (got == 0 || (ch == L'\x1a' && wide.empty())) return 0;
    if (ch == L'\n') break;
    wide.push_back(ch);
  }
  if (!wide.empty() && wide.back() == L'\r') wide.pop_back();
  *line = NarrowText(wide);
  SecureZeroMemory(wide.data(), wide.size() * sizeof(wchar_t));
  *complete = true;
  return 0;
}

}  // namespace

int ReadFromTerminal(const std::vector<std::string>& prompts, std::vector<std::string>* answers) {
  answers->clear();
  constexpr DWORD kShareConsole = FILE_SHARE_READ | FILE_SHARE_WRITE;
  const HANDLE in =
      CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, kShareConsole, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return LastError();
  const HANDLE out =
      CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, kShareConsole, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD saved = 0;
  if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &saved)) {
    const int err = LastError();
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    CloseHandle(in);
    return err;
  }
  g_prompt_console = in;
  g_prompt_saved_mode = saved;
  SetConsoleCtrlHandler(OnPromptControl, TRUE);
  const DWORD quiet = (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT);
  int err = SetConsoleMode(in, quiet) ? 0 : LastError();
  for (const std::string& prompt : prompts) {
    if (err) break;
    // As characters: the prompt names the file, in any script.
    if ((err = win32::WriteConsoleText(out, prompt))) break;
    std::string line;
    bool complete = false;
    err = ReadConsoleLine(in, &line, &complete);
    (void)win32::WriteConsoleText(out, "\n");  // the Enter typed was not echoed
    if (err || !complete) break;
    answers->push_back(std::move(line));
  }
  SetConsoleMode(in, saved);
  SetConsoleCtrlHandler(OnPromptControl, FALSE);
  g_prompt_console = INVALID_HANDLE_VALUE;
  CloseHandle(out);
  CloseHandle(in);
  return err;
}

}  // namespace tarnwick::platform
