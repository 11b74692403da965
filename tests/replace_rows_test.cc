// Every branch of the in-place replace, as rows of one table over the fake
// disk: each refusal, a failure at each step, another program at work at
// each point of the run, and the order of the commit. The fake has no system
// behind it, so the rows run alike on every machine, as root or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fake_disk.h"
#include "file_job.h"

namespace tarnwick {
namespace {

using test::FakeDisk;
using test::kDenied;
using test::kFailed;
using test::kInUse;
using test::kLinkOnPath;

// Two and a half chunks: three reads and three writes.
const std::string& OldContent() {
  static const std::string content = [] {
    std::string bytes(ChunkSize * 5 / 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
  }();
  return content;
}

void Flip(const std::uint8_t*, std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) bytes[i] ^= 0x5a;
}

const std::string& NewContent() {
  static const std::string content = [] {
    std::string bytes = OldContent();
    Flip(nullptr, reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
    return bytes;
  }();
  return content;
}

// What another program does to a file: a write that keeps its length.
void Touch(FakeDisk& disk, const std::string& name) {
  test::FakeFile* file = disk.Find(name);
  file->content[0] ^= 1;
  ++file->version;
}

struct Row {
  const char* name;
  // Run on a disk that holds "file" with OldContent(): more files, failures,
  // another program's doings.
  std::function<void(FakeDisk&)> script;
  bool ok;
  std::int32_t status;
  int detail;
  // The directory afterwards, each file's content; "OLD" and "NEW" stand for
  // the target's content before and after.
  std::map<std::string, std::string> listing;
  // These calls, in this order, and no others of their names.
  std::vector<std::string> order = {};
  bool no_follow = false;
  std::uint32_t mode = 0;  // the target's final permission bits, when not 0
  int notices = 0;
};

const std::map<std::string, std::string> kOld = {{"file", "OLD"}};
const std::map<std::string, std::string> kNew = {{"file", "NEW"}};

test::FakeFile& Target(FakeDisk& disk) { return *disk.Find("file"); }

const Row kRows[] = {
    // The refusals, before anything is created.
    {"SpecialFile", [](FakeDisk& d) { Target(d).regular = false; }, false, StatusUnsupportedTarget,
     DetailSpecialFile, kOld},
    {"Directory", [](FakeDisk& d) { Target(d).directory = true; }, false, StatusUnsupportedTarget, DetailDirectory,
     kOld},
    {"HardLinks", [](FakeDisk& d) { Target(d).links = 2; }, false, StatusUnsupportedTarget, DetailHardLinks, kOld},
    {"ReadOnly", [](FakeDisk& d) { Target(d).mode = 0444; }, false, StatusRefused, DetailReadOnly, kOld},
    {"NotWritable", [](FakeDisk& d) { d.FailAt("CheckWritable", kDenied); }, false, StatusRefused,
     DetailNotWritable, kOld},
    {"LockedByAnother", [](FakeDisk& d) { Target(d).lock = FakeDisk::kOtherProgram; }, false, StatusRefused,
     DetailBusy, kOld},
    {"InUseAtOpen", [](FakeDisk& d) { d.FailAt("OpenForReading", kInUse); }, false, StatusRefused, DetailInUse,
     kOld},
    {"InUseAtClaim", [](FakeDisk& d) { d.FailAt("ClaimTarget", kInUse); }, false, StatusRefused, DetailInUse, kOld},
    {"ClaimFails", [](FakeDisk& d) { d.FailAt("ClaimTarget", kFailed); }, false, StatusRefused, DetailNotWritable,
     kOld},
    {"FileFlags", [](FakeDisk& d) { d.FailAt("CheckFileFlags", kDenied); }, false, StatusRefused, DetailFileFlags,
     kOld},
    {"OthersInSticky", [](FakeDisk& d) { d.FailAt("CheckReplaceable", kDenied); }, false, StatusRefused,
     DetailOthersInSticky, kOld},
    {"SymbolicLinkRefused",
     [](FakeDisk& d) {
       d.Rename("file", "real");
       d.Put("file", "").link_to = "real";
     },
     false, StatusRefused, DetailSymbolicLink, {{"file", "-> real"}, {"real", "OLD"}}, {}, true},
    // A link put on the path after the open (a directory swapped for one):
    // refused as a link there from the start.
    {"SymbolicLinkAtLocate", [](FakeDisk& d) { d.FailAt("LocateOpenedFile", kLinkOnPath); }, false, StatusRefused,
     DetailSymbolicLink, kOld, {}, true},
    {"SymbolicLinkFollowed",
     [](FakeDisk& d) {
       d.Rename("file", "real");
       d.Put("file", "").link_to = "real";
     },
     true, StatusNone, DetailNone, {{"file", "-> real"}, {"real", "NEW"}}},
    {"Missing", [](FakeDisk& d) { d.Rename("file", "other"); }, false, StatusInputOpenFailed, DetailNone,
     {{"other", "OLD"}}},
    {"MovedBeforeLocate", [](FakeDisk& d) { d.Before("LocateOpenedFile", [&d] { d.Rename("file", "away"); }); },
     false, StatusTargetChanged, DetailMoved, {{"away", "OLD"}}},
    {"ReplacedBeforeLocate", [](FakeDisk& d) { d.Before("LocateOpenedFile", [&d] { d.Put("file", "theirs"); }); },
     false, StatusTargetChanged, DetailMoved, {{"file", "theirs"}}},

    // A failure at each step.
    {"OpenFails", [](FakeDisk& d) { d.FailAt("OpenForReading", kFailed); }, false, StatusInputOpenFailed,
     DetailNone, kOld},
    {"QueryFails", [](FakeDisk& d) { d.FailAt("QueryFile:target", kFailed); }, false, StatusIoFailed, DetailNone,
     kOld},
    {"LockFails", [](FakeDisk& d) { d.FailAt("LockFile:target", kFailed); }, false, StatusIoFailed, DetailNone, kOld},
    {"LocateFails", [](FakeDisk& d) { d.FailAt("LocateOpenedFile", kFailed); }, false, StatusIoFailed, DetailNone,
     kOld},
    {"CreateTemporaryFails", [](FakeDisk& d) { d.FailAt("CreateTemporary", kFailed); }, false,
     StatusTempOpenFailed, DetailNone, kOld},
    {"TemporaryNameTakenBefore", [](FakeDisk& d) { d.Put("file.enctmp", "theirs"); }, false, StatusTempOpenFailed,
     DetailNone, {{"file", "OLD"}, {"file.enctmp", "theirs"}}},
    {"QueryTemporaryFails", [](FakeDisk& d) { d.FailAt("QueryFile:temp", kFailed); }, false, StatusIoFailed,
     DetailNone, kOld},
    {"LockTemporaryFails", [](FakeDisk& d) { d.FailAt("LockFile:temp", kFailed); }, false, StatusIoFailed,
     DetailNone, kOld},
    {"FirstAttributesFail", [](FakeDisk& d) { d.FailAt("CopyAttributes", kFailed, 1); }, false, StatusIoFailed,
     DetailNone, kOld},
    {"ReadFails", [](FakeDisk& d) { d.FailAt("ReadFull:target", kFailed, 2); }, false, StatusIoFailed, DetailNone,
     kOld},
    {"FirstWriteFails", [](FakeDisk& d) { d.FailAt("WriteFull:temp", kFailed, 1); }, false, StatusIoFailed,
     DetailNone, kOld},
    {"LastWriteFails", [](FakeDisk& d) { d.FailAt("WriteFull:temp", kFailed, 3); }, false, StatusIoFailed,
     DetailNone, kOld},
    {"SecondAttributesFail", [](FakeDisk& d) { d.FailAt("CopyAttributes", kFailed, 2); }, false, StatusIoFailed,
     DetailNone, kOld},
    {"FlushFails", [](FakeDisk& d) { d.FailAt("FlushToDisk:temp", kFailed); }, false, StatusIoFailed, DetailNone,
     kOld},
    {"LastLookAtNameFails", [](FakeDisk& d) { d.FailAt("QueryName:target", kFailed); }, false, StatusTargetChanged,
     DetailMoved, kOld},
    {"LastQueryFails", [](FakeDisk& d) { d.FailAt("QueryFile:target", kFailed, 2); }, false, StatusIoFailed,
     DetailNone, kOld},
    {"KeepFails", [](FakeDisk& d) { d.FailAt("KeepTemporary:temp", kFailed); }, false, StatusIoFailed, DetailNone,
     kOld},
    {"RenameFails", [](FakeDisk& d) { d.FailAt("ReplaceWithTemporary", kFailed); }, false, StatusIoFailed,
     DetailNone, kOld},
    {"RenameInUse", [](FakeDisk& d) { d.FailAt("ReplaceWithTemporary", kInUse); }, false, StatusRefused,
     DetailInUse, kOld},
    // Where the system cannot rename an open file: both are closed first, and
    // another program may take the target meanwhile.
    {"ClosedBeforeRename", [](FakeDisk& d) { d.close_before_replace = true; }, true, StatusNone, DetailNone, kNew},
    {"ClosedBeforeRenameInUse",
     [](FakeDisk& d) {
       d.close_before_replace = true;
       d.FailAt("ReplaceWithTemporary", kInUse);
     },
     false, StatusRefused, DetailInUse, kOld},
    {"DirectoryFlushFails", [](FakeDisk& d) { d.FailAt("FlushDirectory", kFailed); }, true, StatusNone, DetailNone,
     kNew},

    // Another program at work during the run.
    {"GrowsWhileRead",
     [](FakeDisk& d) { d.Before("ReadFull:target", [&d] { Target(d).content += "tail"; }, 4); }, false,
     StatusTargetChanged, DetailChangedWhileRead, {{"file", "<2621444 bytes>"}}},
    {"ShrinksWhileRead",
     [](FakeDisk& d) { d.Before("ReadFull:target", [&d] { Target(d).content.resize(ChunkSize + 10); }, 2); },
     false, StatusTargetChanged, DetailChangedWhileRead, {{"file", "<1048586 bytes>"}}},
    {"WrittenBeforeLastChecks", [](FakeDisk& d) { d.Before("HoldInterrupts", [&d] { Touch(d, "file"); }); }, false,
     StatusTargetChanged, DetailChangedWhileRead, {{"file", "<2621440 bytes>"}}},
    {"RenamedBeforeLastChecks", [](FakeDisk& d) { d.Before("HoldInterrupts", [&d] { d.Rename("file", "away"); }); },
     false, StatusTargetChanged, DetailMoved, {{"away", "OLD"}}},
    {"ReplacedBeforeLastChecks", [](FakeDisk& d) { d.Before("HoldInterrupts", [&d] { d.Put("file", "theirs"); }); },
     false, StatusTargetChanged, DetailMoved, {{"file", "theirs"}}},
    // Where the rename cannot tell what it takes the place of (Windows), the
    // last looks alone keep it.
    {"ReplacedBeforeLastChecksNoExchange",
     [](FakeDisk& d) {
       d.exchanges_names = false;
       d.Before("HoldInterrupts", [&d] { d.Put("file", "theirs"); });
     },
     false, StatusTargetChanged, DetailMoved, {{"file", "theirs"}}},
    // Between the last looks and the rename: another program's file put
    // under the target's name (mv theirs file) stays.
    {"ReplacedAtTheRename", [](FakeDisk& d) { d.Before("ReplaceWithTemporary", [&d] { d.Put("file", "theirs"); }); },
     false, StatusTargetChanged, DetailMoved, {{"file", "theirs"}}},
    {"TemporaryNameTakenBeforeKeep",
     [](FakeDisk& d) { d.Before("KeepTemporary:temp", [&d] { d.Put("file.enctmp", "theirs"); }); }, false,
     StatusTempOpenFailed, DetailNone, {{"file", "OLD"}, {"file.enctmp", "theirs"}}},
    {"TemporaryReplacedAfterKeep",
     [](FakeDisk& d) {
       d.Before("QueryName:temp", [&d] {
         d.Rename("file.enctmp", "stolen");
         d.Put("file.enctmp", "theirs");
       });
     },
     false, StatusTargetChanged, DetailTemporaryReplaced, {{"file", "OLD"}, {"file.enctmp", "theirs"}, {"stolen", ""}}},

    // Success, and the order of its steps: the attributes again after the
    // data, the temporary file on the disk before the last looks, which come
    // with interrupts held, the name given only then, the rename, and the
    // directory flushed after it.
    {"Replaced", [](FakeDisk&) {}, true, StatusNone, DetailNone, kNew,
     {"QueryFile:target", "LockFile:target", "CreateTemporary", "LockFile:temp", "CopyAttributes", "WriteFull:temp",
      "CopyAttributes", "FlushToDisk:temp", "HoldInterrupts", "QueryName:target", "QueryFile:target",
      "KeepTemporary:temp", "QueryName:temp", "ReplaceWithTemporary", "FlushDirectory",
      "ReleaseInterrupts:committed"}},
    {"SetIdBitsSurvive", [](FakeDisk& d) { Target(d).mode = 06755; }, true, StatusNone, DetailNone, kNew, {}, false,
     06755},
    {"Empty", [](FakeDisk& d) { Target(d).content.clear(); }, true, StatusEmptyInput, DetailNone, {{"file", ""}}},
    {"OwnerNotKeptIsTold", [](FakeDisk& d) { d.lost = platform::LostOwner; }, true, StatusNone, DetailNone, kNew, {},
     false, 0, 1},
};

// A file's content as a row writes it.
std::string Shown(const std::string& content) {
  if (content == OldContent()) return "OLD";
  if (content == NewContent()) return "NEW";
  if (content.size() > 64) return "<" + std::to_string(content.size()) + " bytes>";
  return content;
}

// The calls of the names in order, each run of one name counted once.
std::vector<std::string> CallsAmong(const std::vector<std::string>& calls, const std::vector<std::string>& order) {
  const std::set<std::string> names(order.begin(), order.end());
  std::vector<std::string> seen;
  for (const std::string& call : calls) {
    if (names.count(call) && (seen.empty() || seen.back() != call)) seen.push_back(call);
  }
  return seen;
}

class ReplaceRows : public ::testing::TestWithParam<Row> {};

TEST_P(ReplaceRows, EndsAsTheRowSays) {
  const Row& row = GetParam();
  FakeDisk disk;
  disk.Put("file", OldContent());
  row.script(disk);
  FileOptions options;
  options.threads = 1;
  options.no_follow = row.no_follow;
  int notices = 0;
  options.notice = [&](const std::string&) { ++notices; };
  Outcome outcome;
  EXPECT_EQ(ReplaceInPlace(disk, "file", nullptr, Flip, options, &outcome), row.ok);
  EXPECT_EQ(outcome.status, row.status);
  EXPECT_EQ(outcome.detail, row.detail);

  std::map<std::string, std::string> listing;
  for (const auto& [name, content] : disk.Listing()) listing[name] = Shown(content);
  EXPECT_EQ(listing, row.listing);
  if (!row.order.empty()) {
    EXPECT_EQ(CallsAmong(disk.calls(), row.order), row.order);
  }
  if (row.mode) {
    EXPECT_EQ(Target(disk).mode, row.mode);
  }
  EXPECT_EQ(notices, row.notices);

  // Whatever the end: nothing left open or held, the contract kept, and a
  // temporary file removed before held interrupts are let through.
  EXPECT_EQ(disk.open_files(), 0);
  EXPECT_EQ(disk.open_directories(), 0);
  EXPECT_EQ(disk.interrupts_held(), 0);
  EXPECT_EQ(disk.misuse(), std::vector<std::string>{});
  const auto& calls = disk.calls();
  const auto removed = std::find(calls.begin(), calls.end(), "RemoveTemporary");
  const auto released = std::find(calls.begin(), calls.end(), "ReleaseInterrupts:failed");
  if (removed != calls.end() && released != calls.end()) {
    EXPECT_LT(removed, released);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ReplaceRows, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick
