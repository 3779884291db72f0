#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/engine/http.h"
#include "platform/engine/protocols.h"

namespace plexo::engine {

// Describes the native window a browser is created in.
class WindowInfo {
 public:
  void SetAsChild(std::intptr_t parentHandle) { parentHandle_ = parentHandle; }
  [[nodiscard]] std::optional<std::intptr_t> parentHandle() const { return parentHandle_; }

 private:
  std::optional<std::intptr_t> parentHandle_;
};

// The engine's frame object for a request: the document the request came from.
class Frame {
 public:
  virtual ~Frame() = default;
  [[nodiscard]] virtual std::string GetUrl() const = 0;
  [[nodiscard]] virtual bool IsMain() const = 0;
};

// Values crossing between page script and native code.
using JsValue = nlohmann::json;
using JsArgs = std::vector<JsValue>;
// A native function the page can call; throwing rejects the page's call with
// the error's text.
using JsFunction = std::function<JsValue(const JsArgs&)>;

// Thrown by a native operation when the page called it wrongly (argument count
// or type); the page's call is rejected with the message.
class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A native object whose operations page script calls as methods.
class JsObject {
 public:
  virtual ~JsObject() = default;
  [[nodiscard]] virtual std::vector<std::string> JsMethodNames() const = 0;
  virtual JsValue JsCall(const std::string& method, const JsArgs& args) = 0;
};

// Names offered to page script. Made by Engine::JavascriptBindings and handed
// to a browser with SetJavascriptBindings.
class JavascriptBindings {
 public:
  virtual ~JavascriptBindings() = default;
  virtual void SetFunction(const std::string& name, JsFunction function) = 0;
  // The object is not owned: it must outlive the browser it is bound into.
  virtual void SetObject(const std::string& name, JsObject& object) = 0;
  // A plain value offered under a name.
  virtual void SetObject(const std::string& name, const JsValue& value) = 0;
  [[nodiscard]] virtual bool bindToFrames() const = 0;
  [[nodiscard]] virtual bool bindToPopups() const = 0;
};

class Browser {
 public:
  virtual ~Browser() = default;
  virtual void SetClientHandler(std::shared_ptr<ClientHandlerProtocol> handler) = 0;
  virtual void SetJavascriptBindings(std::shared_ptr<JavascriptBindings> bindings) = 0;
  virtual void CloseBrowser() = 0;
};

// Outcome of a web request, as the engine reports it.
enum class RequestStatus { Unknown, Success, IoPending, Canceled, Failed };

// Network error codes of a failed web request (0: none).
namespace net_error {
inline constexpr int kNone = 0;
inline constexpr int kFailed = -2;
inline constexpr int kAborted = -3;
inline constexpr int kTimedOut = -7;
// Chromium's own answer to a body larger than it is willing to take
// (its loaders' size limits): the body is refused, never cut short.
inline constexpr int kInsufficientResources = -12;
inline constexpr int kConnectionClosed = -100;
inline constexpr int kConnectionReset = -101;
inline constexpr int kConnectionRefused = -102;
inline constexpr int kNameNotResolved = -105;
inline constexpr int kAddressUnreachable = -109;
inline constexpr int kSslProtocolError = -107;
inline constexpr int kCertInvalid = -207;
// The proxy the system's settings name can't be reached, or ended the tunnel.
inline constexpr int kProxyConnectionFailed = -130;
// The proxy asked for credentials that were not given (or not accepted).
inline constexpr int kProxyAuthRequested = -127;
// The response can't be read as the server framed it (an unreadable head,
// a Content-Length that isn't a length).
inline constexpr int kInvalidHttpResponse = -370;
// A chunked body whose chunk size or line ends can't be read.
inline constexpr int kInvalidChunkedEncoding = -321;
// The connection ended before any byte of the answer.
inline constexpr int kEmptyResponse = -324;
// The head is larger than the client reads (too long, too many lines).
inline constexpr int kResponseHeadersTooBig = -325;
// Content-Length values that disagree.
inline constexpr int kResponseHeadersMultipleContentLength = -349;
// The connection ended before the body reached its Content-Length.
inline constexpr int kContentLengthMismatch = -354;
// The connection ended inside a chunked body.
inline constexpr int kIncompleteChunkedEncoding = -355;
}  // namespace net_error

// One outgoing request re-issued by the shell.
class WebRequest {
 public:
  virtual ~WebRequest() = default;
  [[nodiscard]] virtual std::shared_ptr<Request> GetRequest() const = 0;
  [[nodiscard]] virtual RequestStatus GetRequestStatus() const = 0;
  [[nodiscard]] virtual int GetRequestError() const = 0;
  [[nodiscard]] virtual std::shared_ptr<Response> GetResponse() const = 0;
  // Stops the request if it still runs, freeing its connection; its client
  // then hears OnRequestComplete with RequestStatus::Canceled (never from
  // inside this call). Harmless once the request has completed.
  virtual void Cancel() = 0;
};

class WindowUtils {
 public:
  virtual ~WindowUtils() = default;
  // Fits the browser hosted in the given native window to that window.
  virtual void OnSize(std::intptr_t windowHandle, std::intptr_t msg, std::intptr_t wparam,
                      std::intptr_t lparam) = 0;
  // Gives keyboard focus to the browser hosted in that window.
  virtual void OnSetFocus(std::intptr_t windowHandle, std::intptr_t msg, std::intptr_t wparam,
                          std::intptr_t lparam) = 0;
};

}  // namespace plexo::engine
