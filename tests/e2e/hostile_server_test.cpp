// The real shell against a product server that misbehaves on purpose (a
// loopback TLS server on port 80 of the test's own namespaces): whatever it
// sends, the page's request fails or its download is saved, and the shell
// goes on, its memory bounded by the body limit.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QUrl>

#include <gtest/gtest.h>

#include "child.h"
#include "isolation.h"
#include "net/test_authority.h"
#include "net/test_server.h"
#include "normal_user.h"
#include "sanitizer.h"

namespace plexo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// AddressSanitizer keeps freed memory in quarantine (256 MiB) and shadows
// all of it: an instrumented shell's resident size says nothing of what it
// holds.
constexpr bool kResidentSizeMeansSomething = !kUnderAddressSanitizer;

constexpr std::int64_t kMiB = std::int64_t{1} << 20;
constexpr std::int64_t kLimitMib = 32;
const char* const kRuntimeDir = "/tmp/plexo-test-runtime";
// ShellEnvironment's home: the shell's downloads go below it.
const fs::path kDownloads = "/tmp/plexo-test-home/Downloads";

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds patience = 90s) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

CannedResponse Html(const std::string& body) {
  return CannedResponse(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\n",
      body);
}

// The start page: waits until the test says go (so the shell's size can be
// taken first), runs the script, and reports its result to /report?<result>.
std::string StartPage(const std::string& asyncBody) {
  return "<!doctype html><title>hostile</title><script>(async () => {"
         "const wait = ms => new Promise(r => setTimeout(r, ms));"
         "while ((await (await fetch('/go', {cache: 'no-store'})).text()) !== 'go') await wait(100);"
         "let result; try { result = await (async () => {" +
         asyncBody +
         "})(); } catch (e) { result = 'error ' + e; }"
         "await fetch('/report?' + encodeURIComponent(result), {cache: 'no-store'});"
         "})();</script>";
}

// A value of /proc/<pid>/status in kB ("VmRSS", "VmHWM"), as bytes; -1 when gone.
std::int64_t StatusBytes(pid_t pid, const std::string& field) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find(field + ":");
  if (at == std::string::npos) return -1;
  return std::stoll(status.substr(at + field.size() + 1)) * 1024;
}

class HostileServerTest : public ::testing::Test {
 protected:
  HostileServerTest() : server_(TestAuthority::Get().certFile, TestAuthority::Get().keyFile, 80) {
    account_.Own(kRuntimeDir);
    server_.Route("/go", Html("wait"));
  }

  void StartShell(const std::string& script) {
    server_.Route("/newSplashNav.html", Html(StartPage(script)));
    // As a user runs it, the server (port 80) staying root's.
    const QString shell = QString::fromStdString(bundle_.executable().string());
    shell_.emplace(account_.Program(shell), account_.Arguments(shell),
                   account_.Environment(
                       {{"DISPLAY", display_.name()},
                        {"XDG_RUNTIME_DIR", kRuntimeDir},
                        {"PLEXORADIAN_SERVER_HOST", "localhost"},
                        {"PLEXORADIAN_CA_FILE", account_.Readable(TestAuthority::Get().caFile.toStdString())},
                        {"PLEXORADIAN_USE_SYSTEM_PROXY", "0"},
                        {"PLEXORADIAN_MAX_BODY_MIB", std::to_string(kLimitMib)}}));
    ASSERT_TRUE(WaitUntil([&] { return server_.ReceivedFor("/go") > 0 || !shell_->running(); }))
        << "the start page never asked to go" << Transcript();
    ASSERT_TRUE(shell_->running()) << Transcript();
  }

  void Go() { server_.Route("/go", Html("go")); }

  // What the page reported, once it has.
  [[nodiscard]] std::optional<std::string> Report() const {
    for (const ReceivedRequest& request : server_.received()) {
      if (request.target.rfind("/report?", 0) == 0) {
        return QUrl::fromPercentEncoding(QByteArray::fromStdString(request.target.substr(8))).toStdString();
      }
    }
    return std::nullopt;
  }

  [[nodiscard]] std::string Transcript() const {
    return "\n--- shell:\n" + (shell_ ? shell_->out() : std::string());
  }

  PrivateDisplay display_;
  Bundle bundle_;
  ShellAccount account_{bundle_};
  TestServer server_;
  std::optional<Child> shell_;
};

