// The known formats the content check tells by their start: each is taken
// only when its own structure holds over the first bytes (signatures.cc).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnwick {

// How many bytes of a content's start the signatures may look at: a JPEG's
// first segment (up to 64 KiB) and ISO 9660's primary volume descriptor
// (at 32768) fit.
inline constexpr std::size_t kSignatureHead = 65536;

// The name of the known format whose structure the first n bytes of a content
// hold ("gzip"), as -t shows it; nullptr when none. n may be anything from 0
// to kSignatureHead (a short file gives fewer). Reads only head[0..n).
const char* ValidatedFormat(const std::uint8_t* head, std::size_t n);

}  // namespace tarnwick
