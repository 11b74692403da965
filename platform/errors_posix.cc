// POSIX error codes (errno values): their text, and what kind of failure each
// says.
#include <cerrno>
#include <string>
#include <system_error>

#include "platform.h"

namespace tarnwick::platform {

std::string ErrorText(int code) { return std::generic_category().message(code); }

bool IsNotFound(int code) { return code == ENOENT || code == ENOTDIR; }

bool IsReplaced(int code) { return code == ESTALE; }

bool IsBusy(int code) { return code == EWOULDBLOCK || code == EAGAIN; }

bool IsInUse(int) { return false; }

bool IsAlreadyExists(int code) { return code == EEXIST; }

bool IsNameTooLong(int code) { return code == ENAMETOOLONG; }

bool IsLinkOnPath(int code) { return code == ELOOP; }

}  // namespace tarnwick::platform
