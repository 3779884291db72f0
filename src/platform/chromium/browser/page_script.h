#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/chromium/browser/session.h"
#include "platform/chromium/browser/session_commands.h"
#include "platform/chromium/engine_core.h"
#include "platform/chromium/page/script_bindings.h"

namespace plexo::chromium {

// The page's script interface of one browser: the shell's bindings put into
// the documents of its sessions (the binding channel and the document
// script), and the calls page script makes on them, answered in the page.
class PageScript {
 public:
  PageScript(std::shared_ptr<EngineCore> core, std::shared_ptr<Sessions> sessions);

  // Takes the bindings and registers them in every session; `waitInPage`
  // blocks until Chromium has taken them in the page sessions.
  void Bind(std::shared_ptr<ScriptBindings> bindings, bool waitInPage);
  // The commands that put the bindings into the session's next document.
  std::vector<SessionCommand> ScriptCommands(const std::string& sessionId);
  // A call page script posted on the channel of `session`.
  void OnBindingCalled(Session& session, const nlohmann::json& params);
  // Work of one message-loop step: registering again after the bindings changed.
  void Step();
  // Nothing calls the shell's bindings any more.
  void Abandon() { bindings_.reset(); }

 private:
  [[nodiscard]] bool Bindable(const Session& session) const;
  void Register(const std::string& sessionId, bool wait);
  void Settle(const Session& session, std::int64_t contextId, std::int64_t callId, bool ok,
              const nlohmann::json& value, const std::string& errorText);

  std::shared_ptr<EngineCore> core_;
  std::shared_ptr<Sessions> sessions_;
  std::shared_ptr<ScriptBindings> bindings_;
  std::uint64_t boundVersion_ = 0;
};

}  // namespace plexo::chromium
