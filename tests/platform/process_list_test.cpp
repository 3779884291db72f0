#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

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
  // posix_spawn returns once the child has run exec: it is listed under its
  // own name from now on.
  const bool listed = Lists("LongNamedListedProcess");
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

// A directory laid out like /proc, with processes caught in the middle of
// ending: their files fail to read, or are gone.
class ProcFixture {
 public:
  ProcFixture()
      : root_(std::filesystem::temp_directory_path() / ("plexo-fakeproc-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  ~ProcFixture() { std::filesystem::remove_all(root_); }
  ProcFixture(const ProcFixture&) = delete;
  ProcFixture& operator=(const ProcFixture&) = delete;

  void File(const std::string& pid, const std::string& name, const std::string& content) {
    std::filesystem::create_directories(root_ / pid);
    std::ofstream(root_ / pid / name, std::ios::binary) << content;
  }
  // A file that opens but fails in read() (EISDIR here; a process that has
  // just ended gives ESRCH the same way).
  void Unreadable(const std::string& pid, const std::string& name) {
    std::filesystem::create_directories(root_ / pid / name);
  }
  void Symlink(const std::string& pid, const std::string& name, const std::string& target) {
    std::filesystem::create_directories(root_ / pid);
    std::filesystem::create_symlink(target, root_ / pid / name);
  }
  [[nodiscard]] const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// The real user id first, as the kernel writes the line; other ids differ
// to show which one counts.
std::string Status(uid_t real) {
  return "Name:\tx\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t" + std::to_string(real) +
         "\t4242\t4242\t4242\n";
}

constexpr uid_t kOwner = 1000;
constexpr uid_t kOtherUser = 65534;

TEST(ProcProcessList, ProcessesEndingMidReadAreLeftOutAndTheRestListed) {
  ProcFixture proc;
  for (const char* pid : {"10", "11", "12", "13", "14", "15"}) proc.File(pid, "status", Status(kOwner));
  proc.Symlink("10", "exe", "/opt/plexo/Plexoradian (deleted)");  // replaced by an update
  proc.File("11", "cmdline", std::string("/usr/bin/LongNamedListedProcess\0--flag\0", 39));
  proc.File("11", "comm", "LongNamedListed\n");
  proc.Unreadable("12", "cmdline");  // still there: its comm names it
  proc.File("12", "comm", "stillhere\n");
  proc.Unreadable("13", "cmdline");  // ended between the two reads
  proc.Unreadable("14", "cmdline");  // ended while its comm was read
  proc.Unreadable("14", "comm");
  std::filesystem::create_directories(proc.root() / "15");  // ended before anything was read
  proc.File("self", "comm", "notaprocess\n");

  std::vector<std::string> names = ProcProcessList(proc.root(), kOwner).ExecutableNames();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"LongNamedListedProcess", "Plexoradian", "stillhere"}));
}

// Only the owner's processes: another user's may carry any argv[0] (its exe
// link can't be read), and one whose status is gone has ended.
TEST(ProcProcessList, ListsOnlyTheOwnersProcessesByRealUserId) {
  ProcFixture proc;
  proc.File("20", "status", Status(kOwner));
  proc.File("20", "cmdline", std::string("Plexoradian\0", 12));
  proc.File("21", "status", Status(kOtherUser));
  proc.File("21", "cmdline", std::string("Plexoradian\0", 12));
  proc.File("22", "status",
            "Name:\tx\nUid:\t" + std::to_string(kOtherUser) + "\t" + std::to_string(kOwner) + "\t" +
                std::to_string(kOwner) + "\t" + std::to_string(kOwner) + "\n");
  proc.File("22", "cmdline", std::string("Plexoradian\0", 12));  // only its effective id is the owner's
  proc.File("23", "cmdline", std::string("Plexoradian\0", 12));  // no status: ended
  proc.File("24", "status", "Name:\tx\nUid:\tnot-a-number\n");
  proc.File("24", "cmdline", std::string("Plexoradian\0", 12));

  EXPECT_EQ(ProcProcessList(proc.root(), kOwner).ExecutableNames(), std::vector<std::string>{"Plexoradian"});
}

}  // namespace
}  // namespace plexo::platform
