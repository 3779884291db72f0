#include "platform/chromium/page_screen.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <utility>

#include "platform/chromium/browser_view.h"
#include "platform/chromium/engine_core.h"

namespace plexo::chromium {

namespace {

using nlohmann::json;

// Chromium sends the screencast's image as a protocol binary: raw bytes over
// the CBOR pipe, base64 text over a JSON one.
QByteArray ImageBytes(const json& params) {
  const auto data = params.find("data");
  if (data == params.end()) return {};
  if (data->is_binary()) {
    const json::binary_t& bytes = data->get_binary();
    return {reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())};
  }
  if (data->is_string()) return QByteArray::fromBase64(QByteArray::fromStdString(data->get<std::string>()));
  return {};
}

QSizeF PageSize(const json& params) {
  const json metadata = params.value("metadata", json::object());
  return {metadata.value("deviceWidth", 0.0), metadata.value("deviceHeight", 0.0)};
}

}  // namespace

std::unique_ptr<PageScreen> PageScreen::Open(std::shared_ptr<EngineCore> core, std::string sessionId,
                                             std::intptr_t hostHandle) {
  // Widgets exist only under a QApplication; a bare core application has no
  // window to show the page in.
  if (hostHandle == 0 || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return nullptr;
  QWidget* host = QWidget::find(static_cast<WId>(hostHandle));
  if (host == nullptr) return nullptr;

  DevToolsClient& client = core->client();
  const std::weak_ptr<EngineCore> weakCore = core;
  const std::string target = sessionId;
  auto* view = new BrowserView(
      *host, [weakCore, target](const std::string& method, json params, std::function<void()> answered) {
        const auto alive = weakCore.lock();
        if (!alive) return;
        DevToolsClient::ReplyHandler onReply;
        if (answered) onReply = [done = std::move(answered)](const json&) { done(); };
        alive->client().Send(method, std::move(params), target, std::move(onReply));
      });
  // The first frame already has the window's size.
  client.Send("Emulation.setDeviceMetricsOverride",
              {{"width", std::max(host->width(), 1)},
               {"height", std::max(host->height(), 1)},
               {"deviceScaleFactor", 1},
               {"mobile", false}},
              sessionId);
  client.Send("Page.startScreencast", {{"format", "jpeg"}, {"quality", 80}, {"everyNthFrame", 1}}, sessionId);
  return std::unique_ptr<PageScreen>(new PageScreen(std::move(core), std::move(sessionId), *view));
}

PageScreen::PageScreen(std::shared_ptr<EngineCore> core, std::string sessionId, BrowserView& view)
    : core_(std::move(core)), sessionId_(std::move(sessionId)), view_(&view) {}

PageScreen::~PageScreen() {
  if (view_) view_->Close();
}

void PageScreen::OnFrame(const json& params) {
  // Chromium sends the next frame only once this one is acknowledged.
  core_->client().Send("Page.screencastFrameAck", {{"sessionId", params.value("sessionId", 0)}}, sessionId_);
  if (view_) view_->ShowFrame(ImageBytes(params), PageSize(params));
}

void PageScreen::Focus() {
  if (view_) view_->setFocus(Qt::OtherFocusReason);
}

}  // namespace plexo::chromium
