#pragma once

#include <map>
#include <memory>
#include <string>

#include "auth/digest_auth.h"
#include "platform/engine/engine.h"

namespace plexo::host {
class Console;
struct Deployment;
}  // namespace plexo::host

namespace plexo::proxy {

class ResourceHandler;
class WebRequestClient;

// Attached to the browser: hands every resource request a new ResourceHandler,
// so nothing reaches the network except through the shell, and keeps each
// handler alive until its body has been served.
class ClientHandler final : public engine::ClientHandlerProtocol {
 public:
  ClientHandler(engine::Engine& engine, host::Console& console, const host::Deployment& deployment);
  ~ClientHandler() override;
  ClientHandler(const ClientHandler&) = delete;
  ClientHandler& operator=(const ClientHandler&) = delete;

  // Never declines: every call answers a new, registered handler.
  std::shared_ptr<engine::ResourceHandlerProtocol> GetResourceHandler(
      std::shared_ptr<engine::Browser> browser, std::shared_ptr<engine::Frame> frame,
      std::shared_ptr<engine::Request> request) override;

  [[nodiscard]] engine::Engine& engine() const { return engine_; }
  [[nodiscard]] const host::Deployment& deployment() const { return deployment_; }

  // The frame holding the Digest state; set by the frame right after creation.
  auth::DigestAuth* parent = nullptr;
  // Every handler created and not yet released, by id. Per instance: ids are
  // counted per instance, so a shared map would let a second instance replace
  // the first one's handlers.
  std::map<int, std::shared_ptr<ResourceHandler>> _resourceHandlers;
  // The last id handed out.
  int _resourceHandlerMaxId = 0;

 private:
  friend class ResourceHandler;
  friend class WebRequestClient;

  // Every completed re-issued request passes here before the browser sees it:
  // resets the nonce count and captures the server's challenge. Answers the
  // body to serve (data itself).
  std::string OnResourceResponse(const std::shared_ptr<engine::Browser>& browser,
                                 const std::shared_ptr<engine::Frame>& frame,
                                 const std::shared_ptr<engine::Request>& request,
                                 engine::RequestStatus requestStatus, int requestError,
                                 const std::shared_ptr<engine::Response>& response, std::string data);
  void CaptureChallenge(const engine::Request* request, const engine::Response* response);
  void AddStrongReference(const std::shared_ptr<ResourceHandler>& resHandler);
  void ReleaseStrongReference(const ResourceHandler& resHandler);

  engine::Engine& engine_;
  host::Console& console_;
  const host::Deployment& deployment_;
};

}  // namespace plexo::proxy
