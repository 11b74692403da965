/*
 * A scripted in-memory Disk: names_ maps each name to a shared FakeFile, handles_ maps each open
 * handle to its file, role and read/write position, and temporary_ tracks the one temporary file
 * of a run. Each Disk call first goes through Step, which counts, records and scripts it, and then
 * acts on these maps. The temporary file is made unnamed by CreateTemporary, named by
 * KeepTemporary, and then either renamed over the target by ReplaceWithTemporary or dropped by
 * RemoveTemporary. Contract breaches are appended to misuse_ as text rather than stopping the run.
 */
#include "fake_disk.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tarnwick::test {

// Binds the name to a new file with a fresh inode; handles opened on the old file keep it alive
// through the shared_ptr, so a test can replace a file that the run has open.
FakeFile& FakeDisk::Put(const std::string& name, const std::string& content) {
  std::shared_ptr<FakeFile> file = New();
  file->content = content;
  names_[name] = file;
  return *file;
}

// The inode moves with the name, and a file already under the target name drops out of the
// directory.
void FakeDisk::Rename(const std::string& from, const std::string& to) {
  auto it = names_.find(from);
  if (it == names_.end()) {
    misuse_.push_back("the script renames a missing " + from);
    return;
  }
  names_[to] = it->second;
  names_.erase(from);
}

FakeFile* FakeDisk::Find(const std::string& name) {
  auto it = names_.find(name);
  return it == names_.end() ? nullptr : it->second.get();
}

std::map<std::string, std::string> FakeDisk::Listing() const {
  std::map<std::string, std::string> listing;
  for (const auto& [name, file] : names_) listing[name] = file->link_to.empty() ? file->content : "-> " + file->link_to;
  return listing;
}

// Keyed by call name and nth, so scripting the same call and nth twice keeps only the last error;
// Before works the same way.
void FakeDisk::FailAt(const std::string& call, int error, int nth) { failures_[{call, nth}] = error; }

void FakeDisk::Before(const std::string& call, std::function<void()> action, int nth) {
  actions_[{call, nth}] = std::move(action);
}

// The count is raised before the lookup, so the first call is nth 1. The call is recorded and its
// action runs even when a failure is scripted for it, and the action runs before that failure is
// returned.
int FakeDisk::Step(const std::string& call) {
  const int nth = ++counts_[call];
  calls_.push_back(call);
  auto action = actions_.find({call, nth});
  if (action != actions_.end()) action->second();
  auto failure = failures_.find({call, nth});
  return failure == failures_.end() ? 0 : failure->second;
}

FakeDisk::Open* FakeDisk::Handle(FileHandle file, const char* call) {
  auto it = handles_.find(file);
  if (it != handles_.end()) return &it->second;
  misuse_.push_back(std::string(call) + " on a handle that is not open");
  return nullptr;
}

// Unknown handles give "?", so a call on one shows up in calls() as, for example, "CloseFile:?".
std::string FakeDisk::Role(FileHandle file) {
  auto it = handles_.find(file);
  return it == handles_.end() ? "?" : it->second.role;
}

std::shared_ptr<FakeFile> FakeDisk::New() {
  auto file = std::make_shared<FakeFile>();
  file->inode = next_inode_++;
  return file;
}

// A link is never regular. A file is read-only when mode has no write bits: 0444 & 0222 is 0, but
// 0644 gives 0200. version stands for both times, so each write or CopyAttributes changes both.
void FakeDisk::Fill(const FakeFile& file, FileInfo* info) {
  *info = FileInfo{};
  info->size = file.content.size();
  info->regular = file.regular && !file.directory && file.link_to.empty();
  info->directory = file.directory;
  info->read_only = (file.mode & 0222) == 0;
  info->links = file.links;
  info->mode = file.mode;
  info->owner = file.owner;
  info->group = file.group;
  info->device = 1;
  info->inode = file.inode;
  info->modified_ns = file.version;
  info->changed_ns = file.version;
}

