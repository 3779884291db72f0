#include "proxy/web_request_client.h"

#include <algorithm>
#include <bit>

#include "proxy/client_handler.h"
#include "proxy/resource_handler.h"

namespace plexo::proxy {

void WebRequestClient::OnUploadProgress(engine::WebRequest& /*webRequest*/, std::int64_t /*current*/,
                                        std::int64_t /*total*/) {}

void WebRequestClient::OnDownloadProgress(engine::WebRequest& /*webRequest*/, std::int64_t current,
                                          std::int64_t total) {
  // Room for the announced length at once: grown piece by piece, a large
  // body is copied again at each growth and, for a moment, held twice.
  // Reserving touches no memory yet, but a length no answer could have (the
  // engine refuses bodies past the deployment's limit, at most 2000 MiB) is
  // left to grow as it comes.
  constexpr std::int64_t kLargestReserve = std::int64_t{1} << 31;
  if (current == 0 && total > 0 && total <= kLargestReserve && _data.empty()) {
    _data.reserve(static_cast<std::size_t>(total));
  }
}

void WebRequestClient::OnDownloadData(engine::WebRequest& /*webRequest*/, const std::string& data) {
  const std::size_t needed = _data.size() + data.size();
  if (needed > _data.capacity()) {
    // A body of unknown length grows by copies. Doubled from whatever the
    // first piece was, the last copy could come just short of the whole
    // body and hold it twice; grown to powers of two, a body of up to 2^n
    // bytes never holds more than 2^n at once (each old buffer is given
    // back once copied).
    constexpr std::size_t kSmallestGrowth = std::size_t{1} << 20;
    _data.reserve(std::bit_ceil(std::max(needed, kSmallestGrowth)));
  }
  _data.append(data);
}

void WebRequestClient::OnRequestComplete(engine::WebRequest& webRequest) {
  _response = webRequest.GetResponse();
  const std::shared_ptr<ResourceHandler> handler = _resourceHandler.lock();
  if (!handler || handler->_clientHandler == nullptr) {
    // Nobody is left to serve the body to.
    _dataLength = static_cast<std::int64_t>(_data.size());
    return;
  }
  // The body is moved through the inspection, never copied: it can be large.
  _data = handler->_clientHandler->OnResourceResponse(
      handler->_browser, handler->_frame, webRequest.GetRequest(), webRequest.GetRequestStatus(),
      webRequest.GetRequestError(), _response, std::move(_data));
  _dataLength = static_cast<std::int64_t>(_data.size());
  // Last: once continued, the engine reads response, body and length at once.
  if (handler->_responseHeadersReadyCallback) handler->_responseHeadersReadyCallback->Continue();
}

}  // namespace plexo::proxy
