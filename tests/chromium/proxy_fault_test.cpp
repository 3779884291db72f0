// The whole road of a request against a server that misbehaves on purpose:
// the real Chromium pauses the page's requests, the shell's own client
// handler re-issues them over its HTTP client to a loopback TLS server, and what
// the page sees is read back from the page.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine_test_main.h"
#include "net/test_authority.h"
#include "net/test_server.h"
#include "platform/chromium/chromium_engine.h"
#include "platform/host/console.h"
#include "proxy/client_handler.h"

namespace plexo::chromium {
namespace {

using namespace std::chrono_literals;
using testing::CannedResponse;

class NullConsole final : public host::Console {
 public:
  void WriteLine(std::string_view /*line*/) override {}
};

CannedResponse Html(const std::string& body, bool keepOpen = true) {
  CannedResponse response(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\n",
      body);
  response.keepOpen = keepOpen;
  return response;
}

// Page script whose result (or error) ends up in the title.
std::string Page(const std::string& asyncBody) {
  return "<!doctype html><html><body><script>(async () => {" + asyncBody +
         "})().then(v => document.title = 'done:' + v, e => document.title = 'done:error ' + e);</script>"
         "</body></html>";
}

class ProxyFaultTest : public ::testing::Test {
 protected:
  ProxyFaultTest() : server_(testing::TestAuthority::Get().certFile, testing::TestAuthority::Get().keyFile) {}

  void SetUp() override { Uncaught().clear(); }
  void TearDown() override {
    if (engine_) engine_->Shutdown();
    for (const auto& error : Uncaught()) ADD_FAILURE() << "uncaught " << error.type << ": " << error.message;
  }

  void Open(const std::string& path) {
    deployment_.serverHost = "plexo.test";
    deployment_.markerHeaderName = "shell";
    deployment_.markerHeaderValue = "plexo";
    deployment_.caFile = testing::TestAuthority::Get().caFile.toStdString();
    deployment_.useSystemProxy = false;
    engine_ = StartEngine(deployment_);
    clientHandler_ = std::make_shared<proxy::ClientHandler>(*engine_, console_, deployment_);
    browser_ = engine_->CreateBrowserSync({}, {}, server_.Url(path));
    browser_->SetClientHandler(clientHandler_);
  }

  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
    return chromium::PumpUntil(*engine_, done, timeout);
  }

  std::string Result(std::chrono::milliseconds timeout = 30s) { return PageResult(*engine_, timeout); }

