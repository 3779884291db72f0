/*
 * Checks the three steps that turn a window handle into an integer: unwrapping by host version,
 * converting a window id, and refusing a missing result.
 */
#include "shell/window_handle.h"

#include <limits>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

namespace plexo::shell {
namespace {

int g_handleTarget = 0;
const void* const kHandle = &g_handleTarget;
const auto kHandleValue = reinterpret_cast<std::intptr_t>(kHandle);

struct UnwrapCase {
  int majorVersion;
  const void* handle;
  std::optional<std::intptr_t> expected;
};

TEST(UnwrapHandle, AnswersThePointerOnlyForHostsTwoAndThree) {
  // A null handle gives no value even on hosts 2 and 3, so the version alone doesn't decide.
  const UnwrapCase cases[] = {
      {2, kHandle, kHandleValue}, {3, kHandle, kHandleValue}, {3, nullptr, std::nullopt},
      {2, nullptr, std::nullopt}, {1, kHandle, std::nullopt}, {4, kHandle, std::nullopt},
      {0, kHandle, std::nullopt},
  };
  for (const UnwrapCase& c : cases) {
    EXPECT_EQ(UnwrapHandle(c.majorVersion, c.handle), c.expected) << "host " << c.majorVersion;
  }
}

TEST(WindowIdToInteger, AnIdThatFitsConvertsDirectlyWhateverTheHost) {
  // Host 4 has no unwrap function: a direct conversion must not need one.
  EXPECT_EQ(WindowIdToInteger(WId{42}, 4), 42);
  EXPECT_EQ(WindowIdToInteger(WId{0}, 4), 0);
}

TEST(WindowIdToInteger, AnIdTooLargeForTheEngineIsUnwrappedTheHostsWay) {
  // One past the largest intptr_t, so it fits the unsigned WId but not the signed result. Host 3
  // keeps the same bits, which read as a negative number; host 4 can't unwrap and gives nothing.
  const WId large = static_cast<WId>(std::numeric_limits<std::intptr_t>::max()) + 1;
  EXPECT_EQ(WindowIdToInteger(large, 3),
            reinterpret_cast<std::intptr_t>(reinterpret_cast<const void*>(large)));
  EXPECT_EQ(WindowIdToInteger(large, 4), std::nullopt);
}

TEST(RequireHandle, NoHandleIsAnError) {
  EXPECT_EQ(RequireHandle(7), 7);
  EXPECT_THROW((void)RequireHandle(std::nullopt), std::runtime_error);
}

}  // namespace
}  // namespace plexo::shell
