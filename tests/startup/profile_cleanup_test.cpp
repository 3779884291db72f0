// A shell that is killed can't remove its Chromium profile directory: the
// next shell to start removes it, and never the directory of a copy that
// still runs (here: one in a pid namespace of its own, so the single-instance
// guard lets both run, as copies in two containers sharing /tmp would).

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "isolation.h"

namespace plexo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::SizeIs;

constexpr const char* kUp = "loading GUI...";

// The runtime directories the shells made (their users have none).
std::vector<std::string> RuntimeDirectories() {
  std::vector<std::string> found;
  for (const fs::directory_entry& entry : fs::directory_iterator("/tmp")) {
    if (entry.path().filename().string().starts_with("plexo-runtime-")) found.push_back(entry.path());
  }
  return found;
}

// The directory that came with a shell: the one in the list after, not before.
std::string NewDirectory(const std::vector<std::string>& before) {
  for (const std::string& dir : ProfileDirectories()) {
    if (std::find(before.begin(), before.end(), dir) == before.end()) return dir;
  }
  return "";
}

TEST(ProfileCleanup, KilledShellsDirectoryGoesAtTheNextStartARunningCopysStays) {
  const PrivateDisplay display;
  const Bundle bundle;
  const Environment environment = {{"DISPLAY", display.name()}};

  std::string killed;
  std::vector<std::string> killedRuntime;
  {
    RunningShell shell(bundle.executable(), environment);
    ASSERT_TRUE(shell.WaitForLine(kUp)) << shell.out();
    killed = NewDirectory({});
    ASSERT_FALSE(killed.empty());
    killedRuntime = RuntimeDirectories();
    ASSERT_THAT(killedRuntime, SizeIs(1));
    shell.Kill();
  }
  ASSERT_TRUE(fs::exists(killed)) << "SIGKILL gave the shell no chance to remove " << killed;
  ASSERT_TRUE(fs::exists(killedRuntime[0]));
  // Its browser notices the closed pipe and ends too; until then the
  // directory is still in use.
  ASSERT_TRUE(WaitUntil([&] { return LeftoverProcesses(display.Helpers()).empty(); }))
      << ::testing::PrintToString(LeftoverProcesses(display.Helpers()));

  // Someone else's directory in a shared /tmp is not this user's to remove,
  // stale or not. (In a user namespace of an unprivileged run there is no
  // one else to give it to.)
  const fs::path foreign = "/tmp/plexo-chromium-foreign";
  fs::create_directory(foreign);
  std::ofstream(foreign / "owner.lock").put('\n');
  const bool haveForeign = ::chown(foreign.c_str(), 65534, 65534) == 0;
  if (!haveForeign) fs::remove_all(foreign);

  RunningShell next(bundle.executable(), environment);
  ASSERT_TRUE(next.WaitForLine(kUp)) << next.out();
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_FALSE(fs::exists(killedRuntime[0])) << "the killed shell's runtime directory stayed";
  EXPECT_EQ(fs::exists(foreign), haveForeign) << "someone else's directory was removed";
  const std::string running = NewDirectory({foreign});
  ASSERT_FALSE(running.empty());

  RunningShell beside(fs::path("/usr/bin/unshare"), environment,
                      {"--pid", "--fork", "--mount-proc", "--kill-child", bundle.executable()});
  ASSERT_TRUE(beside.WaitForLine(kUp)) << beside.out();
  EXPECT_TRUE(fs::exists(running)) << "the directory of a running copy was removed";
  EXPECT_THAT(ProfileDirectories(), SizeIs(haveForeign ? 3 : 2));  // next's, beside's (and foreign)

  // Nothing of this test stays for the next one in this namespace.
  beside.Kill();
  next.Kill();
  EXPECT_TRUE(WaitUntil([&] { return LeftoverProcesses(display.Helpers()).empty(); }));
  for (const std::string& dir : ProfileDirectories()) fs::remove_all(dir);
  for (const std::string& dir : RuntimeDirectories()) fs::remove_all(dir);
}

}  // namespace
}  // namespace plexo::testing
