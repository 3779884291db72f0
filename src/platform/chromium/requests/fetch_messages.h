#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/engine/http.h"
#include "platform/engine/objects.h"

namespace plexo::chromium {

// The user agent with Chromium's headless product token made the ordinary one,
// so servers see the browser they would see on a desktop.
std::string WithoutHeadless(std::string userAgent);

// The shell's view of a request Chromium paused (Fetch.requestPaused's
// "request"). None when the request has a body Chromium did not hand over.
std::optional<std::shared_ptr<engine::Request>> RequestFromPaused(const nlohmann::json& pausedRequest);

// Fetch.failRequest's errorReason for a web request that failed.
std::string FailureReason(engine::RequestStatus status, int netError);

// Fetch.fulfillRequest around a body of bodySize bytes that the caller writes
// between head and tail. Should the body fall short, the caller pads it and
// ends with refusedTail instead: the same message for a request Chromium does
// not know, so it is refused as a whole (an error reply) and nothing partial
// reaches the page.
struct StreamedFulfil {
  std::string head;
  std::string tail;
  std::string refusedTail;
};
StreamedFulfil EncodeFulfilAround(int id, const std::string& sessionId, const std::string& requestId,
                                  const engine::Response& response, std::size_t bodySize);

// True when the answer is a failure of the network rather than an HTTP
// response: no status, or the web request did not complete.
bool IsNetworkFailure(int httpStatus, std::optional<engine::RequestStatus> webRequestStatus);

// Fetch.fulfillRequest's responseHeaders: every pair in order, repeats kept;
// the mime type becomes Content-Type when the headers name none.
nlohmann::json ResponseHeaders(const engine::Response& response);

// One encoded Fetch.fulfillRequest command. The body moves into the message
// and is encoded once.
std::string EncodeFulfil(int id, const std::string& sessionId, const std::string& requestId,
                         const engine::Response& response, std::vector<std::uint8_t>&& body);

}  // namespace plexo::chromium
