// What the shell reads of Chromium's sandbox: off on the command line, and
// Chromium's own words when it can't start it.

#include "platform/chromium/process/sandbox.h"

#include <gtest/gtest.h>

#include <string>

namespace plexo::chromium {
namespace {

TEST(SandboxOff, OnlyTheSwitchItselfTurnsItOff) {
  EXPECT_TRUE(SandboxOff({"--no-first-run", "--no-sandbox", "--app=data:text/html,"}));
  EXPECT_FALSE(
      SandboxOff({"--no-first-run", "--app=data:text/html,--no-sandbox", "--no-sandbox-and-zygote"}));
}

// Debian's Chromium 156, as a normal user where no user namespace can be
// made and no setuid helper is installed.
constexpr const char* kNoUsableSandbox =
    "No usable sandbox! If this is a Debian system, please install the chromium-sandbox package to solve "
    "this "
    "problem. If you want to live dangerously and need an immediate workaround, you can try using "
    "--no-sandbox.";

TEST(SandboxFailure, ChromiumsOwnWordsWithoutTheLogHeadAndNothingForOtherLines) {
  const struct {
    const char* name;
    std::string console;
    std::string said;
  } cases[] = {
      {"after other lines",
       "[7:7:0104/031500.070001:ERROR:dbus/bus.cc(408)] Failed to connect to the bus\n"
       "[21257:21257:0104/031500.072325:ERROR:content/browser/zygote_host/zygote_host_impl_linux.cc:130] " +
           std::string(kNoUsableSandbox) + "\n",
       kNoUsableSandbox},
      {"without a log head", std::string(kNoUsableSandbox) + "\n", kNoUsableSandbox},
      {"a line that only names the sandbox",
       "[1:1:0104/031500.1:WARNING:sandbox/linux/services/credentials.cc(131)] sandbox: Permission denied\n",
       ""},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SandboxFailure(c.console), c.said) << c.name;
}

}  // namespace
}  // namespace plexo::chromium
