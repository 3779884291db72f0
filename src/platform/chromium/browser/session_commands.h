#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/chromium/devtools_client.h"

namespace plexo::chromium {

// One command for a session, with what to do with its answer.
struct SessionCommand {
  std::string method;
  nlohmann::json params;
  DevToolsClient::ReplyHandler onReply;
};

// What a page or popup session is told before its page runs: interception,
// script events, child auto-attach, the shell's page rules and context menu
// (reported on `menuChannel`), and the user agent unless it is empty.
[[nodiscard]] std::vector<SessionCommand> PageSetup(const std::string& menuChannel,
                                                    const std::string& userAgent);
// What the session of a worker or out-of-process frame is told before it runs.
[[nodiscard]] std::vector<SessionCommand> ChildSetup();

// Sends the commands in order, then runs `then` once every one has answered
// (an error answer counts: some targets lack some domains).
void SendAllThen(DevToolsClient& client, const std::string& sessionId, std::vector<SessionCommand> commands,
                 std::function<void()> then);

}  // namespace plexo::chromium
