#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/system/process_list.h"

extern char** environ;

namespace plexo::platform {
namespace {

bool Lists(const std::string& name) {
  const std::vector<std::string> names = ProcProcessList().ExecutableNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(ProcProcessList, FindsThisProcessByItsExecutablesFileName) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  EXPECT_TRUE(Lists(self)) << self;
}

// The kernel's own record of the name stops at 15 characters: a longer
// executable name must still be listed whole.
TEST(ProcProcessList, ListsNamesLongerThanTheKernelsShortName) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("plexo-proc-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path copy = dir / "LongNamedListedProcess";
  fs::copy_file("/bin/sleep", copy, fs::copy_options::overwrite_existing);

  std::string path = copy.string();
  std::string seconds = "30";
  char* argv[] = {path.data(), seconds.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ), 0);
  bool listed = false;
  for (int i = 0; i < 100 && !listed; ++i) {
    listed = Lists("LongNamedListedProcess");
    if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  fs::remove_all(dir);
  EXPECT_TRUE(listed);
}

// Kernel threads and processes of other users still get a name (command line or comm).
TEST(ProcProcessList, EveryEntryHasAName) {
  const std::vector<std::string> names = ProcProcessList().ExecutableNames();
  EXPECT_GT(names.size(), 1U);
  EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string& n) { return n.empty(); }));
}

}  // namespace
}  // namespace plexo::platform
