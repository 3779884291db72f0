#include "platform/chromium/browser/browser_requests.h"

#include <algorithm>
#include <utility>

#include "platform/chromium/json_text.h"
#include "platform/chromium/requests/fetch_messages.h"
#include "platform/chromium/requests/fetch_metadata.h"

namespace plexo::chromium {

namespace {

using nlohmann::json;

// The top document of the page, from the product server: a load whose
// failure would leave the user before Chromium's bare error page for good.
// Only GET: loading it again must not repeat a form's submission.
bool IsServerDocument(const std::string& targetId, const json& params, const host::Deployment& deployment) {
  const json request = params.value("request", json::object());
  return Text(params, "resourceType") == "Document" && Text(params, "frameId") == targetId &&
         Text(request, "method") == "GET" && deployment.IsServerOrigin(Text(request, "url"));
}

// The frame a request came from, as the shell sees it.
std::shared_ptr<RequestFrame> FrameOf(const Session& session, const json& params) {
  if (session.kind == Session::Kind::Child) return std::make_shared<RequestFrame>(session.url, false);
  const std::string frameId = Text(params, "frameId");
  const auto known = session.frameUrls.find(frameId);
  std::string url;
  if (known != session.frameUrls.end()) {
    url = known->second;
  } else if (Text(params, "resourceType") == "Document") {
    url = Text(params.value("request", json::object()), "url");
  }
  return std::make_shared<RequestFrame>(std::move(url), frameId == session.targetId);
}

}  // namespace

BrowserRequests::BrowserRequests(std::shared_ptr<EngineCore> core,
                                 std::function<std::shared_ptr<engine::Browser>()> browser)
    : core_(std::move(core)), browser_(std::move(browser)) {}

void BrowserRequests::OnNetworkEvent(const std::string& method, const json& params) {
  if (method == "Network.requestWillBeSent") {
    if (const std::string loader = Text(params, "loaderId"); !loader.empty()) {
      loaders_[Text(params, "requestId")] = loader;
    }
    NoteRequest(params);
  } else if (method == "Network.loadingFinished") {
    loaders_.erase(Text(params, "requestId"));
    notes_.erase(Text(params, "requestId"));
  } else if (method == "Network.loadingFailed") {
    // Whatever the cause, Chromium has given the request up: nobody reads
    // the shell's answer any more.
    const std::string networkId = Text(params, "requestId");
    loaders_.erase(networkId);
    notes_.erase(networkId);
    CancelWhere([&](const PausedRequest& request) { return request.networkId() == networkId; });
  }
}

void BrowserRequests::NoteRequest(const json& params) {
  RequestNote& note = notes_[Text(params, "requestId")];
  note.type = Text(params, "type");
  note.initiatorType = Text(params.value("initiator", json::object()), "type");
  note.userGesture = params.value("hasUserGesture", false);
  // A redirect comes as the same request again, with the answer that sent it on.
  if (const auto redirect = params.find("redirectResponse");
      redirect != params.end() && redirect->is_object()) {
    note.redirectedFrom.push_back(Text(*redirect, "url"));
  }
}

void BrowserRequests::AddFetchMetadata(const Session& session, const json& params,
                                       engine::Request& request) const {
  FetchOrigin origin;
  origin.resourceType = Text(params, "resourceType");
  origin.method = request.GetMethod();
  origin.url = request.GetUrl();
  const std::string frameId = Text(params, "frameId");
  origin.topFrame = session.kind != Session::Kind::Child && frameId == session.targetId;
  if (session.kind == Session::Kind::Child) {
    origin.documentUrl = session.url;
  } else if (const auto known = session.frameUrls.find(frameId); known != session.frameUrls.end()) {
    origin.documentUrl = known->second;
  }
  if (const auto note = notes_.find(Text(params, "networkId")); note != notes_.end()) {
    origin.networkType = note->second.type;
    origin.initiatorType = note->second.initiatorType;
    origin.userGesture = note->second.userGesture;
    origin.redirectedFrom = note->second.redirectedFrom;
  }
  engine::HeaderMap headers = request.GetHeaderMap();
  for (auto& [name, value] : FetchMetadata(origin, headers)) headers.emplace(name, value);
  request.SetHeaderMap(std::move(headers));
}

void BrowserRequests::OnPaused(const Session& session, const json& params) {
  if (LeavesFromChromiumsPage(session, params)) {
    // "No content": Chromium stays on the page it shows, as if never asked.
    core_->client().Send("Fetch.fulfillRequest",
                         {{"requestId", Text(params, "requestId")},
                          {"responseCode", 204},
                          {"responsePhrase", "No Content"},
                          {"responseHeaders", json::array()}},
                         session.id);
    return;
  }
  auto request = RequestFromPaused(params.value("request", json::object()));
  if (request) AddFetchMetadata(session, params, **request);
  auto paused = std::make_shared<PausedRequest>(core_, session.id, Text(params, "requestId"),
                                                request ? *request : nullptr, FrameOf(session, params));
  paused->Describe(Text(params, "networkId"), Text(params, "frameId"), Text(params, "resourceType"));
  if (!request) {
    // A body Chromium keeps to itself (an uploaded file) cannot be re-issued
    // faithfully; sending it without its body would be worse than failing.
    paused->Fail("Failed");
    return;
  }
  // Its document may be gone already: Chromium pauses a request late.
  if (IsLeftBehind(*paused)) {
    paused->Cancel();
    return;
  }
  if (session.kind == Session::Kind::Page &&
      IsServerDocument(session.targetId, params, core_->deployment())) {
    paused->ShowUnreachablePageFor(core_->deployment().serverHost);
  }
  if (!clientHandler_) {
    waiting_.push_back(std::move(paused));
    return;
  }
  Serve(paused);
}

bool BrowserRequests::LeavesFromChromiumsPage(const Session& session, const json& params) const {
  if (session.kind == Session::Kind::Child || Text(params, "resourceType") != "Document" ||
      Text(params, "frameId") != session.targetId) {
    return false;
  }
  const std::string url = Text(params.value("request", json::object()), "url");
  // The product's pages, and the page itself again (reloading it), are fine.
  if (core_->deployment().IsServerOrigin(url) || url == session.shownUrl) return false;
  const auto shown = session.frameUrls.find(session.targetId);
  const bool chromiumsPage =
      shown != session.frameUrls.end() &&
      (shown->second.rfind("chrome-error:", 0) == 0 || shown->second.rfind("chrome:", 0) == 0);
  return session.crashed || chromiumsPage;
}

void BrowserRequests::Serve(const std::shared_ptr<PausedRequest>& request) {
  if (request->finished()) return;  // given up while it waited
  serving_.push_back(request);
  request->Start(*clientHandler_, browser_());
}

void BrowserRequests::OnDocumentChanged(const std::string& frameId, const std::string& loaderId) {
  if (frameId.empty()) return;
  if (loaderId.empty()) {
    documents_.erase(frameId);
  } else {
    documents_[frameId] = loaderId;
  }
  // The requests of the document the frame held die with it. A beacon is
  // meant to outlive its page, and Chromium keeps waiting for it; a
  // navigation's own request belongs to the document still to come.
  CancelWhere([&](const PausedRequest& request) { return IsLeftBehind(request); });
}

bool BrowserRequests::IsLeftBehind(const PausedRequest& request) const {
  if (request.frameId().empty() || request.resourceType() == "Ping" || request.resourceType() == "Document") {
    return false;
  }
  const auto loader = loaders_.find(request.networkId());
  if (loader == loaders_.end()) return false;  // not known to belong to any document
  const auto document = documents_.find(request.frameId());
  return document == documents_.end() ? false : document->second != loader->second;
}

void BrowserRequests::CancelWhere(const std::function<bool(const PausedRequest&)>& given) {
  // Copied: cancelling runs shell code, which may change these lists.
  std::vector<std::shared_ptr<PausedRequest>> all(serving_.begin(), serving_.end());
  all.insert(all.end(), waiting_.begin(), waiting_.end());
  for (const auto& request : all) {
    if (!request->finished() && given(*request)) request->Cancel();
  }
}

void BrowserRequests::Step() {
  // Serving runs shell code, which may close the browser: Abandon drops the
  // handler then, and this ends.
  while (clientHandler_ && !waiting_.empty()) {
    auto next = std::move(waiting_.front());
    waiting_.pop_front();
    Serve(next);
  }
  serving_.erase(
      std::remove_if(serving_.begin(), serving_.end(), [](const auto& r) { return r->finished(); }),
      serving_.end());
}

void BrowserRequests::Abandon() {
  for (auto& request : waiting_) request->Abandon();
  for (auto& request : serving_) request->Abandon();
  waiting_.clear();
  serving_.clear();
  loaders_.clear();
  notes_.clear();
  documents_.clear();
  // Holding the handler would keep a cycle alive: its registry holds the
  // resource handlers of requests still in flight, and each of those holds
  // the browser.
  clientHandler_.reset();
}

}  // namespace plexo::chromium
