#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/engine/engine.h"

namespace plexo::proxy {

class ClientHandler;
class WebRequestClient;

// One browser resource request, fetched by the shell itself: re-issued with
// the shell's flags and headers, buffered whole, then served back in slices.
class ResourceHandler final : public engine::ResourceHandlerProtocol,
                              public std::enable_shared_from_this<ResourceHandler> {
 public:
  bool ProcessRequest(std::shared_ptr<engine::Request> request,
                      std::shared_ptr<engine::Callback> callback) override;
  void GetResponseHeaders(engine::Response& response, std::int64_t& responseLengthOut,
                          std::string& redirectUrlOut) override;
  bool ReadResponse(std::string& dataOut, std::int64_t bytesToRead, std::int64_t& bytesReadOut,
                    std::shared_ptr<engine::Callback> callback) override;
  bool CanGetCookie(const engine::Cookie& cookie) override;
  bool CanSetCookie(const engine::Cookie& cookie) override;
  void Cancel() override;

  std::optional<int> _resourceHandlerId;
  // Not owned: the client handler owns this handler through its registry.
  ClientHandler* _clientHandler = nullptr;
  std::shared_ptr<engine::Browser> _browser;
  std::shared_ptr<engine::Frame> _frame;
  std::shared_ptr<engine::Request> _request;
  std::shared_ptr<engine::Callback> _responseHeadersReadyCallback;
  std::shared_ptr<engine::WebRequest> _webRequest;
  std::shared_ptr<WebRequestClient> _webRequestClient;
  // Body bytes already handed to the browser.
  std::int64_t _offsetRead = 0;

 private:
  void AddShellHeaders(engine::Request& request) const;
};

}  // namespace plexo::proxy
