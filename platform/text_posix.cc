// POSIX text: arguments reach the program as the bytes they are, so the
// legacy encoding is the text itself.
#include <string>
#include <string_view>

#include "platform.h"

namespace tarnwick::platform {

std::string LegacyBytes(std::string_view text) { return std::string(text); }

bool LegacyHoldsAll(std::string_view, std::string*, unsigned*) { return true; }

}  // namespace tarnwick::platform
