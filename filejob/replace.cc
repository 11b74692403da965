// Replacing a file in place. The target is opened once by the name the
// caller gave; everything after that works through the directory that holds
// the opened file, and checks before it acts that the names there still
// lead to the files this run opened and created. The rename of the finished
// temporary file over the target is the one moment the target changes.
#include <optional>
#include <string>

#include "file_job.h"

namespace tarnwick {

namespace {

using platform::DirHandle;
using platform::FileInfo;

// Closes the directory on every path out.
class Directory {
 public:
  Directory() = default;
  ~Directory() { platform::CloseDirectory(handle_); }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  DirHandle* Out() { return &handle_; }
  DirHandle Get() const { return handle_; }

 private:
  DirHandle handle_ = platform::NoDir;
};

// The temporary file beside the target: removed on every path out (an
// exception included) unless it was renamed over the target. It stays open
// until then, locked like the target, so that no run takes it for a file of
// its own, and so that a copy someone took away under another name can still
// be emptied.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile() {
    if (created_ && !committed_) platform::RemoveTemporary(file_.Get());
    file_.Close();
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int Create(DirHandle dir, const std::string& name) {
    if (int err = platform::CreateTemporary(dir, name, file_.Out())) return err;
    created_ = true;
    return 0;
  }
  // Records which file it is and locks it.
  int Hold() {
    if (int err = platform::QueryFile(file_.Get(), &info_)) return err;
    return platform::LockFile(file_.Get());
  }
  platform::FileHandle Get() const { return file_.Get(); }
  platform::FileHandle* Out() { return file_.Out(); }
  const FileInfo& info() const { return info_; }
  void Committed() { committed_ = true; }

 private:
  OpenFile file_;
  FileInfo info_;
  bool created_ = false;
  bool committed_ = false;
};

// Interrupts wait from the last checks to the end of the run once the
// replace has happened, so that the exit status always tells whether it
// did; after a failure they are let through again.
class InterruptHold {
 public:
  InterruptHold() { platform::HoldInterrupts(); }
  ~InterruptHold() { platform::ReleaseInterrupts(committed_); }
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;
  void Committed() { committed_ = true; }

 private:
  bool committed_ = false;
};

// A failure to open, claim or replace the target: refused as in use when
// another program has it open in a way that excludes this run.
bool FailUnlessInUse(Outcome* outcome, int err, std::int32_t status, int detail = DetailNone) {
  if (platform::IsInUse(err)) return Fail(outcome, StatusRefused, 0, DetailInUse);
  return Fail(outcome, status, err, detail);
}

int UnsupportedDetail(const FileInfo& info) {
  return info.directory ? DetailDirectory : info.regular ? DetailHardLinks : DetailSpecialFile;
}

void ReportLost(const char* path, const FileInfo& info, unsigned lost, const FileOptions& options) {
  if (!options.notice) return;
  const auto number = [](const char* what, std::uint32_t id) {
    return platform::kNumberedOwners ? std::string(" (") + what + " " + std::to_string(id) + ")" : std::string();
  };
  if (lost & platform::LostOwner) {
    options.notice(std::string(path) + ": could not keep its owner" + number("user", info.owner) +
                   "; it now belongs to the user who ran this");
  }
  if (lost & platform::LostGroup) {
    options.notice(std::string(path) + ": could not keep its group" + number("group", info.group) +
                   (platform::kNumberedOwners ? "; group permissions removed" : ""));
  }
}

}  // namespace

