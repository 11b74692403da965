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

// Closes the directory on every path out.
class Directory {
 public:
  explicit Directory(Disk& disk) : disk_(disk) {}
  ~Directory() { disk_.CloseDirectory(handle_); }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  DirHandle* Out() { return &handle_; }
  DirHandle Get() const { return handle_; }

 private:
  Disk& disk_;
  DirHandle handle_ = platform::NoDir;
};

// The temporary file beside the target: removed on every path out (an
// exception included) unless it was renamed over the target. It stays open
// until then, locked like the target, so that no run takes it for a file of
// its own, and so that a copy someone took away under another name can still
// be emptied.
class TemporaryFile {
 public:
  explicit TemporaryFile(Disk& disk) : disk_(disk), file_(disk) {}
  ~TemporaryFile() {
    if (created_ && !committed_) disk_.RemoveTemporary(file_.Get());
    file_.Close();
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int Create(DirHandle dir, const std::string& name) {
    if (int err = disk_.CreateTemporary(dir, name, file_.Out())) return err;
    created_ = true;
    return 0;
  }
  // Records which file it is and locks it.
  int Hold() {
    if (int err = disk_.QueryFile(file_.Get(), &info_)) return err;
    return disk_.LockFile(file_.Get());
  }
  FileHandle Get() const { return file_.Get(); }
  FileHandle* Out() { return file_.Out(); }
  const FileInfo& info() const { return info_; }
  void Committed() { committed_ = true; }

 private:
  Disk& disk_;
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
  explicit InterruptHold(Disk& disk) : disk_(disk) { disk_.HoldInterrupts(); }
  ~InterruptHold() { disk_.ReleaseInterrupts(committed_); }
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;
  void Committed() { committed_ = true; }

 private:
  Disk& disk_;
  bool committed_ = false;
};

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

// One run of the in-place replace, step by step. Each step returns false
// once it has recorded a failure in *outcome; the members close, release and
// remove what the run holds on every path out, the temporary file first.
class Replace {
 public:
  Replace(Disk& disk, const char* path, const FileOptions& options, Outcome* outcome)
      : disk_(disk), path_(path), options_(options), outcome_(outcome), links_(LinksFor(options)), in_(disk),
        dir_(disk), temp_(disk) {}

  // Opens the target and refuses, before any work, what the replace could
  // not carry out or must not do.
  bool OpenTarget() {
    // The system's own open decides what path names and whether it may be
    // read, links and their protections included.
    if (int err = disk_.OpenForReading(path_, links_, in_.Out())) {
      return disk_.IsInUse(err) ? Fail(outcome_, StatusRefused, 0, DetailInUse)
                                : OpenFailure(disk_, outcome_, err, options_);
    }
    if (int err = disk_.QueryFile(in_.Get(), &info_)) return Fail(outcome_, StatusIoFailed, err);
    if (!info_.regular || info_.links > 1) return Fail(outcome_, StatusUnsupportedTarget, 0, UnsupportedDetail(info_));
    // A file another program has open is said now, not by the replace after
    // all the work.
    if (int err = disk_.ClaimTarget(in_.Out())) return FailUnlessInUse(err, StatusRefused, DetailNotWritable);
    if (int err = disk_.LockFile(in_.Get())) {
      return disk_.IsBusy(err) ? Fail(outcome_, StatusRefused, 0, DetailBusy) : Fail(outcome_, StatusIoFailed, err);
    }
    return true;
  }

  // Finds the directory that holds the opened target, and refuses what the
  // replace there could not do.
  bool LocateTarget() {
    bool moved = false;
    if (int err = disk_.LocateOpenedFile(path_, links_, in_.Get(), info_, dir_.Out(), &name_, &moved)) {
      if (moved) return Fail(outcome_, StatusTargetChanged, 0, DetailMoved);
      // A link put on the path since it was opened, as refused as one there
      // from the start.
      if (links_ == Links::kRefuse && disk_.IsLinkOnPath(err)) {
        return Fail(outcome_, StatusRefused, err, DetailSymbolicLink);
      }
      return Fail(outcome_, StatusIoFailed, err);
    }
    if (info_.read_only) return Fail(outcome_, StatusRefused, 0, DetailReadOnly);
    // Said now, not by the rename after all the work (an immutable file also
    // fails the next check, with a reason that says less).
    const DirHandle dir = dir_.Get();
    if (int err = disk_.CheckFileFlags(in_.Get(), dir)) return Fail(outcome_, StatusRefused, err, DetailFileFlags);
    if (int err = disk_.CheckWritable(dir, name_)) return Fail(outcome_, StatusRefused, err, DetailNotWritable);
    // Said now, not by the rename after all the work.
    if (int err = disk_.CheckReplaceable(dir, info_)) return Fail(outcome_, StatusRefused, err, DetailOthersInSticky);
    return true;
  }

