#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/chromium/engine_core.h"
#include "platform/engine/engine.h"

namespace plexo::chromium {

// A frame as the shell sees it: the document a request came from.
class RequestFrame final : public engine::Frame {
 public:
  RequestFrame(std::string url, bool isMain) : url_(std::move(url)), isMain_(isMain) {}
  [[nodiscard]] std::string GetUrl() const override { return url_; }
  [[nodiscard]] bool IsMain() const override { return isMain_; }

 private:
  std::string url_;
  bool isMain_;
};

// One request Chromium paused, driven through the shell's resource handler:
// ProcessRequest; once its callback is continued, the headers and the whole
// body; then one Fetch.fulfillRequest (or Fetch.failRequest for a request that
// failed on the network) in the session that paused it. Chromium sees the
// answer only when it is complete.
class PausedRequest final : public std::enable_shared_from_this<PausedRequest> {
 public:
  PausedRequest(std::shared_ptr<EngineCore> core, std::string sessionId, std::string requestId,
                std::shared_ptr<engine::Request> request, std::shared_ptr<engine::Frame> frame);

  // Asks the client handler for a resource handler and starts it. Answers
  // false once the request has been answered already (refused or failed).
  bool Start(engine::ClientHandlerProtocol& clientHandler, const std::shared_ptr<engine::Browser>& browser);
  // Refuses the request without asking the shell.
  void Fail(const std::string& reason);
  // The browser went away: nothing more is sent and the shell hears no more.
  void Abandon() { finished_ = true; }
  // Chromium no longer waits for the answer: the shell's handler is
  // cancelled, which ends its outgoing request.
  void Cancel();
  // What the Network domain knows the request by, and where it came from.
  void Describe(std::string networkId, std::string frameId, std::string resourceType) {
    networkId_ = std::move(networkId);
    frameId_ = std::move(frameId);
    resourceType_ = std::move(resourceType);
  }
  [[nodiscard]] const std::string& networkId() const { return networkId_; }
  [[nodiscard]] const std::string& frameId() const { return frameId_; }
  [[nodiscard]] const std::string& resourceType() const { return resourceType_; }
  [[nodiscard]] bool finished() const { return finished_; }

  // A document the user navigated to on the product server: should the
  // server not answer it, the shell's own page takes its place (naming the
  // server and the cause, and loading the URL again until it answers)
  // instead of Chromium's bare error page.
  void ShowUnreachablePageFor(std::string serverHost) { unreachableServer_ = std::move(serverHost); }

  // The web request that ProcessRequest created for this request.
  void AttachWebRequest(std::weak_ptr<engine::WebRequest> webRequest) { webRequest_ = std::move(webRequest); }

  // Bytes asked for per ReadResponse.
  static constexpr std::int64_t kReadSize = 1 << 20;
  // Beyond this a body cannot be announced in a DevTools envelope.
  static constexpr std::size_t kLargestBody = std::numeric_limits<std::uint32_t>::max();

 private:
  class StepCallback;
  struct BodyStream;
  enum class Step { Created, Processing, Reading, Streaming, Done };

  void OnHeadersReady();
  [[nodiscard]] std::optional<std::string> FailureOfNetwork() const;
  void StreamBody();
  void FeedBody(BodyStream& stream);
  void ReadBody();
  void Answer();
  void Fulfil(engine::Response& response);
  void FulfilUnreachable(int netError);
  void Finish() {
    finished_ = true;
    step_ = Step::Done;
  }

  std::shared_ptr<EngineCore> core_;
  std::string sessionId_;
  std::string requestId_;
  std::string networkId_;
  std::string frameId_;
  std::string resourceType_;
  std::shared_ptr<engine::Request> request_;
  std::shared_ptr<engine::Frame> frame_;
  std::shared_ptr<engine::ResourceHandlerProtocol> handler_;
  std::weak_ptr<engine::WebRequest> webRequest_;
  engine::Response response_;
  std::int64_t length_ = -1;
  std::string redirectUrl_;
  std::vector<std::uint8_t> body_;
  // While the body streams into the fulfil message.
  std::shared_ptr<BodyStream> stream_;
  std::optional<std::string> unreachableServer_;
  Step step_ = Step::Created;
  bool finished_ = false;
};

}  // namespace plexo::chromium