  testing::TestServer server_;
  NullConsole console_;
  host::Deployment deployment_;
  std::unique_ptr<ChromiumEngine> engine_;
  std::shared_ptr<proxy::ClientHandler> clientHandler_;
  std::shared_ptr<engine::Browser> browser_;
};

// Six answers that can't be read, as many as connections to one server,
// used to hold every one of them: nothing more went out, not even a reload.
TEST_F(ProxyFaultTest, UnreadableAnswersFailTheirFetchAndTheNextRequestsGoOut) {
  std::string manyHeaders;
  for (int i = 0; i < 10000; ++i) manyHeaders += "X-Header-" + std::to_string(i) + ": v\r\n";
  CannedResponse many("HTTP/1.1 200 OK\r\n" + manyHeaders + "Content-Length: 2\r\n", "ok");
  many.keepOpen = true;
  CannedResponse malformed("HTTP/1.1 200 OK\r\nnot a header line\r\nContent-Length: 2\r\n", "ok");
  malformed.keepOpen = true;
  server_.Route("/many", many);
  server_.Route("/malformed", malformed);
  server_.Route("/good", Html("good"));
  server_.Route("/index.html", Html(Page(R"(
      const bad = ['/many', '/malformed', '/many', '/malformed', '/many', '/malformed'];
      const outcomes = await Promise.all(bad.map(u => fetch(u).then(() => 'answered', () => 'failed')));
      if (sessionStorage.getItem('reloaded') === null) {
        sessionStorage.setItem('reloaded', outcomes.join(','));
        location.reload();
        await new Promise(() => {});
      }
      return sessionStorage.getItem('reloaded') + '|' + await (await fetch('/good')).text();)")));
  Open("/index.html");
  EXPECT_EQ(Result(60s), "failed,failed,failed,failed,failed,failed|good");
  EXPECT_EQ(server_.ReceivedFor("/index.html"), 2U);
}

// Answers whose chunked framing breaks partway: read leniently, an invalid
// chunk size is the last chunk and the page gets a truncated body as if it
// were whole. Each fetch must reject instead.
TEST_F(ProxyFaultTest, BrokenChunkedBodiesRejectTheirFetch) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n";
  CannedResponse invalidSize(chunked, "5\r\nhello\r\nzz\r\n world\r\n0\r\n\r\n");
  invalidSize.keepOpen = true;
  CannedResponse noLineEnd(chunked, "5\r\nhelloXX6\r\n world\r\n0\r\n\r\n");
  noLineEnd.keepOpen = true;
  CannedResponse cut(chunked, "5\r\nhello\r\n6\r\n wo");
  server_.Route("/invalid-size", invalidSize);
  server_.Route("/no-line-end", noLineEnd);
  server_.Route("/cut", cut);
  server_.Route("/good", Html("good"));
  server_.Route("/index.html", Html(Page(R"(
      const outcomes = [];
      for (const u of ['/invalid-size', '/no-line-end', '/cut']) {
        outcomes.push(await fetch(u).then(r => r.text()).then(t => 'resolved ' + t, () => 'rejected'));
      }
      return outcomes.join(',') + '|' + await (await fetch('/good')).text();)")));
  Open("/index.html");
  EXPECT_EQ(Result(60s), "rejected,rejected,rejected|good");
}

// Requests the page stops waiting for: each held one of the six connections
// to the server until the server answered, which this one never does.
TEST_F(ProxyFaultTest, RequestsThePageNoLongerWaitsForEndInTheShellToo) {
  CannedResponse hang;
  hang.hang = true;
  for (int i = 1; i <= 6; ++i) server_.Route("/hang?" + std::to_string(i), hang);
  server_.Route("/good", Html("good"));
  server_.Route("/next.html", Html(Page("return await (await fetch('/good')).text();")));
  const struct {
    const char* name;
    const char* leave;  // what the page does once its six requests are out
  } cases[] = {
      {"aborted", "stop.abort(); await Promise.all(started);"},
      {"left by a navigation", "location.href = '/next.html'; await new Promise(() => {});"},
      {"left by a reload",
       "sessionStorage.setItem('reloaded', '1'); location.reload(); await new Promise(() => {});"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Route("/index.html", Html(Page(std::string(R"(
        if (sessionStorage.getItem('reloaded') === null) {
          const stop = new AbortController();
          const started = [1, 2, 3, 4, 5, 6].map(i => fetch('/hang?' + i, {signal: stop.signal}).catch(() => {}));
          await new Promise(r => window.proceed = r);
          )") + c.leave + "}\nreturn await (await fetch('/good')).text();")));
    const std::size_t hanging = server_.ReceivedFor("/hang?6");
    Open("/index.html");
    // Every one of them has reached the server before the page lets them go.
    ASSERT_TRUE(PumpUntil([&] { return server_.ReceivedFor("/hang?6") > hanging; }));
    ASSERT_TRUE(PumpUntil([&] {
      for (int i = 1; i <= 5; ++i) {
        if (server_.ReceivedFor("/hang?" + std::to_string(i)) <= hanging) return false;
      }
      return true;
    }));
    engine_->EvaluateForTest("proceed()");
    EXPECT_EQ(Result(60s), "good");
    engine_->Shutdown();
  }
}

}  // namespace
}  // namespace plexo::chromium
