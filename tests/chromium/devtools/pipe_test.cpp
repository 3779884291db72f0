// The pipe's mechanics, against small shell children instead of Chromium:
// they answer in well-known ways and start in milliseconds.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/chromium/devtools/pipe.h"

namespace plexo::chromium::devtools {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The scripts read commands from descriptor 3 and write messages to descriptor 4. Those that use
// exec turn the shell itself into the tool, so pid() and the signals sent concern that very
// process and not a shell waiting for it.
std::unique_ptr<DevToolsPipe> Shell(const std::string& script) {
  return DevToolsPipe::Launch({.executable = "/bin/sh", .arguments = {"-c", script}});
}

// Echoes every command back as a reply.
std::unique_ptr<DevToolsPipe> Echo() { return Shell("exec cat <&3 >&4"); }

// The condition is tested before the clock, so it runs at least once even with a zero timeout, and
// it may be called many times: side effects in it must allow for that.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class TempDir : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, which is why the pattern is a writable string and dir_
    // is set from it only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "plexo-pipe-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST(DevToolsPipe, MessagesFlowThroughFds3And4InOrder) {
  auto pipe = Echo();
  const std::vector<json> messages = {{{"id", 1}, {"method", "A"}},
                                      {{"id", 2}, {"params", {{"t", "\u00e9"}}}}};
  for (const json& message : messages) pipe->Send(message);
  for (const json& message : messages) EXPECT_EQ(pipe->WaitForMessage(5s), message);
}

TEST(DevToolsPipe, PreEncodedMessageIsSentAsIs) {
  auto pipe = Echo();
  // The echo decodes to the original map only if Send puts these ready bytes on the pipe without
  // encoding them a second time.
  pipe->Send(EncodeMessage({{"id", 9}}));
  EXPECT_EQ(pipe->WaitForMessage(5s), json({{"id", 9}}));
}

TEST(DevToolsPipe, HundredMiBMessageFlowsBothWays) {
  auto pipe = Echo();
  const json big = {{"id", 1}, {"body", json::binary_t(std::vector<std::uint8_t>(100 << 20, 0xa5))}};
  pipe->Send(big);
  EXPECT_GT(pipe->QueuedBytes(), 0U) << "a pipe cannot take 100 MiB in one write";
  // Flush must keep reading the echo, or cat blocks and nothing moves.
  EXPECT_TRUE(pipe->Flush(60s));
  // A finished Flush says that the last byte was written, not that the whole echo has come back,
  // so the rest may still have to be read here.
  std::optional<json> echoed = pipe->WaitForMessage(60s);
  ASSERT_TRUE(echoed.has_value());
  EXPECT_EQ((*echoed)["body"].get_binary().size(), std::size_t{100} << 20U);
  EXPECT_EQ(*echoed, big);
}

TEST(DevToolsPipe, PollReturnsAtMostWhatWasAskedAndKeepsTheRest) {
  auto pipe = Echo();
  for (int id = 1; id <= 5; ++id) pipe->Send(json{{"id", id}});
  ASSERT_TRUE(pipe->Flush(5s));
  std::vector<int> ids;
  ASSERT_TRUE(WaitUntil(
      [&] {
        // A poll gives zero to two messages, depending on how much of the echo has arrived, so the
        // ids are gathered over several polls. Five messages need at least three that find
        // something.
        const std::vector<json> got = pipe->Poll(2);
        EXPECT_LE(got.size(), 2U);
        for (const json& message : got) ids.push_back(message["id"].get<int>());
        return ids.size() >= 5;
      },
      5s));
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(pipe->Poll(10).empty());
}

TEST(DevToolsPipe, WaitForMessageTimesOut) {
  auto pipe = Shell("exec sleep 30");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pipe->WaitForMessage(100ms), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

TEST(DevToolsPipe, GarbageFromTheChildIsAProtocolError) {
  // The sleep keeps the child and its end of the pipe alive, so the error has to come from the
  // bytes themselves and not from the output ending.
  auto pipe = Shell("printf 'not cbor' >&4; exec sleep 30");
  EXPECT_THROW(
      {
        while (!pipe->PipeClosed()) pipe->WaitForMessage(5s);
      },
      ProtocolError);
}

TEST(DevToolsPipe, ChildEndingIsSeenAndWritingAfterwardsIsHarmless) {
  auto pipe = Shell("exit 0");
  ASSERT_TRUE(WaitUntil([&] { return !pipe->IsRunning(); }, 5s));
  EXPECT_EQ(pipe->WaitForMessage(5s), std::nullopt);
  EXPECT_TRUE(pipe->PipeClosed());
  // A dead reader raises SIGPIPE on write; that must not end us.
  pipe->Send({{"id", 1}, {"body", json::binary_t(std::vector<std::uint8_t>(1 << 20))}});
  EXPECT_FALSE(pipe->Flush(1s));
  EXPECT_TRUE(pipe->WriteClosed());
  // An empty queue is no sign of delivery: Flush has just returned false, and what could not be
  // written was dropped.
  EXPECT_EQ(pipe->QueuedBytes(), 0U);
}

TEST(DevToolsPipe, ChildGetsOnlyStandardStreamsAndThePipe) {
  // A descriptor of ours without close-on-exec must still stay out of the child.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  auto pipe = DevToolsPipe::Launch({.executable = "/bin/sleep", .arguments = {"30"}});
  ::close(leaky);
  const auto childFds = [&pipe] {
    std::vector<int> fds;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pipe->pid()) + "/fd")) {
      fds.push_back(std::stoi(entry.path().filename().string()));
    }
    // Directory iteration has no fixed order, while the comparison with the expected list needs
    // one.
    std::sort(fds.begin(), fds.end());
    return fds;
  };
  // While it starts, the child itself may briefly hold a file of its own open
  // (its locale data, say): look again until it has settled.
  const std::vector<int> expected = {0, 1, 2, 3, 4};
  std::vector<int> fds = childFds();
  // 200 tries of 10 ms give the child about two seconds to settle; after that the last list read
  // is what gets compared.
  for (int attempt = 0; attempt < 200 && fds != expected; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fds = childFds();
  }
  EXPECT_EQ(fds, expected);
  // This is where output goes while no log file is named; ChildOutputGoesToTheNamedLogFile sets
  // PLEXORADIAN_CHROMIUM_LOG to send it elsewhere.
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pipe->pid()) + "/fd/1"), "/dev/null");
}

