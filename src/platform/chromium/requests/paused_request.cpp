#include "platform/chromium/requests/paused_request.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/chromium/devtools/pipe.h"
#include "platform/chromium/requests/fetch_messages.h"
#include "platform/chromium/requests/unreachable_page.h"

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
      if (step == nullptr) return;  // nothing to resume: the caller asks again
      if (auto alive = request.lock(); alive && !alive->finished()) ((*alive).*step)();
    });
  }

 private:
  std::weak_ptr<EngineCore> core_;
  std::weak_ptr<PausedRequest> request_;
  void (PausedRequest::*step_)();
};

// The fulfil message's body, handed to the pipe a slice at a time as the pipe
// takes it: the shell's copy of the body is the only one, however large.
struct PausedRequest::BodyStream {
  std::shared_ptr<devtools::OutgoingStream> out;
  std::size_t left = 0;  // body bytes still owed
  std::string tail;
  std::string refusedTail;

  // Short of the announced length, the message is padded and refused as a
  // whole, so the page sees a failed load, never a mangled body.
  void End(bool whole) {
    if (out->closed()) return;
    if (!whole) {
      out->AppendZeros(left);
      left = 0;
    }
    out->Append(whole ? std::move(tail) : std::move(refusedTail));
    out->Close();
  }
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
  const bool failed = FailureOfNetwork().has_value();
  if (redirectUrl_.empty() && !failed && length_ >= 0 && std::size_t(length_) <= kLargestBody) {
    StreamBody();
    return;
  }
  if (redirectUrl_.empty() && failed) {
    // Nothing of a failed request's body reaches Chromium: it is not read
    // (and not copied: it may be as large as the limit allows).
    Guarded([&] { handler_->Cancel(); });
    Answer();
    return;
  }
  // The announced length sizes the buffer once; it is only a hint.
  constexpr std::int64_t kLargestReservation = std::int64_t(1) << 30;
  if (length_ > 0) body_.reserve(std::size_t(std::min(length_, kLargestReservation)));
  ReadBody();
}

std::optional<std::string> PausedRequest::FailureOfNetwork() const {
  std::optional<engine::RequestStatus> status;
  int error = engine::net_error::kNone;
  if (auto webRequest = webRequest_.lock()) {
    status = webRequest->GetRequestStatus();
    error = webRequest->GetRequestError();
  }
  if (!IsNetworkFailure(response_.GetStatus(), status)) return std::nullopt;
  return FailureReason(status.value_or(engine::RequestStatus::Failed), error);
}

void PausedRequest::StreamBody() {
  DevToolsClient& client = core_->client();
  const int id = client.NextId();
  StreamedFulfil message;
  try {
    message = EncodeFulfilAround(id, sessionId_, requestId_, response_, std::size_t(length_));
  } catch (const std::length_error&) {
    Guarded([&] { handler_->Cancel(); });
    Fail("Failed");  // the headers took the last of the envelope's room
    return;
  }
  step_ = Step::Streaming;
  stream_ = std::make_shared<BodyStream>();
  stream_->left = std::size_t(length_);
  stream_->tail = std::move(message.tail);
  stream_->refusedTail = std::move(message.refusedTail);
  // Chromium refuses an answer it cannot use (a malformed header, a body
  // that fell short); the page then gets a failed load instead of a request
  // paused for ever.
  stream_->out = client.OpenStream(
      id, [&client, session = sessionId_, request = requestId_](const nlohmann::json& reply) {
        if (!reply.contains("error")) return;
        client.Send("Fetch.failRequest", {{"requestId", request}, {"errorReason", "Failed"}}, session);
      });
  stream_->out->Append(std::move(message.head));
  // Whoever is gone by the time the pipe wants more, the message is ended.
  // The pipe drops this function with the stream, which ends the cycle.
  stream_->out->SetRefill([self = weak_from_this(), body = stream_] {
    if (auto request = self.lock(); request && !request->finished()) {
      request->FeedBody(*body);
    } else {
      body->End(false);
    }
  });
}

// One slice per call: the pipe asks again as soon as it has written it.
void PausedRequest::FeedBody(BodyStream& stream) {
  std::string slice;
  bool more = true;
  std::int64_t read = 0;
  const auto noResume = std::make_shared<StepCallback>(core_, weak_from_this(), nullptr);
  const bool ok = Guarded([&] { more = handler_->ReadResponse(slice, kReadSize, read, noResume); });
  if (ok && more) {
    // True with nothing read: the handler has more later; the pipe asks again.
    std::size_t count = std::min<std::size_t>(read > 0 ? std::size_t(read) : 0, slice.size());
    count = std::min(count, stream.left);  // beyond the announced length: dropped
    slice.resize(count);
    stream.left -= count;
    stream.out->Append(std::move(slice));
    if (stream.left > 0) return;
    // The body is whole; the read that finds it exhausted releases the handler.
    Guarded([&] {
      std::string rest;
      handler_->ReadResponse(rest, kReadSize, read, noResume);
    });
  }
  stream.End(ok && stream.left == 0);
  Finish();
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
  if (redirectUrl_.empty()) {
    if (std::optional<std::string> reason = FailureOfNetwork()) {
      const auto webRequest = webRequest_.lock();
      // A cancelled request (the shell is ending) is no unreachable server,
      // nor is a body past the limit: loading it again would only fetch it again.
      if (unreachableServer_ &&
          !(webRequest && (webRequest->GetRequestStatus() == engine::RequestStatus::Canceled ||
                           webRequest->GetRequestError() == engine::net_error::kInsufficientResources))) {
        FulfilUnreachable(webRequest ? webRequest->GetRequestError() : engine::net_error::kNone);
      } else {
        Fail(*reason);
      }
      return;
    }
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

void PausedRequest::FulfilUnreachable(int netError) {
  engine::Response page;
  page.SetStatus(503);
  page.SetStatusText("Service Unavailable");
  page.SetHeaderMultimap({{"Content-Type", "text/html; charset=utf-8"},
                          {"Cache-Control", "no-store"},
                          {"Retry-After", std::to_string(kUnreachableRetrySeconds)}});
  const std::string html = UnreachablePage(*unreachableServer_, request_->GetUrl(), netError);
  body_.assign(html.begin(), html.end());
  length_ = -1;
  Fulfil(page);
}

void PausedRequest::Cancel() {
  if (finished_) return;
  if (handler_) Guarded([&] { handler_->Cancel(); });
  // Mid-stream the message must still end; the pipe ends it once it sees
  // the request finished. Otherwise Chromium is told, in case it still
  // holds the request (it refuses an id it dropped).
  if (step_ != Step::Streaming) {
    core_->client().Send("Fetch.failRequest", {{"requestId", requestId_}, {"errorReason", "Aborted"}},
                         sessionId_);
  }
  Finish();
}

void PausedRequest::Fail(const std::string& reason) {
  if (finished_) return;
  core_->client().Send("Fetch.failRequest", {{"requestId", requestId_}, {"errorReason", reason}}, sessionId_);
  Finish();
}

}  // namespace plexo::chromium
