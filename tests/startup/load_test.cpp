#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake/fake_host.h"
#include "startup/load.h"

namespace plexo::startup {
namespace {

class Load : public ::testing::Test {
 protected:
  testing::FakeConsole console;
  testing::FakeRuntime runtime;
  testing::FakeProcessList processes;
};

TEST_F(Load, AcceptedCopyPrintsTheWelcomeLineOnly) {
  processes.names = {"bash", "Plexoradian"};
  const Loaded loaded = load(console, runtime, processes);
  EXPECT_FALSE(loaded.multiple_instance);
  EXPECT_EQ(console.lines, std::vector<std::string>{std::string(kWelcomeLine)});
}

TEST_F(Load, RefusedCopyPrintsTwoLinesAndExitsWithZero) {
  processes.names = {"Plexoradian", "Plexoradian"};
  try {
    (void)load(console, runtime, processes);
    FAIL() << "the load went on";
  } catch (const host::ExitRequest& exit) {
    EXPECT_EQ(exit.status, 0);
  }
  EXPECT_EQ(console.lines, (std::vector<std::string>{std::string(kWelcomeLine), std::string(kRefusalLine)}));
}

TEST_F(Load, FailingGuardEndsTheLoadAfterTheWelcomeLine) {
  processes.fail = true;
  EXPECT_THROW((void)load(console, runtime, processes), std::runtime_error);
  EXPECT_EQ(console.lines, std::vector<std::string>{std::string(kWelcomeLine)});
}

TEST_F(Load, ConsoleFailureIsAnErrorOfTheLoad) {
  console.failWrites = true;
  EXPECT_THROW((void)load(console, runtime, processes), std::runtime_error);
}

TEST_F(Load, LibcefDllFollowsTheWorkingDirectoryAtLoad) {
  namespace fs = std::filesystem;
  const fs::path before = fs::current_path();
  const fs::path elsewhere = fs::canonical(fs::temp_directory_path());
  fs::current_path(elsewhere);
  const Loaded loaded = load(console, runtime, processes);
  fs::current_path(before);
  EXPECT_EQ(loaded.libcef_dll, (elsewhere / "libcef.dll").string());
  EXPECT_EQ(LibcefDllPath(), (before / "libcef.dll").string());
}

}  // namespace
}  // namespace plexo::startup
