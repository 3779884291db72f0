#include "platform/chromium/browser/session_commands.h"

#include <cstddef>
#include <memory>
#include <utility>

#include "platform/chromium/page/page_menu_script.h"
#include "platform/chromium/view/shell_rules.h"

namespace plexo::chromium {

namespace {

using nlohmann::json;

// Web requests only: Chromium's own schemes (chrome:, chrome-extension:,
// devtools: ..., such as the PDF viewer's files) stay Chromium's, which the
// shell's client could not fetch anyway. data: and blob: are never paused.
json InterceptWeb() {
  return {{"patterns", json::array({{{"urlPattern", "http://*"}}, {{"urlPattern", "https://*"}}})}};
}

// New workers and out-of-process frames start paused until interception is
// on in their own session.
json AutoAttach() { return {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}; }

// Network events say when Chromium stops waiting for a request (the page
// aborted it, or left the document that made it); Fetch alone says nothing.
// Chromium is to keep no copies of bodies for the protocol.
json TellAboutRequests() { return {{"maxTotalBufferSize", 0}, {"maxResourceBufferSize", 0}}; }

}  // namespace

std::vector<SessionCommand> PageSetup(const std::string& menuChannel, const std::string& userAgent) {
  std::vector<SessionCommand> commands = {
      {"Fetch.enable", InterceptWeb(), {}},
      // Page sessions only: enabled in workers' sessions too, pages with
      // workers stopped loading.
      {"Network.enable", TellAboutRequests(), {}},
      {"Runtime.enable", json::object(), {}},
      {"Page.enable", json::object(), {}},
      // Told when the page's renderer crashes (Chromium's crash page shows).
      {"Inspector.enable", json::object(), {}},
      {"Target.setAutoAttach", AutoAttach(), {}},
      {"Page.addScriptToEvaluateOnNewDocument", {{"source", view::ShellRulesScript()}}, {}},
      // The shell's context menu, in every page whatever its origin.
      {"Runtime.addBinding", {{"name", menuChannel}}, {}},
      {"Page.addScriptToEvaluateOnNewDocument", {{"source", PageMenuScript(menuChannel)}}, {}},
  };
  if (!userAgent.empty()) {
    commands.push_back({"Emulation.setUserAgentOverride", {{"userAgent", userAgent}}, {}});
  }
  return commands;
}

std::vector<SessionCommand> ChildSetup() {
  return {{"Fetch.enable", InterceptWeb(), {}}, {"Target.setAutoAttach", AutoAttach(), {}}};
}

void SendAllThen(DevToolsClient& client, const std::string& sessionId, std::vector<SessionCommand> commands,
                 std::function<void()> then) {
  auto left = std::make_shared<std::size_t>(commands.size());
  auto done = std::make_shared<std::function<void()>>(std::move(then));
  if (commands.empty()) {
    (*done)();
    return;
  }
  for (SessionCommand& command : commands) {
    auto onReply = [left, done, own = std::move(command.onReply)](const json& reply) {
      if (own) own(reply);
      if (--*left == 0) (*done)();
    };
    client.Send(command.method, std::move(command.params), sessionId, std::move(onReply));
  }
}

}  // namespace plexo::chromium
