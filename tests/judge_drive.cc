/*
 * Feeds a content's chunks to a ContentJudge in the program's order and returns the judge's final
 * verdict.
 */
#include "judge_drive.h"

#include <algorithm>

namespace tarnwick::test {

ContentKind JudgeAsTheProgram(ContentJudge& judge, std::uint64_t size, const ChunkSource& chunk) {
  // Rounded up, so ChunkSize + 1 bytes make two chunks, the second shown with 1 byte.
  const std::uint64_t chunks = (size + ChunkSize - 1) / ChunkSize;
  const auto show = [&](std::uint64_t index) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(ChunkSize, size - index * ChunkSize));
    return judge.Add(chunk(index, n), n);
  };
  ContentKind kind = ContentKind::Unknown;
  std::uint64_t shown = 0;
  while (shown < chunks && shown < CheckLookAhead && kind == ContentKind::Unknown) kind = show(shown++);
  if (kind == ContentKind::Unknown || kind == ContentKind::Random) {
    for (const std::uint64_t index : CheckSampleChunks(chunks, shown)) {
      kind = show(index);
      if (kind != ContentKind::Unknown && kind != ContentKind::Random) break;
    }
  }
  // The verdict is Finish's, which may differ from the last Add.
  return judge.Finish();
}

}  // namespace tarnwick::test