  // Creates the temporary file beside the target and writes the transformed
  // content to it, durably, with the target's attributes.
  bool WriteTemporary(const std::uint8_t* table, ChunkTransform transform) {
    temp_name_ = TemporaryPath(name_);
    if (int err = temp_.Create(dir_.Get(), temp_name_)) return Fail(outcome_, StatusTempOpenFailed, err);
    if (int err = temp_.Hold()) return Fail(outcome_, StatusIoFailed, err);
    // The final owner, group, permissions and access list come first, so
    // that a temporary file that others can open by its name (where the
    // system cannot make one without a name) never lets them read more than
    // the old file did. The writes clear set-ID bits and file capabilities:
    // they come back with the second copy.
    const FileHandle in = in_.Get(), temp = temp_.Get();
    if (int err = disk_.CopyAttributes(in, temp, info_, &lost_)) return Fail(outcome_, StatusIoFailed, err);
    if (!CopyTransformed(disk_, in, temp, info_.size, table, transform, options_, outcome_)) return false;
    if (int err = disk_.CopyAttributes(in, temp, info_, &lost_)) return Fail(outcome_, StatusIoFailed, err);
    // What it holds, for a run that finds it left by a kill before the rename.
    disk_.MarkWhole(temp, std::string(transform == EncryptChunk ? "encrypted " : "decrypted ") + name_);
    if (int err = disk_.FlushToDisk(temp)) return Fail(outcome_, StatusIoFailed, err);
    return true;
  }

  // The last looks before the commit, with interrupts held: the target
  // unchanged since it was opened, its name still leading to it, and the
  // temporary name, given to the finished file only now, to this run's own
  // file. Then the rename, the one moment the target changes.
  bool Commit() {
    hold_.emplace(disk_);
    FileInfo now;
    if (disk_.QueryName(dir_.Get(), name_, &now) != 0 || !platform::SameFile(info_, now)) {
      return Fail(outcome_, StatusTargetChanged, 0, DetailMoved);
    }
    if (int err = disk_.QueryFile(in_.Get(), &now)) return Fail(outcome_, StatusIoFailed, err);
    if (!platform::Unchanged(info_, now)) return Fail(outcome_, StatusTargetChanged, 0, DetailChangedWhileRead);
    if (int err = disk_.KeepTemporary(temp_.Get())) {
      return Fail(outcome_, disk_.IsAlreadyExists(err) ? StatusTempOpenFailed : StatusIoFailed, err);
    }
    if (disk_.QueryName(dir_.Get(), temp_name_, &now) != 0 || !platform::SameFile(temp_.info(), now)) {
      return Fail(outcome_, StatusTargetChanged, 0, DetailTemporaryReplaced);
    }
    disk_.ReleaseBeforeReplace(in_.Out());
    disk_.ReleaseBeforeReplace(temp_.Out());
    // (Windows: another program may have opened it since this run let go.)
    if (int err = disk_.ReplaceWithTemporary(dir_.Get(), name_, info_)) {
      if (disk_.IsReplaced(err)) return Fail(outcome_, StatusTargetChanged, 0, DetailMoved);
      return FailUnlessInUse(err, StatusIoFailed);
    }
    if (temp_.Get() != NoFile) disk_.ClearMark(temp_.Get());
    temp_.Committed();
    hold_->Committed();
    ReportLost(path_, info_, lost_, options_);
    if (info_.size == 0) outcome_->status = StatusEmptyInput;
    return true;
  }

 private:
  // A failure to open, claim or replace the target: refused as in use when
  // another program has it open in a way that excludes this run.
  bool FailUnlessInUse(int err, std::int32_t status, int detail = DetailNone) {
    if (disk_.IsInUse(err)) return Fail(outcome_, StatusRefused, 0, DetailInUse);
    return Fail(outcome_, status, err, detail);
  }

  Disk& disk_;
  const char* path_;
  const FileOptions& options_;
  Outcome* outcome_;
  const Links links_;
  OpenFile in_;
  FileInfo info_;
  Directory dir_;
  std::string name_, temp_name_;
  // Before the temporary file, so that after a failed last check the file
  // is gone before the held interrupts are let through.
  std::optional<InterruptHold> hold_;
  TemporaryFile temp_;
  unsigned lost_ = 0;
};

}  // namespace

bool ReplaceInPlace(Disk& disk, const char* path, const std::uint8_t* table, ChunkTransform transform,
                    const FileOptions& options, Outcome* outcome) {
  Replace run(disk, path, options, outcome);
  return run.OpenTarget() && run.LocateTarget() && run.WriteTemporary(table, transform) && run.Commit();
}

}  // namespace tarnwick