// Follows at most 8 links, so a loop such as a -> b -> a ends in kFailed. A missing name anywhere
// in the chain gives kNotFound, and kRefuse fails at the first link met.
int FakeDisk::Follow(const char* path, Links links, std::string* name) {
  *name = path;
  for (int step = 0; step < 8; ++step) {
    auto it = names_.find(*name);
    if (it == names_.end()) return kNotFound;
    if (it->second->link_to.empty()) return 0;
    if (links == Links::kRefuse) return kLinkOnPath;
    *name = it->second->link_to;
  }
  return kFailed;
}

// A scripted error returns before the path is looked up; the handle shares the FakeFile itself, so
// a later Put under that name does not change what it reads.
int FakeDisk::OpenNamed(const char* call, const char* path, Links links, const char* role, FileHandle* out) {
  if (int err = Step(call)) return err;
  std::string name;
  if (int err = Follow(path, links, &name)) return err;
  *out = next_handle_++;
  handles_[*out] = {names_[name], role};
  return 0;
}

int FakeDisk::OpenForReading(const char* path, Links links, FileHandle* out) {
  return OpenNamed("OpenForReading", path, links, "target", out);
}

int FakeDisk::OpenStream(const char* path, Links links, FileHandle* out) {
  return OpenNamed("OpenStream", path, links, "input", out);
}

int FakeDisk::DuplicateStandardInput(FileHandle*) {
  if (int err = Step("DuplicateStandardInput")) return err;
  return kFailed;  // the fake has no standard input
}

// The handle is closed and its lock released even when the script makes the close fail; that error
// is returned only afterwards.
int FakeDisk::CloseFile(FileHandle file) {
  const int err = Step("CloseFile:" + Role(file));
  Open* open = Handle(file, "CloseFile");
  if (!open) return kFailed;
  if (open->file->lock == file) open->file->lock = NoFile;
  handles_.erase(file);
  return err;
}

int FakeDisk::QueryFile(FileHandle file, FileInfo* info) {
  if (int err = Step("QueryFile:" + Role(file))) return err;
  Open* open = Handle(file, "QueryFile");
  if (!open) return kFailed;
  Fill(*open->file, info);
  return 0;
}

// Looks the name up without following links, and names the call "temp" only when asked about the
// temporary file's name.
int FakeDisk::QueryName(DirHandle dir, const std::string& name, FileInfo* info) {
  const bool temp = !temporary_name_.empty() && name == temporary_name_;
  if (int err = Step(std::string("QueryName:") + (temp ? "temp" : "target"))) return err;
  if (dir != kDirectory) misuse_.push_back("QueryName in a directory that is not open");
  auto it = names_.find(name);
  if (it == names_.end()) return kNotFound;
  Fill(*it->second, info);
  return 0;
}

// Records the call but ignores any scripted error; true only for two open handles on the same
// FakeFile object with regular set.
bool FakeDisk::SameRegularFile(FileHandle a, FileHandle b) {
  Step("SameRegularFile");
  Open* first = Handle(a, "SameRegularFile");
  Open* second = Handle(b, "SameRegularFile");
  return first && second && first->file == second->file && first->file->regular;
}

// A second lock by the holding handle succeeds; a lock held by any other handle, such as
// kOtherProgram set by a test, gives kBusy.
int FakeDisk::LockFile(FileHandle file) {
  if (int err = Step("LockFile:" + Role(file))) return err;
  Open* open = Handle(file, "LockFile");
  if (!open) return kFailed;
  if (open->file->lock != NoFile && open->file->lock != file) return kBusy;
  open->file->lock = file;
  return 0;
}

int FakeDisk::ClaimTarget(FileHandle* file) {
  if (int err = Step("ClaimTarget")) return err;
  return Handle(*file, "ClaimTarget") ? 0 : kFailed;
}

// Matches the path again against the inode of the caller's earlier query. On a match, one open
// directory is counted, which CloseDirectory must undo. If the name now leads to another file, or
// to none, moved is set and kNotFound is returned; a refused link sets no move.
int FakeDisk::LocateOpenedFile(const char* path, Links links, FileHandle opened, const FileInfo& info,
                               DirHandle* dir, std::string* name, bool* moved) {
  *moved = false;
  *dir = NoDir;
  if (int err = Step("LocateOpenedFile")) return err;
  if (!Handle(opened, "LocateOpenedFile")) return kFailed;
  const int err = Follow(path, links, name);
  if (err == 0 && names_[*name]->inode == info.inode) {
    *dir = kDirectory;
    ++open_directories_;
    return 0;
  }
  *moved = err == 0 || err == kNotFound;
  return err ? err : kNotFound;
}

