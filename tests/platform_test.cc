#include <gtest/gtest.h>

#include "platform.h"
#include "test_util.h"

namespace tarnwick::platform {
namespace {

// The reason goes into a one-line message that may go on after it: no line
// breaks, no trailing blank or full stop, and some words even for a code the
// system does not know.
TEST(Platform, ErrorTextIsOneLine) {
  for (int code : {test::kNoSuchFile, test::kAlreadyExists, test::kNameTooLong, 987654}) {
    const std::string text = ErrorText(code);
    SCOPED_TRACE("code " + std::to_string(code) + ": " + text);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(text.back(), ' ');
    EXPECT_NE(text.back(), '.');
  }
  EXPECT_TRUE(IsAlreadyExists(test::kAlreadyExists));
  EXPECT_FALSE(IsAlreadyExists(test::kNoSuchFile));
}

}  // namespace
}  // namespace tarnwick::platform
