#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/engine/engine.h"

namespace plexo::proxy {

class ResourceHandler;

// Collects the body of one re-issued request and, on completion, lets the
// client handler inspect the response before the browser is told that the
// headers are ready.
class WebRequestClient final : public engine::WebRequestClientProtocol {
 public:
  void OnUploadProgress(engine::WebRequest& webRequest, std::int64_t current, std::int64_t total) override;
  void OnDownloadProgress(engine::WebRequest& webRequest, std::int64_t current, std::int64_t total) override;
  void OnDownloadData(engine::WebRequest& webRequest, const std::string& data) override;
  void OnRequestComplete(engine::WebRequest& webRequest) override;

  // Weak: the handler owns this client, so a strong link back would keep both
  // alive forever.
  std::weak_ptr<ResourceHandler> _resourceHandler;
  std::string _data;
  // Bytes in _data once the request has completed; -1 until then.
  std::int64_t _dataLength = -1;
  std::shared_ptr<engine::Response> _response;
};

}  // namespace plexo::proxy