// Not passed through Step, so it can be neither failed nor given an action; closing NoDir is not
// even recorded.
void FakeDisk::CloseDirectory(DirHandle dir) {
  if (dir == NoDir) return;
  calls_.push_back("CloseDirectory");
  if (dir != kDirectory || open_directories_ == 0) {
    misuse_.push_back("CloseDirectory on a directory that is not open");
    return;
  }
  --open_directories_;
}

// These checks pass unless the script fails them.
int FakeDisk::CheckWritable(DirHandle, const std::string&) { return Step("CheckWritable"); }

int FakeDisk::CheckReplaceable(DirHandle, const FileInfo&) { return Step("CheckReplaceable"); }

int FakeDisk::CheckFileFlags(FileHandle, DirHandle) { return Step("CheckFileFlags"); }

// If the name is taken, no temporary file is made; a second temporary file replaces the first
// after the misuse is recorded.
int FakeDisk::CreateTemporary(DirHandle dir, const std::string& name, FileHandle* out) {
  if (int err = Step("CreateTemporary")) return err;
  if (dir != kDirectory) misuse_.push_back("CreateTemporary in a directory that is not open");
  if (temporary_) misuse_.push_back("a second temporary file");
  if (names_.count(name)) return kExists;
  // Made without a name, as where the system can: KeepTemporary names it.
  temporary_ = New();
  temporary_->mode = 0600;
  temporary_name_ = name;
  kept_ = false;
  *out = next_handle_++;
  handles_[*out] = {temporary_, "temp"};
  return 0;
}

// Fails with kExists if something, for example a Before action, took the name after
// CreateTemporary.
int FakeDisk::KeepTemporary(FileHandle file) {
  if (int err = Step("KeepTemporary:" + Role(file))) return err;
  Open* open = Handle(file, "KeepTemporary");
  if (!open || open->file != temporary_) return kFailed;
  if (names_.count(temporary_name_)) return kExists;
  names_[temporary_name_] = temporary_;
  kept_ = true;
  return 0;
}

// If the kept name still leads to the temporary file, only that name goes. If the name now leads
// elsewhere and a handle is given, the file loses its content and mode instead. A temporary file
// that was never kept is simply forgotten.
int FakeDisk::RemoveTemporary(FileHandle file) {
  if (int err = Step("RemoveTemporary")) return err;
  if (!temporary_) return 0;  // no longer tracked: renamed over the target
  if (file != NoFile) Handle(file, "RemoveTemporary");
  if (kept_) {
    auto it = names_.find(temporary_name_);
    if (it != names_.end() && it->second == temporary_) {
      names_.erase(it);
    } else if (file != NoFile) {
      // The name leads elsewhere: whoever took the file away keeps nothing.
      temporary_->content.clear();
      temporary_->mode = 0600;
    }
  }
  temporary_.reset();
  return 0;
}

namespace {

// Copies up to n bytes of content from offset; the number copied.
std::size_t CopyOut(const std::string& content, std::uint64_t offset, void* buffer, std::size_t n) {
  // For content of 10 bytes at offset 6, a request of 8 copies 4; an offset at or past the end
  // copies 0 without error.
  if (offset >= content.size()) return 0;
  const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(n, content.size() - offset));
  std::memcpy(buffer, content.data() + offset, got);
  return got;
}

}  // namespace

int FakeDisk::ReadFull(FileHandle file, void* buffer, std::size_t n, std::size_t* got) {
  *got = 0;
  if (int err = Step("ReadFull:" + Role(file))) return err;
  Open* open = Handle(file, "ReadFull");
  if (!open) return kFailed;
  *got = CopyOut(open->file->content, open->position, buffer, n);
  // Only ReadFull advances the handle's position; ReadAt leaves it as it is.
  open->position += *got;
  return 0;
}