// Bodies past the limit (32 MiB here), announced by Content-Length, chunked
// with no length, and chunked without end: each fetch fails as the body
// passes the limit, not once it is complete (the endless one never is), the
// next request is answered, and the shell, still running, never held more
// than one body's worth.
TEST_F(HostileServerTest, BodiesPastTheLimitFailTheirFetchAndTheShellStaysSmall) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
  constexpr std::int64_t kLarge = 2048 * kMiB;
  CannedResponse announced(ok + "Content-Length: " + std::to_string(kLarge) + "\r\n");
  announced.patternBytes = kLarge;
  CannedResponse chunked(ok + "Transfer-Encoding: chunked\r\n");
  chunked.chunked = true;
  chunked.patternBytes = kLarge;
  CannedResponse endless = chunked;
  endless.patternBytes = std::numeric_limits<std::int64_t>::max();
  server_.Route("/announced", announced);
  server_.Route("/chunked", chunked);
  server_.Route("/endless", endless);
  server_.Route("/good", Html("good"));
  StartShell(R"(
      const outcomes = [];
      for (const u of ['/announced', '/chunked', '/endless']) {
        outcomes.push(await fetch(u, {cache: 'no-store'}).then(r => r.arrayBuffer())
            .then(b => 'loaded ' + b.byteLength, () => 'failed'));
      }
      outcomes.push(await (await fetch('/good', {cache: 'no-store'})).text());
      return outcomes.join(',');)");
  ASSERT_FALSE(HasFatalFailure());
  const pid_t pid = shell_->pid();
  const std::int64_t before = StatusBytes(pid, "VmRSS");
  Go();
  std::int64_t largest = 0;
  ASSERT_TRUE(WaitUntil([&] {
    largest = std::max(largest, StatusBytes(pid, "VmRSS"));
    return Report().has_value() || !shell_->running();
  })) << Transcript();
  EXPECT_EQ(Report().value_or("no report"), "failed,failed,failed,good") << Transcript();
  EXPECT_TRUE(shell_->running()) << Transcript();
  // Peak since start, so no sample can miss it.
  const std::int64_t peak = StatusBytes(pid, "VmHWM");
  if (kResidentSizeMeansSomething) {
    EXPECT_LT(peak, (kLimitMib + 64) * kMiB)
        << "resident before: " << before / kMiB << " MiB, largest seen " << largest / kMiB << " MiB";
  }
  // Each stopped near the limit: the rest of its 2 GiB was never sent.
  for (const char* path : {"/announced", "/chunked", "/endless"}) {
    EXPECT_LT(server_.PatternSentFor(path), (kLimitMib + 64) * kMiB) << path;
  }
}

// A download whose suggested name is longer than the file system takes
// (300 bytes, most of them two-byte characters): saved under a shortened
// name with its extension, and the shell goes on.
TEST_F(HostileServerTest, ADownloadNamedTooLongIsSavedUnderAShortenedName) {
  std::string encoded;
  for (int i = 0; i < 148; ++i) encoded += "%C3%A9";
  CannedResponse download(
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
      "Content-Disposition: attachment; filename*=UTF-8''" +
          encoded + ".txt\r\n",
      "hello");
  server_.Route("/download", download);
  server_.Route("/good", Html("good"));
  fs::remove_all(kDownloads);
  StartShell(R"(
      const a = document.createElement('a');
      a.href = '/download';
      document.body.appendChild(a);
      a.click();
      return (await (await fetch('/good', {cache: 'no-store'})).text());)");
  ASSERT_FALSE(HasFatalFailure());
  Go();
  std::vector<fs::path> saved;
  ASSERT_TRUE(WaitUntil([&] {
    saved.clear();
    std::error_code error;
    for (fs::directory_iterator it(kDownloads, error), end; !error && it != end; it.increment(error)) {
      saved.push_back(it->path());
    }
    return !saved.empty() || !shell_->running();
  })) << "nothing saved"
      << Transcript();
  ASSERT_EQ(saved.size(), 1U);
  const std::string name = saved[0].filename().string();
  EXPECT_LE(name.size(), 255U) << name;
  EXPECT_EQ(saved[0].extension(), ".txt") << name;
  EXPECT_EQ(name.substr(0, 4), "\xC3\xA9\xC3\xA9") << name;
  EXPECT_EQ(ReadFile(saved[0]), "hello");
  ASSERT_TRUE(WaitUntil([&] { return Report().has_value(); }, 30s)) << Transcript();
  EXPECT_EQ(*Report(), "good");
  // Some time for whatever the move of the file would bring.
  WaitUntil([] { return false; }, 2s);
  EXPECT_TRUE(shell_->running()) << Transcript();
}

}  // namespace
}  // namespace plexo::testing
