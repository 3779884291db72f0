#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/chromium/browser/session.h"
#include "platform/chromium/engine_core.h"
#include "platform/chromium/requests/paused_request.h"
#include "platform/engine/engine.h"

namespace plexo::chromium {

// The requests of one browser: each one Chromium pauses in any of its
// sessions is described, handed to the shell's client handler (or held
// until there is one) and served; the ones Chromium gives up, or whose
// document is gone, are cancelled. Knows of the browser only the sessions
// it is given and the handle the shell's handler is called with.
class BrowserRequests {
 public:
  // `browser`: the browser as the shell's handler sees it, asked for at
  // each request served.
  BrowserRequests(std::shared_ptr<EngineCore> core,
                  std::function<std::shared_ptr<engine::Browser>()> browser);

  void SetClientHandler(std::shared_ptr<engine::ClientHandlerProtocol> handler) {
    clientHandler_ = std::move(handler);
  }

  // Fetch.requestPaused in the session.
  void OnPaused(const Session& session, const nlohmann::json& params);
  // A Network event of a page session (what a request is, and whether
  // Chromium still waits for it).
  void OnNetworkEvent(const std::string& method, const nlohmann::json& params);
  // The frame now shows the document of loaderId ("" : the frame is gone).
  void OnDocumentChanged(const std::string& frameId, const std::string& loaderId);
  // Work of one message-loop step: requests that waited for a client handler.
  void Step();
  // The browser is going: nothing more is sent, nothing more is called.
  void Abandon();

 private:
  void NoteRequest(const nlohmann::json& params);
  // Adds the Sec-Fetch-* headers Chromium's own network stack would have.
  void AddFetchMetadata(const Session& session, const nlohmann::json& params, engine::Request& request) const;
  // A navigation of the top document that one of Chromium's own pages
  // started (the crash page's "Learn more"): it would lead out of the product.
  [[nodiscard]] bool LeavesFromChromiumsPage(const Session& session, const nlohmann::json& params) const;
  void Serve(const std::shared_ptr<PausedRequest>& request);
  // Whether the request belongs to a document its frame no longer shows.
  [[nodiscard]] bool IsLeftBehind(const PausedRequest& request) const;
  void CancelWhere(const std::function<bool(const PausedRequest&)>& given);

  std::shared_ptr<EngineCore> core_;
  std::function<std::shared_ptr<engine::Browser>()> browser_;
  std::shared_ptr<engine::ClientHandlerProtocol> clientHandler_;
  std::deque<std::shared_ptr<PausedRequest>> waiting_;
  std::vector<std::shared_ptr<PausedRequest>> serving_;
  // Network request id -> the document (loader) that made the request, while
  // it loads; frame id -> the document it shows.
  std::map<std::string, std::string> loaders_;
  std::map<std::string, std::string> documents_;
  // What the Network domain tells of a request and Fetch does not, by
  // network request id, while it loads: for its fetch metadata.
  struct RequestNote {
    std::string type;
    std::string initiatorType;
    bool userGesture = false;
    std::vector<std::string> redirectedFrom;
  };
  std::map<std::string, RequestNote> notes_;
};

}  // namespace plexo::chromium
