// The Windows parts of the test helpers: CreateProcessW with pipes, and a
// scratch directory under GetTempPathW. Paths and arguments are UTF-8 (WTF-8),
// as the platform layer takes them.
#include "test_util_win32.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>

#include "platform.h"

namespace tarnwick::test {

const int kNoSuchFile = ERROR_FILE_NOT_FOUND;
const int kAlreadyExists = ERROR_FILE_EXISTS;
bool UnderWine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

bool WaitForFile(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!Exists(path) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return Exists(path);
}

// A temporary name past 255 characters: the program says so itself before
// the system is asked (Windows would find it invalid, Wine no such file).
const int kNameTooLong = ERROR_FILENAME_EXCED_RANGE;
const char kConsoleNewline[] = "\r\n";

std::filesystem::path FilePath(const std::string& path) {
  std::wstring wide = platform::WideText(path);
  for (wchar_t& ch : wide) {
    if (ch == L'/') ch = L'\\';
  }
  // Past the plain limit only the "\\?\" form of a full path reaches a file.
  if (wide.size() >= MAX_PATH - 12 && wide.size() > 2 && wide[1] == L':') wide = L"\\\\?\\" + wide;
  return std::filesystem::path(wide);
}

std::intptr_t CreateOutput(const std::string& path) {
  const HANDLE h = CreateFileW(FilePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + path);
  return reinterpret_cast<std::intptr_t>(h);
}

bool Exists(const std::string& path) {
  return GetFileAttributesW(FilePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void MakeDirectory(const std::string& path) {
  if (!CreateDirectoryW(FilePath(path).c_str(), nullptr)) throw std::runtime_error("cannot create " + path);
}

namespace {

// One argument quoted so that the C runtime's command-line parser gives it
// back unchanged: backslashes count only before a quote.
std::string Quote(const std::string& arg) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char ch : arg) {
    if (ch == '\\') {
      ++backslashes;
      continue;
    }
    out.append(ch == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    out += ch;
    backslashes = 0;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

// Calls found(name, attributes) for each entry of dir but "." and "..".
void ForEachEntry(const std::string& dir, const std::function<void(const std::string&, DWORD)>& found) {
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW((FilePath(dir) / L"*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = platform::NarrowText(entry.cFileName);
    if (name != "." && name != "..") found(name, entry.dwFileAttributes);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
}

void RemoveTree(const std::string& dir) {
  ForEachEntry(dir, [&dir](const std::string& name, DWORD attributes) {
    const std::string path = dir + "\\" + name;
    SetFileAttributesW(FilePath(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      RemoveTree(path);
    } else {
      DeleteFileW(FilePath(path).c_str());
    }
  });
  RemoveDirectoryW(FilePath(dir).c_str());
}

// Reads a pipe to its end on a thread of its own.
std::thread Drain(HANDLE pipe, std::string* sink) {
  return std::thread([pipe, sink] {
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) sink->append(buf, n);
    CloseHandle(pipe);
  });
}

}  // namespace

ScratchDir::ScratchDir() {
  wchar_t base[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = platform::NarrowText(base) + "tarnwick-test-" +
                                  std::to_string(GetCurrentProcessId()) + "-" + std::to_string(serial++);
    if (CreateDirectoryW(FilePath(candidate).c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot create a scratch directory");
}

ScratchDir::~ScratchDir() { RemoveTree(path_); }

std::vector<std::string> ScratchDir::List() const {
  std::vector<std::string> names;
  ForEachEntry(path_, [&names](const std::string& name, DWORD) { names.push_back(name); });
  std::sort(names.begin(), names.end());
  return names;
}

std::string ScratchDir::LongestName() const {
  // Paths may be long; one name has at most 255 UTF-16 units.
  return std::string(255, 'n');
}

ToolProcess::ToolProcess(const std::vector<std::string>& args, const std::string& dir, DWORD creation_flags,
                         HANDLE output, HANDLE error) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0) || !CreatePipe(&err_read, &err_write, &inherit, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  // Only the child's ends are inherited.
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  const HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                0, nullptr);

  const std::string exe = TARNWICK_EXE;
  std::string command = Quote(exe);
  for (const std::string& a : args) {
    command += ' ';
    command += Quote(a);
  }
  std::wstring wide_command = platform::WideText(command);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = output ? output : out_write;
  startup.hStdError = error ? error : err_write;
  // Wine, on a busy machine, now and then fails to start a process with
  // ERROR_INTERNAL_ERROR; a second try starts it.
  BOOL started = FALSE;
  DWORD start_error = 0;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) Sleep(200);
    std::wstring command_line = wide_command;  // CreateProcessW may write into it
    started = CreateProcessW(platform::WideText(exe).c_str(), command_line.data(), nullptr, nullptr, TRUE,
                             creation_flags, nullptr, platform::WideText(dir).c_str(), &startup, &info_);
    start_error = started ? 0 : GetLastError();
    if (!started && start_error != ERROR_INTERNAL_ERROR) break;
  }
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  out_reader_ = Drain(out_read, &out_);
  err_reader_ = Drain(err_read, &err_);
  if (!started) {
    out_reader_.join();
    err_reader_.join();
    throw std::runtime_error("CreateProcessW failed for " + exe + ": error " + std::to_string(start_error));
  }
}

RunResult ToolProcess::Wait() {
  RunResult result;
  if (waited_) return result;
  waited_ = true;
  WaitForSingleObject(info_.hProcess, INFINITE);
  out_reader_.join();
  err_reader_.join();
  DWORD code = 0;
  GetExitCodeProcess(info_.hProcess, &code);
  result.exit_code = static_cast<int>(code);
  result.out = out_;
  result.err = err_;
  return result;
}

ToolProcess::~ToolProcess() {
  if (!waited_) {
    TerminateProcess(info_.hProcess, 1);
    Wait();
  }
  CloseHandle(info_.hThread);
  CloseHandle(info_.hProcess);
}

RunResult RunTool(const std::vector<std::string>& args, const std::string& dir,
                  const std::function<void()>& before_exec, Stderr stderr_to) {
  if (before_exec) throw std::logic_error("RunTool: before_exec has no meaning on Windows");
  if (stderr_to != Stderr::kPipe) throw std::logic_error("RunTool: no pseudo-terminal on Windows");
  return ToolProcess(args, dir).Wait();
}

RunResult RunWithVariable(const std::vector<std::string>& args, const std::string& dir, const char* env) {
  if (env) SetEnvironmentVariableW(L"TARNWICK_PASSWORD", platform::WideText(env).c_str());
  RunResult result = RunTool(args, dir);
  SetEnvironmentVariableW(L"TARNWICK_PASSWORD", nullptr);
  return result;
}

}  // namespace tarnwick::test
