#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform.h"
#include "test_util.h"

namespace tarnwick::platform {
namespace {

TEST(Platform, TickCountCountsMilliseconds) {
  const std::uint32_t before = TickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::uint32_t elapsed = TickCount() - before;  // wraps like the counter
  EXPECT_GE(elapsed, 190u);
  EXPECT_LT(elapsed, 10000u);
}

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
