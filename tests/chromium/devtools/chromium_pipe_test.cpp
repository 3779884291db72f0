// The pipe against the real Chromium: what it accepts and what it sends.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/chromium/devtools/pipe.h"

#ifndef PLEXO_TEST_CHROMIUM
// An empty path makes SetUp skip each test, so a build without a browser configured still runs
// clean of failures.
#define PLEXO_TEST_CHROMIUM ""
#endif

namespace plexo::chromium::devtools {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kReplyTimeout = 30s;

// GoogleTest builds a new fixture for each test, so each one gets its own browser and profile and
// may number its commands from 1.
class Chromium : public testing::Test {
 protected:
  void SetUp() override {
    const std::string executable = PLEXO_TEST_CHROMIUM;
    // A skip returns from SetUp and leaves out the test body, but TearDown still runs, with pipe_
    // null and profile_ empty.
    if (executable.empty() || ::access(executable.c_str(), X_OK) != 0) GTEST_SKIP() << "no Chromium here";
    std::string pattern = (std::filesystem::temp_directory_path() / "plexo-chromium-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so it needs the string's own writable
    // buffer. profile_ is set only after it succeeds, which keeps TearDown from removing anything
    // else.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    profile_ = pattern;
    std::vector<std::string> arguments = {"--headless=new",
                                          "--remote-debugging-pipe=cbor",
                                          "--no-first-run",
                                          "--disable-background-networking",
                                          "--disable-component-update",
                                          "--disable-sync",
                                          "--user-data-dir=" + profile_.string()};
    // Chromium refuses to start as root with its sandbox on, as is common in containers.
    if (::geteuid() == 0) arguments.emplace_back("--no-sandbox");
    arguments.emplace_back("about:blank");
    // Chromium keeps its singleton socket in a directory of TMPDIR, which it
    // removes only when it ends on its own: inside the profile, it goes with it.
    const std::filesystem::path tmp = profile_ / "tmp";
    std::filesystem::create_directory(tmp);
    const char* outer = std::getenv("TMPDIR");
    // Copied into a string, since the setenv below may invalidate the pointer that getenv
    // returned.
    const std::optional<std::string> saved =
        outer != nullptr ? std::optional<std::string>(outer) : std::nullopt;
    ::setenv("TMPDIR", tmp.c_str(), 1);
    pipe_ = DevToolsPipe::Launch({.executable = executable, .arguments = arguments});
    // Put back once the browser is launched: temp_directory_path reads TMPDIR, and a later test in
    // the same process would otherwise look inside a profile that TearDown has removed.
    if (saved) {
      ::setenv("TMPDIR", saved->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  void TearDown() override {
    // The pipe goes first, as a running browser still uses the files in its profile.
    pipe_.reset();
    if (!profile_.empty()) std::filesystem::remove_all(profile_);
  }

  // The reply to command `id`; events met on the way are passed over.
  json ReplyTo(int id) {
    // Waits in slices of a second so that a closed pipe is noticed long before the deadline.
    // Events have no id and read as -1, which no command uses. Replies to other commands are
    // dropped as well, so only one command may be outstanding at a time.
    const auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      std::optional<json> message = pipe_->WaitForMessage(1s);
      if (message && message->value("id", -1) == id) return *message;
      if (pipe_->PipeClosed()) break;
    }
    // A non-fatal failure, because a fatal ASSERT cannot be used in a function that returns a
    // value. The empty object then has no "result" for the caller to find.
    ADD_FAILURE() << "no reply to command " << id;
    return json::object();
  }

  // Without a session id the command goes to the browser itself; with one, it goes to the attached
  // target.
  json Call(int id, const std::string& method, json params = json::object(),
            const std::string& sessionId = "") {
    json command = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!sessionId.empty()) command["sessionId"] = sessionId;
    pipe_->Send(command);
    return ReplyTo(id);
  }

  // Uses up command id 1, so a test that calls this continues with 2.
  std::string PageTargetId() {
    const json reply = Call(1, "Target.getTargets");
    for (const json& target : reply["result"]["targetInfos"]) {
      if (target["type"] == "page") return target["targetId"].get<std::string>();
    }
    ADD_FAILURE() << "no page target in " << reply.dump();
    return "";
  }

  std::filesystem::path profile_;
  std::unique_ptr<DevToolsPipe> pipe_;
};

TEST_F(Chromium, ListsTheInitialPage) {
  const json reply = Call(1, "Target.getTargets");
  ASSERT_TRUE(reply.contains("result")) << reply.dump();
  bool sawPage = false;
  for (const json& target : reply["result"]["targetInfos"]) {
    sawPage = sawPage || (target["type"] == "page" && target["url"] == "about:blank");
  }
  EXPECT_TRUE(sawPage) << reply.dump();
}

TEST_F(Chromium, TakesATwentyMiBBinaryField) {
  // Chromium decodes unknown parameters and then ignores them: a harmless
  // place for a large body, which needs many short writes to get through.
  json params = {{"ballast", json::binary_t(std::vector<std::uint8_t>(20 << 20, 0x42))}};
  const json reply = Call(2, "Target.getTargets", std::move(params));
  EXPECT_TRUE(reply.contains("result")) << reply.dump().substr(0, 300);
  EXPECT_TRUE(pipe_->IsRunning());
}

TEST_F(Chromium, SendsLargeNonAsciiTextThatArrivesWhole) {
  const std::string targetId = PageTargetId();
  const json attached = Call(2, "Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}});
  const std::string sessionId = attached["result"]["sessionId"].get<std::string>();
  // Chromium holds this as UTF-16 and sends it as such: about 16 MiB.
  const json reply =
      Call(3, "Runtime.evaluate", {{"expression", "'\\u00e9\\u4e16'.repeat(4 << 20)"}}, sessionId);
  const std::string& value = reply["result"]["result"]["value"].get_ref<const std::string&>();
  // One repetition is 2 + 3 = 5 bytes in UTF-8, and there are 4 << 20 of them: 20971520 bytes,
  // against 4 bytes each in UTF-16.
  ASSERT_EQ(value.size(), std::size_t{5} * (4U << 20U));
  EXPECT_EQ(value.substr(0, 10), "\u00e9\u4e16\u00e9\u4e16");
}

TEST_F(Chromium, AnswersAMalformedMessageWithAnErrorAndKeepsTheConnection) {
  // Framed correctly, but the map inside never ends.
  std::string broken = EncodeMessage({{"id", 1}, {"method", "Target.getTargets"}});
  // Drops the outer map's closing 0xff and lowers the envelope's length to match, here from 31 to
  // 30. Byte 6 is the lowest of the four length bytes, after the three-byte prefix. Without the
  // second step the envelope would be short, and the test would check framing instead.
  broken.pop_back();
  broken[6] = static_cast<char>(broken[6] - 1);
  pipe_->Send(std::move(broken));
  // Takes the next message whatever its id, because ReplyTo would pass over an error that does not
  // carry the command's id.
  const std::optional<json> error = pipe_->WaitForMessage(kReplyTimeout);
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->contains("error")) << error->dump();
  EXPECT_TRUE(Call(2, "Target.getTargets").contains("result"));
}

TEST_F(Chromium, RefusesIntegersWiderThanInt32SoTheyAreSentAsDoubles) {
  // Were 2^40 sent as a CBOR integer, Chromium would refuse the whole command.
  const json reply = Call(1, "Target.getTargets", {{"wide", std::int64_t{1} << 40}});
  EXPECT_TRUE(reply.contains("result")) << reply.dump();
}

TEST_F(Chromium, TerminateEndsChromium) {
  ASSERT_TRUE(Call(1, "Target.getTargets").contains("result"));
  const pid_t pid = pipe_->pid();
  pipe_->Terminate(5s);
  EXPECT_FALSE(pipe_->IsRunning());
  // Signal 0 delivers nothing and only asks whether the process exists. A zombie still exists, so
  // this also demands that the child was reaped. The negative pid asks the same of the whole
  // process group.
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_NE(::kill(-pid, 0), 0) << "a Chromium helper process outlived the browser";
  // A second call on an ended browser must do no harm.
  pipe_->Terminate(5s);
  // Messages may still be queued after the end, so they are read off first. The loop also stops if
  // five seconds bring nothing, and the check below then decides.
  while (!pipe_->PipeClosed() && pipe_->WaitForMessage(5s)) {
  }
  EXPECT_TRUE(pipe_->PipeClosed());
}

}  // namespace
}  // namespace plexo::chromium::devtools