TEST(DevToolsPipe, TerminateEndsAndReapsTheChildAndMayBeRepeated) {
  auto pipe = Shell("exec sleep 30");
  const pid_t pid = pipe->pid();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(pipe->IsRunning());
  pipe->Terminate(50ms);
  EXPECT_FALSE(pipe->IsRunning());
  // Signal 0 sends nothing and just asks whether the pid exists. It would succeed for a zombie
  // too, so a failure shows that the child was waited for as well as ended.
  EXPECT_NE(::kill(pid, 0), 0) << "child not reaped";
  pipe->Terminate(50ms);
  pipe->Send({{"id", 1}});  // after the end: dropped, no crash
  EXPECT_FALSE(pipe->Flush(10ms));
}

TEST(DevToolsPipe, TerminateClosesTheCommandPipeFirst) {
  // A child that ends on end of input needs no signal at all.
  auto pipe = Shell("cat <&3 >/dev/null; exit 0");
  const auto start = std::chrono::steady_clock::now();
  pipe->Terminate(5s);
  // 5 s is the time Terminate was given; coming back in under 4 s shows that it returns once the
  // child has ended instead of sitting the time out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_FALSE(pipe->IsRunning());
}

TEST(DevToolsPipe, TerminateKillsAChildThatIgnoresSigterm) {
  // An ignored signal stays ignored across exec, so sleep inherits the empty trap and SIGTERM does
  // nothing to it. Terminate has to go on to SIGKILL.
  auto pipe = Shell("trap '' TERM; exec sleep 60");
  pipe->Terminate(10ms);
  EXPECT_FALSE(pipe->IsRunning());
}

TEST(DevToolsPipe, TerminateEndsTheChildsHelpersToo) {
  auto pipe = Shell("sleep 60 & exec sleep 60");
  pipe->Terminate(10ms);
  // A negative pid addresses a whole process group, so this asks whether any member is left. It
  // relies on the child leading a group whose id is its own pid, and on pid() keeping its value
  // after Terminate.
  EXPECT_NE(::kill(-pipe->pid(), 0), 0) << "a helper outlived the child";
}

TEST(DevToolsPipe, DestructorReapsTheChild) {
  pid_t pid = 0;
  {
    auto pipe = Shell("exec sleep 30");
    pid = pipe->pid();
  }
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(TempDir, LaunchNamesAMissingOrUnrunnableExecutable) {
  const std::string plain = (dir_ / "chromium").string();
  std::ofstream(plain) << "#!/bin/sh\n";
  ::chmod(plain.c_str(), 0644);
  // Three ways to be unrunnable: a path that does not exist, a file with mode 0644 and so no
  // execute bit, and a directory. Each error has to carry the path it was about.
  for (const std::string& path : {(dir_ / "missing" / "chromium").string(), plain, dir_.string()}) {
    try {
      DevToolsPipe::Launch({.executable = path, .arguments = {}});
      ADD_FAILURE() << "launched " << path;
    } catch (const std::runtime_error& error) {
      EXPECT_THAT(error.what(), testing::HasSubstr(path));
    }
  }
}

TEST_F(TempDir, ChildOutputGoesToTheNamedLogFile) {
  const std::string log = (dir_ / "chromium.log").string();
  ::setenv("PLEXORADIAN_CHROMIUM_LOG", log.c_str(), 1);
  // The variable is unset right after this call, so Launch must have taken it in by the time it
  // returns.
  auto pipe = Shell("echo out; echo err >&2");
  ::unsetenv("PLEXORADIAN_CHROMIUM_LOG");
  ASSERT_TRUE(WaitUntil([&] { return !pipe->IsRunning(); }, 5s));
  std::stringstream text;
  text << std::ifstream(log).rdbuf();
  // Both streams land in the one file in the order they were written. Waiting for the child to end
  // first makes sure that the text is complete.
  EXPECT_EQ(text.str(), "out\nerr\n");
}

}  // namespace
}  // namespace plexo::chromium::devtools