bool ReplaceInPlace(const char* path, const std::uint8_t* table, ChunkTransform transform,
                    const FileOptions& options, Outcome* outcome) {
  // The system's own open decides what path names and whether it may be
  // read, links and their protections included.
  const platform::Links links = LinksFor(options);
  OpenFile in;
  if (int err = platform::OpenForReading(path, links, in.Out())) {
    return platform::IsInUse(err) ? Fail(outcome, StatusRefused, 0, DetailInUse) : OpenFailure(outcome, err, options);
  }
  FileInfo info;
  if (int err = platform::QueryFile(in.Get(), &info)) return Fail(outcome, StatusIoFailed, err);
  if (!info.regular || info.links > 1) return Fail(outcome, StatusUnsupportedTarget, 0, UnsupportedDetail(info));
  // A file another program has open is said now, not by the replace after
  // all the work.
  if (int err = platform::ClaimTarget(in.Out())) {
    return FailUnlessInUse(outcome, err, StatusRefused, DetailNotWritable);
  }
  if (int err = platform::LockFile(in.Get())) {
    return platform::IsBusy(err) ? Fail(outcome, StatusRefused, 0, DetailBusy) : Fail(outcome, StatusIoFailed, err);
  }

  Directory dir;
  std::string name;
  bool moved = false;
  if (int err = platform::LocateOpenedFile(path, links, in.Get(), info, dir.Out(), &name, &moved)) {
    return moved ? Fail(outcome, StatusTargetChanged, 0, DetailMoved) : Fail(outcome, StatusIoFailed, err);
  }
  if (info.read_only) return Fail(outcome, StatusRefused, 0, DetailReadOnly);
  // Said now, not by the rename after all the work (an immutable file also
  // fails the next check, with a reason that says less).
  if (int err = platform::CheckFileFlags(in.Get(), dir.Get())) return Fail(outcome, StatusRefused, err, DetailFileFlags);
  if (int err = platform::CheckWritable(dir.Get(), name)) return Fail(outcome, StatusRefused, err, DetailNotWritable);
  // Said now, not by the rename after all the work.
  if (int err = platform::CheckReplaceable(dir.Get(), info)) return Fail(outcome, StatusRefused, err, DetailOthersInSticky);

  // Declared before the temporary file, so that after a failed last check
  // the file is gone before the held interrupts are let through.
  std::optional<InterruptHold> hold;
  TemporaryFile temp;
  const std::string temp_name = TemporaryPath(name);
  if (int err = temp.Create(dir.Get(), temp_name)) return Fail(outcome, StatusTempOpenFailed, err);
  if (int err = temp.Hold()) return Fail(outcome, StatusIoFailed, err);
  // The final owner, group, permissions and access list come first, so that
  // a temporary file that others can open by its name (where the system
  // cannot make one without a name) never lets them read more than the old
  // file did. The writes clear set-ID bits and file capabilities: they come
  // back with the second copy.
  unsigned lost = 0;
  if (int err = platform::CopyAttributes(in.Get(), temp.Get(), info, &lost)) return Fail(outcome, StatusIoFailed, err);
  if (!CopyTransformed(in.Get(), temp.Get(), info.size, table, transform, options, outcome)) return false;
  if (int err = platform::CopyAttributes(in.Get(), temp.Get(), info, &lost)) return Fail(outcome, StatusIoFailed, err);
  if (int err = platform::FlushToDisk(temp.Get())) return Fail(outcome, StatusIoFailed, err);

  // The last looks before the commit: the target unchanged since it was
  // opened, its name still leading to it, and the temporary name, given to
  // the finished file only now, to this run's own file.
  hold.emplace();
  FileInfo now;
  if (platform::QueryName(dir.Get(), name, &now) != 0 || !platform::SameFile(info, now)) {
    return Fail(outcome, StatusTargetChanged, 0, DetailMoved);
  }
  if (int err = platform::QueryFile(in.Get(), &now)) return Fail(outcome, StatusIoFailed, err);
  if (!platform::Unchanged(info, now)) return Fail(outcome, StatusTargetChanged, 0, DetailChangedWhileRead);
  if (int err = platform::KeepTemporary(temp.Get())) {
    return Fail(outcome, platform::IsAlreadyExists(err) ? StatusTempOpenFailed : StatusIoFailed, err);
  }
  if (platform::QueryName(dir.Get(), temp_name, &now) != 0 || !platform::SameFile(temp.info(), now)) {
    return Fail(outcome, StatusTargetChanged, 0, DetailTemporaryReplaced);
  }
  platform::ReleaseBeforeReplace(in.Out());
  platform::ReleaseBeforeReplace(temp.Out());
  // (Windows: another program may have opened it since this run let go.)
  if (int err = platform::ReplaceWithTemporary(dir.Get(), name)) return FailUnlessInUse(outcome, err, StatusIoFailed);
  temp.Committed();
  hold->Committed();
  ReportLost(path, info, lost, options);
  if (info.size == 0) outcome->status = StatusEmptyInput;
  return true;
}

}  // namespace tarnwick
