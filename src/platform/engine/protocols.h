#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/engine/http.h"

namespace plexo::engine {

class Browser;
class Frame;
class WebRequest;

// Handed to a resource handler: continuing it tells the engine that the
// response headers are ready to be read.
class Callback {
 public:
  virtual ~Callback() = default;
  virtual void Continue() = 0;
};

// What the engine drives for one browser resource request, in this order:
// ProcessRequest once, GetResponseHeaders after the callback was continued,
// then ReadResponse until it answers false. Cookie queries and Cancel may come
// at any time.
class ResourceHandlerProtocol {
 public:
  virtual ~ResourceHandlerProtocol() = default;
  virtual bool ProcessRequest(std::shared_ptr<Request> request, std::shared_ptr<Callback> callback) = 0;
  virtual void GetResponseHeaders(Response& response, std::int64_t& responseLengthOut,
                                  std::string& redirectUrlOut) = 0;
  // Writes at most bytesToRead bytes into dataOut (replacing its content) and
  // their count into bytesReadOut; false at the end of the body.
  virtual bool ReadResponse(std::string& dataOut, std::int64_t bytesToRead, std::int64_t& bytesReadOut,
                            std::shared_ptr<Callback> callback) = 0;
  virtual bool CanGetCookie(const Cookie& cookie) = 0;
  virtual bool CanSetCookie(const Cookie& cookie) = 0;
  virtual void Cancel() = 0;
};

// Attached to a browser; asked once per resource request for a handler.
class ClientHandlerProtocol {
 public:
  virtual ~ClientHandlerProtocol() = default;
  virtual std::shared_ptr<ResourceHandlerProtocol> GetResourceHandler(std::shared_ptr<Browser> browser,
                                                                      std::shared_ptr<Frame> frame,
                                                                      std::shared_ptr<Request> request) = 0;
};

// Receives the events of one web request: OnDownloadData zero or more times
// with the body's pieces in order, then OnRequestComplete exactly once.
class WebRequestClientProtocol {
 public:
  virtual ~WebRequestClientProtocol() = default;
  virtual void OnUploadProgress(WebRequest& webRequest, std::int64_t current, std::int64_t total) = 0;
  virtual void OnDownloadProgress(WebRequest& webRequest, std::int64_t current, std::int64_t total) = 0;
  virtual void OnDownloadData(WebRequest& webRequest, const std::string& data) = 0;
  virtual void OnRequestComplete(WebRequest& webRequest) = 0;
};

}  // namespace plexo::engine
