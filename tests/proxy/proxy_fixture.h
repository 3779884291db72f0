#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "auth/digest_auth.h"
#include "fake/fake_engine.h"
#include "fake/fake_host.h"
#include "platform/host/deployment.h"
#include "proxy/client_handler.h"
#include "proxy/resource_handler.h"
#include "proxy/web_request_client.h"

namespace plexo::proxy {

inline constexpr const char* kServerUrl = "https://plexo.test:80/newSplashNav.html";
inline constexpr const char* kOtherUrl = "https://elsewhere.test:80/newSplashNav.html";

// One browser request as the engine drives it.
struct Issued {
  std::shared_ptr<ResourceHandler> handler;
  std::shared_ptr<engine::Request> request;
  std::shared_ptr<testing::FakeCallback> callback;
  std::shared_ptr<testing::FakeWebRequest> webRequest;
};

// What the browser ends up with after reading the whole response.
struct Served {
  engine::Response response;
  std::int64_t length = -2;
  std::string body;
};

// A client handler wired to a frame's Digest state and the fake engine.
class ProxyTest : public ::testing::Test {
 protected:
  ProxyTest();

  static host::Deployment TestDeployment();
  std::shared_ptr<ResourceHandler> NewHandler(const std::string& url = kServerUrl);
  // GetResourceHandler then ProcessRequest, as the engine does.
  Issued Issue(const std::string& url = kServerUrl, engine::HeaderMap headers = {});
  // Completes the request with one challenge header (none when empty).
  void CompleteWith(const Issued& issued, int status, const std::string& challenge,
                    const std::vector<std::string>& pieces = {});
  // The engine's side after completion: headers, then reads until false.
  Served Serve(const Issued& issued, std::int64_t bytesToRead = 4096);
  // The frame state once the server's challenge and the page's credentials are in.
  void LogIn();

  testing::FakeEngine engine;
  testing::FakeConsole console;
  host::Deployment deployment = TestDeployment();
  testing::FakeClock clock;
  testing::FakeRandom random{{7}};
  auth::DigestAuth frame{clock, random};
  ClientHandler client{engine, console, deployment};
  std::shared_ptr<testing::FakeBrowser> browser = std::make_shared<testing::FakeBrowser>(engine.log);
  std::shared_ptr<testing::FakeFrame> browserFrame = std::make_shared<testing::FakeFrame>();
};

inline constexpr const char* kProductChallenge =
    "digest nonce=\"abc123\", realm=\"plexo@server\", qop=\"auth\", opaque=\"T3BhcXVl==\"";

}  // namespace plexo::proxy