int FakeDisk::ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t n, std::size_t* got) {
  *got = 0;
  if (int err = Step("ReadAt:" + Role(file))) return err;
  Open* open = Handle(file, "ReadAt");
  if (!open) return kFailed;
  *got = CopyOut(open->file->content, offset, buffer, n);
  return 0;
}

int FakeDisk::WriteFull(FileHandle file, const void* buffer, std::size_t n) {
  if (int err = Step("WriteFull:" + Role(file))) return err;
  Open* open = Handle(file, "WriteFull");
  if (!open) return kFailed;
  FakeFile& target = *open->file;
  // Writing past the end fills the gap with zero bytes through resize.
  if (target.content.size() < open->position + n) target.content.resize(open->position + n);
  std::memcpy(target.content.data() + open->position, buffer, n);
  open->position += n;
  // As the systems do: a write by anyone clears the set-ID bits.
  target.mode &= ~06000u;
  ++target.version;
  return 0;
}

int FakeDisk::CopyAttributes(FileHandle from, FileHandle file, const FileInfo&, unsigned* lost_out) {
  if (int err = Step("CopyAttributes")) return err;
  Open* source = Handle(from, "CopyAttributes");
  Open* open = Handle(file, "CopyAttributes");
  if (!source || !open) return kFailed;
  // Takes mode, owner and group from the source file, not from the info argument.
  open->file->mode = source->file->mode;
  open->file->owner = source->file->owner;
  open->file->group = source->file->group;
  ++open->file->version;
  *lost_out |= lost;
  return 0;
}

int FakeDisk::FlushToDisk(FileHandle file) {
  if (int err = Step("FlushToDisk:" + Role(file))) return err;
  return Handle(file, "FlushToDisk") ? 0 : kFailed;
}

void FakeDisk::MarkWhole(FileHandle file, const std::string&) {
  Step("MarkWhole:" + Role(file));
  Handle(file, "MarkWhole");
}

void FakeDisk::ClearMark(FileHandle file) {
  // Unlike MarkWhole, does not check the handle.
  Step("ClearMark:" + Role(file));
}

void FakeDisk::ReleaseBeforeReplace(FileHandle* file) {
  Step("ReleaseBeforeReplace:" + Role(*file));
  if (!Handle(*file, "ReleaseBeforeReplace") || !close_before_replace) return;
  // The close is also recorded as "CloseFile:<role>", and the caller's handle becomes NoFile, so
  // it must not be closed again.
  CloseFile(*file);
  *file = NoFile;
}

int FakeDisk::ReplaceWithTemporary(DirHandle dir, const std::string& target, const FileInfo& read) {
  if (int err = Step("ReplaceWithTemporary")) return err;
  if (dir != kDirectory) misuse_.push_back("ReplaceWithTemporary in a directory that is not open");
  if (!kept_ || !temporary_) {
    misuse_.push_back("ReplaceWithTemporary with no kept temporary file");
    return kFailed;
  }
  auto it = names_.find(temporary_name_);
  if (it == names_.end()) return kNotFound;
  // As an exchange of names does: another file put under the target's name
  // since the last look stays.
  const auto now = names_.find(target);
  // With exchanges_names, a target whose name is gone or now holds another inode than the one in
  // read gives kReplaced, and both names stay as they are.
  if (exchanges_names && (now == names_.end() || now->second->inode != read.inode)) return kReplaced;
  names_[target] = it->second;
  names_.erase(temporary_name_);
  // Once this is reset, a later RemoveTemporary returns 0 and does nothing.
  temporary_.reset();
  // The file's data is on the disk already: a directory that cannot be
  // flushed fails nothing.
  Step("FlushDirectory");
  return 0;
}

void FakeDisk::HoldInterrupts() {
  Step("HoldInterrupts");
  ++interrupts_held_;
}

void FakeDisk::ReleaseInterrupts(bool committed) {
  Step(committed ? "ReleaseInterrupts:committed" : "ReleaseInterrupts:failed");
  if (interrupts_held_ == 0) misuse_.push_back("ReleaseInterrupts with none held");
  // Decrements even after recording misuse, so the count can go negative.
  --interrupts_held_;
}

}  // namespace tarnwick::test
