#include "platform/chromium/paused_request.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/chromium/fetch_messages.h"

namespace plexo::chromium {

// Continuing it schedules the next step of the request for the next
// message-loop step, never inside the shell code that continued it.
class PausedRequest::StepCallback final : public engine::Callback {
 public:
  StepCallback(std::weak_ptr<EngineCore> core, std::weak_ptr<PausedRequest> request,
               void (PausedRequest::*step)())
      : core_(std::move(core)), request_(std::move(request)), step_(step) {}

  void Continue() override {
    auto core = core_.lock();
    if (!core) return;  // the engine is gone
    core->Post([request = request_, step = step_] {
      if (auto alive = request.lock(); alive && !alive->finished()) ((*alive).*step)();
    });
  }

 private:
  std::weak_ptr<EngineCore> core_;
  std::weak_ptr<PausedRequest> request_;
  void (PausedRequest::*step_)();
};

PausedRequest::PausedRequest(std::shared_ptr<EngineCore> core, std::string sessionId, std::string requestId,
                             std::shared_ptr<engine::Request> request, std::shared_ptr<engine::Frame> frame)
    : core_(std::move(core)),
      sessionId_(std::move(sessionId)),
      requestId_(std::move(requestId)),
      request_(std::move(request)),
      frame_(std::move(frame)) {}

bool PausedRequest::Start(engine::ClientHandlerProtocol& clientHandler,
                          const std::shared_ptr<engine::Browser>& browser) {
  step_ = Step::Processing;
  bool taken = false;
  // Web requests created from here on answer this request.
  core_->issuing = this;
  struct EndIssuing {
    EngineCore& core;
    ~EndIssuing() { core.issuing = nullptr; }
  } endIssuing{*core_};
  const bool ok = Guarded([&] {
    handler_ = clientHandler.GetResourceHandler(browser, frame_, request_);
    if (!handler_) return;
    taken = handler_->ProcessRequest(
        request_, std::make_shared<StepCallback>(core_, weak_from_this(), &PausedRequest::OnHeadersReady));
  });
  // A request the shell declined or failed on is never left waiting, and
  // never goes to the network behind the shell's back.
  if (!ok) {
    Fail("Failed");
  } else if (!handler_) {
    Fail("BlockedByClient");
  } else if (!taken) {
    Fail("Aborted");
  }
  return !finished_;
}

void PausedRequest::OnHeadersReady() {
  if (step_ != Step::Processing) return;  // continued twice
  step_ = Step::Reading;
  if (!Guarded([&] { handler_->GetResponseHeaders(response_, length_, redirectUrl_); })) {
    Fail("Failed");
    return;
  }
  // The announced length sizes the buffer once; it is only a hint.
  constexpr std::int64_t kLargestReservation = std::int64_t(1) << 30;
  if (length_ > 0) body_.reserve(std::size_t(std::min(length_, kLargestReservation)));
  ReadBody();
}

void PausedRequest::ReadBody() {
  if (step_ != Step::Reading) return;
  auto resume = std::make_shared<StepCallback>(core_, weak_from_this(), &PausedRequest::ReadBody);
  std::string chunk;
  bool more = true;
  bool waiting = false;
  const bool ok = Guarded([&] {
    while (more && !waiting && body_.size() <= kLargestBody) {
      std::int64_t read = 0;
      more = handler_->ReadResponse(chunk, kReadSize, read, resume);
      if (!more) break;
      const auto count = std::min<std::size_t>(read > 0 ? std::size_t(read) : 0, chunk.size());
      // True with nothing read: the handler continues `resume` when it has more.
      waiting = count == 0;
      body_.insert(body_.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(count));
    }
  });
  if (ok && body_.size() > kLargestBody) {
    // No envelope can carry it to Chromium: stop the shell's transfer rather
    // than keep gathering a body that can only fail.
    Guarded([&] { handler_->Cancel(); });
    Fail("Failed");
  } else if (!ok) {
    Fail("Failed");
  } else if (!more) {
    Answer();
  }
}

void PausedRequest::Answer() {
  std::optional<engine::RequestStatus> status;
  int error = engine::net_error::kNone;
  if (auto webRequest = webRequest_.lock()) {
    status = webRequest->GetRequestStatus();
    error = webRequest->GetRequestError();
  }
  if (redirectUrl_.empty() && IsNetworkFailure(response_.GetStatus(), status)) {
    Fail(FailureReason(status.value_or(engine::RequestStatus::Failed), error));
    return;
  }
  Fulfil(response_);
}

void PausedRequest::Fulfil(engine::Response& response) {
  if (!redirectUrl_.empty()) {
    response.SetStatus(302);
    response.SetStatusText("Found");
    response.SetHeaderMultimap({{"Location", redirectUrl_}});
    body_.clear();
  } else if (length_ >= 0 && body_.size() > std::size_t(length_)) {
    body_.resize(std::size_t(length_));
  }
  DevToolsClient& client = core_->client();
  const int id = client.NextId();
  std::string encoded;
  try {
    encoded = EncodeFulfil(id, sessionId_, requestId_, response, std::move(body_));
  } catch (const std::length_error&) {
    body_ = {};
    Fail("Failed");  // the headers took the last of the envelope's room
    return;
  }
  body_ = {};
  // Chromium refuses an answer it cannot use (a malformed header, say); the
  // page then gets a failed load instead of a request paused for ever.
  client.SendEncoded(
      id, std::move(encoded),
      [&client, session = sessionId_, request = requestId_](const nlohmann::json& reply) {
        if (!reply.contains("error")) return;
        client.Send("Fetch.failRequest", {{"requestId", request}, {"errorReason", "Failed"}}, session);
      });
  Finish();
}

void PausedRequest::Fail(const std::string& reason) {
  if (finished_) return;
  core_->client().Send("Fetch.failRequest", {{"requestId", requestId_}, {"errorReason", reason}}, sessionId_);
  Finish();
}

}  // namespace plexo::chromium
