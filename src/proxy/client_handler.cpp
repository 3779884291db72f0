#include "proxy/client_handler.h"

#include <exception>

#include "platform/host/console.h"
#include "platform/host/deployment.h"
#include "proxy/challenge.h"
#include "proxy/resource_handler.h"

namespace plexo::proxy {

ClientHandler::ClientHandler(engine::Engine& engine, host::Console& console,
                             const host::Deployment& deployment)
    : engine_(engine), console_(console), deployment_(deployment) {}

ClientHandler::~ClientHandler() {
  // A handler the engine still holds must not reach back into a dead registry.
  for (const auto& [id, handler] : _resourceHandlers) handler->_clientHandler = nullptr;
}

std::shared_ptr<engine::ResourceHandlerProtocol> ClientHandler::GetResourceHandler(
    std::shared_ptr<engine::Browser> browser, std::shared_ptr<engine::Frame> frame,
    std::shared_ptr<engine::Request> request) {
  auto handler = std::make_shared<ResourceHandler>();
  handler->_clientHandler = this;
  handler->_browser = std::move(browser);
  handler->_frame = std::move(frame);
  handler->_request = std::move(request);
  AddStrongReference(handler);
  return handler;
}

std::string ClientHandler::OnResourceResponse(const std::shared_ptr<engine::Browser>& /*browser*/,
                                              const std::shared_ptr<engine::Frame>& /*frame*/,
                                              const std::shared_ptr<engine::Request>& request,
                                              engine::RequestStatus /*requestStatus*/, int /*requestError*/,
                                              const std::shared_ptr<engine::Response>& response,
                                              std::string data) {
  // The frame detaches itself when it goes; a request completing after that
  // has no Digest state to update, but its browser still gets the answer.
  if (parent == nullptr) return data;
  // Every completed request resets the count, whatever its status: the
  // digest is always computed for count 1.
  parent->_nc = 1;
  CaptureChallenge(request.get(), response.get());
  return data;
}

void ClientHandler::CaptureChallenge(const engine::Request* request, const engine::Response* response) {
  // Only the product's server may set the challenge the credentials are
  // answered to; anyone else could otherwise collect a digest of them.
  if (request == nullptr || response == nullptr || !deployment_.IsServerOrigin(request->GetUrl())) return;
  // An unreadable challenge must never keep the response from the browser, so
  // every failure here leaves the previous record as it was.
  try {
    const engine::HeaderMap headers = response->GetHeaderMap();
    const auto it = headers.find("WWW-Authenticate");
    if (it == headers.end()) return;
    if (auto record = ParseChallenge(it->second)) parent->_serverAuth = std::move(*record);
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch)
  }
}

void ClientHandler::AddStrongReference(const std::shared_ptr<ResourceHandler>& resHandler) {
  ++_resourceHandlerMaxId;
  resHandler->_resourceHandlerId = _resourceHandlerMaxId;
  _resourceHandlers[_resourceHandlerMaxId] = resHandler;
}

void ClientHandler::ReleaseStrongReference(const ResourceHandler& resHandler) {
  const std::optional<int> id = resHandler._resourceHandlerId;
  const auto it = id ? _resourceHandlers.find(*id) : _resourceHandlers.end();
  if (it != _resourceHandlers.end()) {
    _resourceHandlers.erase(it);
    return;
  }
  console_.WriteLine("_ReleaseStrongReference() FAILED: resource handler not found, id = " +
                     (id ? std::to_string(*id) : std::string("None")));
}

}  // namespace plexo::proxy
