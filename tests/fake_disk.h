// A disk in memory for the file job: one directory of named files, the run's
// open files and its temporary file, with no system behind them. A test
// scripts it: a call that fails with a given code, something another program
// does just before a given call. It records every call, so a test can check
// their order. It behaves alike on every system and for every user.
//
// Calls are named by their Disk function, with the file they act on after a
// colon where they take one: "QueryFile:target", "WriteFull:temp",
// "QueryName:temp", "ReleaseInterrupts:committed"; RemoveTemporary, whose
// file may be closed already, has none. ReplaceWithTemporary
// records the rename and then "FlushDirectory".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disk.h"

namespace tarnwick::test {

// The fake's error codes, none of them a system's.
enum FakeError : int {
  kFailed = 1,    // a failure with no meaning to the file job
  kInUse,         // IsInUse
  kBusy,          // IsBusy
  kExists,        // IsAlreadyExists
  kLinkOnPath,    // IsLinkOnPath
  kDenied,        // a check's refusal
  kNotFound,      // no such name
  kReplaced,      // IsReplaced
};

struct FakeFile {
  std::string content;
  std::uint64_t inode = 0;
  bool regular = true;
  bool directory = false;
  std::uint64_t links = 1;
  std::uint32_t mode = 0644;
  std::uint32_t owner = 1000;
  std::uint32_t group = 1000;
  std::string link_to;        // a symbolic link's target, a name in the directory
  std::int64_t version = 1;   // its modification and status change time
  FileHandle lock = NoFile;   // who holds its lock (kOtherProgram: another program)
};

class FakeDisk final : public Disk {
 public:
  static constexpr FileHandle kOtherProgram = 999;
  static constexpr DirHandle kDirectory = 7;

  // The directory, as another program (or the test's setup) changes it;
  // nothing of this is recorded as a call.
  FakeFile& Put(const std::string& name, const std::string& content);
  void Rename(const std::string& from, const std::string& to);
  FakeFile* Find(const std::string& name);
  // Each name and its file's content, after a symbolic link: "-> target".
  std::map<std::string, std::string> Listing() const;

  // The script: the nth call (counted from 1) of that name fails with error;
  // action runs just before the nth call of that name.
  void FailAt(const std::string& call, int error, int nth = 1);
  void Before(const std::string& call, std::function<void()> action, int nth = 1);
  // What CopyAttributes reports it could not keep.
  unsigned lost = 0;
  // Whether ReleaseBeforeReplace closes the file, as where the system cannot
  // rename an open file (Windows).
  bool close_before_replace = false;
  // Whether the rename exchanges the names and checks what it took the place
  // of (Linux), or renames over whatever is there (Windows).
  bool exchanges_names = true;

  const std::vector<std::string>& calls() const { return calls_; }
  // Left open at the end of a run: files, directories, held interrupts.
  int open_files() const { return static_cast<int>(handles_.size()); }
  int open_directories() const { return open_directories_; }
  int interrupts_held() const { return interrupts_held_; }
  // Calls the Disk contract does not allow (an unknown handle, a double
  // close, a rename with no kept temporary file), as text.
  const std::vector<std::string>& misuse() const { return misuse_; }

  int OpenForReading(const char* path, Links links, FileHandle* out) override;
  int OpenStream(const char* path, Links links, FileHandle* out) override;
  int DuplicateStandardInput(FileHandle* out) override;
  int CloseFile(FileHandle file) override;
  int QueryFile(FileHandle file, FileInfo* info) override;
  int QueryName(DirHandle dir, const std::string& name, FileInfo* info) override;
  bool SameRegularFile(FileHandle a, FileHandle b) override;
  int LockFile(FileHandle file) override;
  int ClaimTarget(FileHandle* file) override;
  int LocateOpenedFile(const char* path, Links links, FileHandle opened, const FileInfo& info, DirHandle* dir,
                       std::string* name, bool* moved) override;
  void CloseDirectory(DirHandle dir) override;
  int CheckWritable(DirHandle dir, const std::string& name) override;
  int CheckReplaceable(DirHandle dir, const FileInfo& target) override;
  int CheckFileFlags(FileHandle file, DirHandle dir) override;
  int CreateTemporary(DirHandle dir, const std::string& name, FileHandle* out) override;
  int KeepTemporary(FileHandle file) override;
  int RemoveTemporary(FileHandle file) override;
  int ReadFull(FileHandle file, void* buffer, std::size_t n, std::size_t* got) override;
  int ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t n, std::size_t* got) override;
  int WriteFull(FileHandle file, const void* buffer, std::size_t n) override;
  int CopyAttributes(FileHandle from, FileHandle file, const FileInfo& info, unsigned* lost) override;
  int FlushToDisk(FileHandle file) override;
  void StartWriteback(FileHandle, std::uint64_t, std::size_t) override {}
  void DropCached(FileHandle, std::uint64_t, std::size_t) override {}
  void MarkWhole(FileHandle file, const std::string& what) override;
  void ClearMark(FileHandle file) override;
  void ReleaseBeforeReplace(FileHandle* file) override;
  int ReplaceWithTemporary(DirHandle dir, const std::string& target, const FileInfo& read) override;
  void HoldInterrupts() override;
  void ReleaseInterrupts(bool committed) override;
  bool IsInUse(int code) override { return code == kInUse; }
  bool IsBusy(int code) override { return code == kBusy; }
  bool IsAlreadyExists(int code) override { return code == kExists; }
  bool IsReplaced(int code) override { return code == kReplaced; }
  bool IsLinkOnPath(int code) override { return code == kLinkOnPath; }

 private:
  struct Open {
    std::shared_ptr<FakeFile> file;
    std::string role;  // "target" or "temp"
    std::uint64_t position = 0;
  };
  // Records the call, runs what the script puts before it, and returns the
  // error the script gives it (0 for none).
  int Step(const std::string& call);
  Open* Handle(FileHandle file, const char* call);
  std::string Role(FileHandle file);
  // The file a path leads to, following symbolic links unless refused, and
  // the name it has in the directory.
  int Follow(const char* path, Links links, std::string* name);
  // Opens the file path leads to, as the call of that name, in that role.
  int OpenNamed(const char* call, const char* path, Links links, const char* role, FileHandle* out);
  std::shared_ptr<FakeFile> New();
  static void Fill(const FakeFile& file, FileInfo* info);

  std::map<std::string, std::shared_ptr<FakeFile>> names_;
  std::map<FileHandle, Open> handles_;
  FileHandle next_handle_ = 3;
  std::uint64_t next_inode_ = 100;
  std::shared_ptr<FakeFile> temporary_;
  std::string temporary_name_;
  bool kept_ = false;
  int open_directories_ = 0;
  int interrupts_held_ = 0;
  std::map<std::string, int> counts_;
  std::map<std::pair<std::string, int>, int> failures_;
  std::map<std::pair<std::string, int>, std::function<void()>> actions_;
  std::vector<std::string> calls_;
  std::vector<std::string> misuse_;
};

}  // namespace tarnwick::test
