/*
 * Puts a browser's script bindings into its sessions' documents and answers the calls that page
 * script makes on them. Bind and Step both go through Register, which sends what ScriptCommands
 * builds for a session; Step does so only when the bindings' version has moved on. Calls come back
 * through OnBindingCalled, which decodes the payload, checks the calling context, invokes the
 * bindings and has Settle evaluate the outcome in that same context. The session map is shared, so
 * entries are looked up again by id wherever one may have gone in the meantime.
 */
#include "platform/chromium/browser/page_script.h"

#include <QUrl>

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/chromium/json_text.h"
#include "platform/chromium/overwrite.h"
#include "platform/host/runtime.h"

namespace plexo::chromium {

namespace {

using nlohmann::json;

// The product server's origin as Chromium serialises it for a document: the
// host in lower case (ASCII-compatible for a name with other letters) and the
// port, which for https is no default one.
std::string ServerOrigin(const host::Deployment& deployment) {
  std::string host = QUrl::toAce(QString::fromStdString(deployment.serverHost)).toStdString();
  if (host.empty()) host = deployment.serverHost;  // an IPv6 literal, say
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // An origin needs an IPv6 address in brackets: "::1" becomes "[::1]", while a host that already
  // starts with "[" stays as it is.
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  return "https://" + host + ":" + std::to_string(host::kServerPort);
}

Session* Find(Sessions& sessions, const std::string& sessionId) {
  const auto found = sessions.find(sessionId);
  return found == sessions.end() ? nullptr : &found->second;
}

}  // namespace

PageScript::PageScript(std::shared_ptr<EngineCore> core, std::shared_ptr<Sessions> sessions)
    : core_(std::move(core)), sessions_(std::move(sessions)) {}

// Child sessions never qualify, and popups only if the bindings ask for it. True also implies that
// `bindings_` is set, which callers rely on before using it.
bool PageScript::Bindable(const Session& session) const {
  if (!bindings_) return false;
  return session.kind == Session::Kind::Page ||
         (session.kind == Session::Kind::Popup && bindings_->bindToPopups());
}

// Changes the session's state while building the list, as if the commands had been sent already,
// so a caller has to send all of them, in this order.
std::vector<SessionCommand> PageScript::ScriptCommands(const std::string& sessionId) {
  std::vector<SessionCommand> commands;
  Session* session = Find(*sessions_, sessionId);
  if (session == nullptr || !Bindable(*session)) return commands;
  if (!session->bound) {
    commands.push_back({"Runtime.addBinding", {{"name", core_->channel()}}, {}});
    session->bound = true;
  }
  // Without the removal, the earlier document script would run beside the new one in each new
  // document.
  if (!session->scriptId.empty()) {
    commands.push_back({"Page.removeScriptToEvaluateOnNewDocument", {{"identifier", session->scriptId}}, {}});
    session->scriptId.clear();
  }
  // The reply may arrive after the sessions are gone, so the handler holds them weakly and finds
  // its session by id. The identifier it stores is what the next registration removes.
  auto remember = [weak = std::weak_ptr<Sessions>(sessions_), sessionId](const json& reply) {
    const auto sessions = weak.lock();
    if (!sessions) return;
    if (Session* s = Find(*sessions, sessionId)) {
      s->scriptId = Text(reply.value("result", json::object()), "identifier");
    }
  };
  commands.push_back({"Page.addScriptToEvaluateOnNewDocument",
                      {{"source", bindings_->DocumentScript(core_->channel(), core_->settler(),
                                                            ServerOrigin(core_->deployment()))}},
                      remember});
  return commands;
}

void PageScript::Register(const std::string& sessionId, bool wait) {
  DevToolsClient& client = core_->client();
  for (SessionCommand& command : ScriptCommands(sessionId)) {
    if (wait) {
      const json result = client.Call(command.method, command.params, sessionId);
      // Call returns the bare result, but the handlers read a whole reply, so it is wrapped under
      // "result" again.
      if (command.onReply) command.onReply({{"result", result}});
    } else {
      client.Send(command.method, command.params, sessionId, std::move(command.onReply));
    }
  }
}

void PageScript::Bind(std::shared_ptr<ScriptBindings> bindings, bool waitInPage) {
  bindings_ = std::move(bindings);
  // With null bindings nothing is sent; calls from scripts already in a page are then refused
  // through Bindable.
  if (!bindings_) return;
  boundVersion_ = bindings_->version();
  for (auto& [id, session] : *sessions_) Register(id, waitInPage && session.kind == Session::Kind::Page);
}

void PageScript::Step() {
  if (!bindings_ || bindings_->version() == boundVersion_) return;
  boundVersion_ = bindings_->version();
  // Registers from a copy of the ids, not from a live walk of the map; an id no longer there
  // simply yields no commands.
  std::vector<std::string> ids;
  for (const auto& [id, session] : *sessions_) ids.push_back(id);
  for (const auto& id : ids) Register(id, false);
}

void PageScript::OnBindingCalled(Session& session, const json& params) {
  if (Text(params, "name") != core_->channel()) return;
  const std::int64_t contextId = params.value("executionContextId", std::int64_t{0});
  const auto payload = params.find("payload");
  if (payload == params.end() || !payload->is_string()) return;
  std::optional<BindingCall> call = DecodeBindingCall(payload->get_ref<const std::string&>());
  if (!call) return;  // not a call our script made
  // The arguments may hold the user's password: overwritten once the call is
  // done, however it ends.
  const AtScopeEnd overwritten([&call] {
    // Declared after `call`, so this runs before `call` is destroyed; the references below point
    // into it.
    for (auto& arg : call->args) Overwrite(arg);
  });
  const std::int64_t callId = call->id;
  const std::string& name = call->name;
  const std::string& method = call->method;
  const engine::JsArgs& args = call->args;

  const auto context = session.contexts.find(contextId);
  std::string refusal;
  // This test comes first because the later branches dereference both `bindings_` and `context`.
  if (!Bindable(session) || context == session.contexts.end()) {
    refusal = "no bindings in this document";
  } else if (!bindings_->bindToFrames() && context->second.frameId != session.targetId) {
    refusal = "no bindings in sub-frames";
  } else if (!core_->deployment().IsServerOrigin(context->second.origin)) {
    // Only the product's own pages may hand over credentials or close the
    // browser; anything else the browser shows is refused.
    refusal = "refused: not the product server's page";
  } else {
    // Empty if decoding found nothing to object to, and the call then goes ahead.
    refusal = call->refusal;
  }
  if (!refusal.empty()) {
    Settle(session, contextId, callId, false, nullptr, refusal);
    return;
  }
  // Copied because `session` may dangle once Invoke has run.
  const std::string sessionId = session.id;
  // The call may replace this browser's bindings; the running ones stay.
  const std::shared_ptr<ScriptBindings> bindings = bindings_;
  json result;
  std::string error;
  bool ok = true;
  try {
    result = bindings->Invoke(name, method, args);
  } catch (const host::ExitRequest&) {
    // An exit request passes through to the caller, and the page gets no answer.
    throw;
  } catch (const std::exception& e) {
    ok = false;
    error = e.what();
  } catch (...) {
    ok = false;
    error = "native operation failed";
  }
  // The call may have closed this browser (shutDown): the answer then has no
  // page to go to.
  if (Session* still = Find(*sessions_, sessionId)) Settle(*still, contextId, callId, ok, result, error);
}

void PageScript::Settle(const Session& session, std::int64_t contextId, std::int64_t callId, bool ok,
                        const json& value, const std::string& errorText) {
  // Sent without waiting for a reply. The context id matters: the settler has to run in the
  // context that made the call.
  core_->client().Send("Runtime.evaluate",
                       {{"expression", SettleExpression(core_->settler(), callId, ok, value, errorText)},
                        {"contextId", contextId}},
                       session.id);
}

}  // namespace plexo::chromium
