#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/engine/http.h"
#include "platform/engine/objects.h"
#include "platform/engine/protocols.h"
#include "platform/engine/settings.h"

namespace plexo::engine {

// The browser engine as the shell sees it. One per process; every call and
// every callback it makes happens on the GUI thread, one at a time.
class Engine {
 public:
  virtual ~Engine() = default;

  // Starts the engine before any browser exists. Throws when it can't.
  virtual void Initialize(const SettingsMap& settings, const SwitchesMap& switches) = 0;
  // The settings in force ("string_encoding" names the text encoding). Throws
  // std::logic_error before Initialize.
  [[nodiscard]] virtual const SettingsMap& g_applicationSettings() const = 0;
  // One prompt step of the engine's message loop; never blocks.
  virtual void MessageLoopWork() = 0;
  virtual void QuitMessageLoop() = 0;
  // Shuts the engine down; a second call is harmless.
  virtual void Shutdown() = 0;

  // Creates a browser at once; loading navigateUrl starts.
  virtual std::shared_ptr<Browser> CreateBrowserSync(const WindowInfo& windowInfo,
                                                     const BrowserSettings& browserSettings,
                                                     const std::string& navigateUrl) = 0;
  virtual std::shared_ptr<engine::JavascriptBindings> JavascriptBindings(bool bindToFrames,
                                                                         bool bindToPopups) = 0;
  virtual engine::WindowUtils& WindowUtils() = 0;

  // Request.Flags: flag name -> bit.
  [[nodiscard]] virtual const std::map<std::string, int>& RequestFlags() const { return RequestFlagTable(); }
  // WebRequest.Create: sends the request and calls the client back.
  virtual std::shared_ptr<WebRequest> CreateWebRequest(std::shared_ptr<Request> request,
                                                       std::shared_ptr<WebRequestClientProtocol> client) = 0;
};

}  // namespace plexo::engine
