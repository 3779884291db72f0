#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/http.h"
#include "platform/engine/objects.h"
#include "platform/engine/protocols.h"
#include "platform/engine/settings.h"

namespace plexo::engine {

// The engine can't start on this machine, for a reason its administrator can
// act on rather than a fault of the program (Chromium's sandbox has nothing
// to stand on): the shell says it in one line, with no stack trace.
class MachineProblem : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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
  // What the user is to know of the started engine's state, one line each
  // (Chromium's sandbox being off); none by default.
  [[nodiscard]] virtual std::vector<std::string> StartNotices() const { return {}; }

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
