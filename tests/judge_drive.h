// The content check driven as the program drives it, for the tests and the
// wrong-password harness: the first chunks in order while the judge cannot
// tell (at most CheckLookAhead), then, when that leaves it undecided or
// random and the file has more chunks, the samples CheckSampleChunks names
// until one settles it otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "tarnwick_format.h"

namespace tarnwick::test {

// The n bytes of chunk `index` as the judge is to see them (decrypted, say);
// valid until the next call.
using ChunkSource = std::function<const std::uint8_t*(std::uint64_t index, std::size_t n)>;

// Shows a content of `size` bytes to judge through chunk, and returns its
// final verdict (Finish): a run is refused when it is Random.
ContentKind JudgeAsTheProgram(ContentJudge& judge, std::uint64_t size, const ChunkSource& chunk);

}  // namespace tarnwick::test
