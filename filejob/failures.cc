// The account of a failed file operation: for each status and detail the
// file job leaves, the words that follow the file's name, and what the
// failure left of the file. The words name no option of any front end.
#include <cstdint>

#include "platform.h"
#include "tarnwick.h"

namespace tarnwick {

namespace {

// Any detail: the row for a status whose detail has no row of its own.
constexpr int kAnyDetail = -1;

// The words after the file's name; with_error adds the system's reason after
// them, unchanged adds "; left unchanged" (for the rows whose words do not
// say already what became of the file).
struct Reason {
  std::int32_t status;
  int detail;
  const char* words;
  bool with_error;
  bool unchanged;
};

// The first row that matches a failure gives its words: a status's rows for
// its details come before its kAnyDetail row.
constexpr Reason kReasons[] = {
    {StatusException, kAnyDetail, ": out of memory", false, true},
    {StatusUnsupportedTarget, DetailDirectory, ": is a directory", false, true},
    {StatusUnsupportedTarget, DetailHardLinks,
     ": has more than one hard link; replacing it would leave the other names with the old content, so it is left "
     "unchanged",
     false, false},
    {StatusUnsupportedTarget, kAnyDetail, ": not a regular file", false, true},
    {StatusRefused, DetailReadOnly, ": read-only", false, true},
    {StatusRefused, DetailBusy, " is locked by another program (a tarnwick run, or any program holding a lock on it)",
     false, true},
    {StatusRefused, DetailInputIsOutput, ": input file is output file; nothing written", false, false},
    {StatusRefused, DetailInUse, " is in use by another program", false, true},
    {StatusRefused, DetailContentRefused, ": its content was refused; nothing written", false, false},
    {StatusRefused, DetailFileFlags, ": it or its directory is append-only or immutable (see lsattr)", false, true},
    {StatusRefused, DetailSymbolicLink, ": a symbolic link on its path", false, true},
    {StatusRefused, DetailOthersInSticky,
     ": another user's file in a directory with the sticky bit (as /tmp), where only its owner may replace it", false,
     true},
    {StatusRefused, kAnyDetail, ": ", true, true},
    {StatusTargetChanged, DetailMoved, ": moved or replaced during the run", false, true},
    {StatusTargetChanged, DetailTemporaryReplaced, ": its temporary file was replaced by another program during the run",
     false, true},
    {StatusTargetChanged, kAnyDetail, ": changed by another program during the run", false, true},
    {StatusIoFailed, DetailOutputFailed, ": cannot write the result: ", true, false},
    {StatusIoFailed, kAnyDetail, ": ", true, true},
};

constexpr char kUnchanged[] = "; left unchanged";

// The temporary file that could not be made, named as it lies: beside the
// file that path leads to.
FailureAccount TemporaryFailure(const KeyContext& ctx, const char* path) {
  const std::string file(path);
  const std::string temp = TemporaryPath(platform::FollowLinks(path));
  if (platform::IsNameTooLong(ctx.error)) {
    return {file + ": name too long for its temporary name " + temp + " (a name holds at most " +
                platform::kNameLimit + ")",
            kUnchanged};
  }
  if (!platform::IsAlreadyExists(ctx.error)) {
    return {file + ": cannot create its temporary file " + temp + ": " + platform::ErrorText(ctx.error), kUnchanged};
  }
  // Each run holds the target's lock while its temporary file exists, and
  // this run held it: no run is working on this one.
  if (const std::string owner = platform::OthersInSticky(temp.c_str()); !owner.empty()) {
    return {temp + ": temporary file already exists and belongs to " + owner + ", who or an administrator " +
                "must remove it; " + file + " left unchanged",
            ""};
  }
  // One this user may remove, but another user's: not a leftover of this
  // user's runs, perhaps put there on purpose.
  if (const std::string owner = platform::OtherUsersFile(temp.c_str()); !owner.empty()) {
    return {temp + ": temporary file already exists and belongs to " + owner + ", not to you; find out what it " +
                "is before you remove it; " + file + " left unchanged",
            ""};
  }
  // Marked whole by a run on this file that a kill stopped before the rename.
  const std::string mark = platform::TemporaryMark(temp.c_str());
  const std::size_t cut = mark.find(' ');
  const std::string base = temp.substr(temp.find_last_of("/\\") + 1);
  if (cut != std::string::npos && mark.substr(cut + 1) + ".enctmp" == base) {
    return {temp + ": the whole " + mark.substr(0, cut) + " result of a run on " + file +
                " that was stopped before it replaced the file; to use it: mv " + temp + " " + file +
                "; to drop it: rm " + temp + "; " + file + " left unchanged",
            ""};
  }
  return {temp + ": temporary file already exists, perhaps left by an interrupted run; " +
              "check its content, remove it, then try again; " + file + " left unchanged",
          ""};
}

}  // namespace

FailureAccount AccountForFailure(const KeyContext& ctx, const char* path) {
  const std::string file(path);
  switch (ctx.status) {
    case StatusNone:
    case StatusInputOpenFailed:
      if (ctx.error == 0) return {};
      // A file that is there but could not be opened is there as it was.
      return {file + ": " + platform::ErrorText(ctx.error), platform::IsNotFound(ctx.error) ? "" : kUnchanged};
    case StatusEmptyInput:
      return {};
    case StatusTempOpenFailed:
      return TemporaryFailure(ctx, path);
    default:
      break;
  }
  for (const Reason& row : kReasons) {
    if (row.status != ctx.status || (row.detail != ctx.detail && row.detail != kAnyDetail)) continue;
    std::string reason = file + row.words;
    if (row.with_error) reason += platform::ErrorText(ctx.error);
    return {reason, row.unchanged ? kUnchanged : ""};
  }
  return {file + ": failed", ""};
}

std::string DescribeFailure(const KeyContext& ctx, const char* path) {
  const FailureAccount account = AccountForFailure(ctx, path);
  return account.reason + account.outcome;
}

}  // namespace tarnwick
