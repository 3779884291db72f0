// The shell's context menu: the part of a browser that answers the user's
// right-click.

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include "platform/chromium/browser/browser_views.h"
#include "platform/chromium/browser/chromium_browser.h"
#include "platform/chromium/json_text.h"
#include "platform/chromium/page/page_menu.h"

namespace plexo::chromium {

namespace {

using nlohmann::json;

// Blink's editing commands, as a key binding would name them: run by the
// renderer in the focused field like the same items of Chromium's menu
// (Paste reads the desktop's clipboard there, and the page sees its paste
// event).
const char* EditCommand(MenuCommand command) {
  switch (command) {
    case MenuCommand::Undo:
      return "undo";
    case MenuCommand::Redo:
      return "redo";
    case MenuCommand::Cut:
      return "cut";
    case MenuCommand::Copy:
      return "copy";
    case MenuCommand::Paste:
      return "paste";
    case MenuCommand::PastePlainText:
      return "pasteAndMatchStyle";
    case MenuCommand::SelectAll:
      return "selectAll";
    default:
      return nullptr;
  }
}

ClipboardState Clipboard() {
  ClipboardState state;
  const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
  if (data != nullptr) {
    state.anything = !data->formats().isEmpty();
    state.text = data->hasText();
  }
  return state;
}

}  // namespace

void ChromiumBrowser::OnMenuReport(const Session& session, const json& params) {
  const std::optional<MenuTarget> target = ParseMenuReport(Text(params, "payload"));
  view::NativeView* view = views_->ViewOf(session);
  if (!target || view == nullptr) return;
  std::string frameId = session.targetId;
  const auto context = session.contexts.find(params.value("executionContextId", std::int64_t{0}));
  if (context != session.contexts.end() && !context->second.frameId.empty())
    frameId = context->second.frameId;
  const auto items = MenuItems(*target, Clipboard(), core_->deployment().IsServerOrigin(target->link));
  // At the pointer, as Chromium's would be; for the menu key, where the
  // page put its event (the focused element).
  const QPoint where = target->fromKeyboard ? target->screen : QCursor::pos();
  ShowPageMenu(view, items, where,
               [self = weak_from_this(), sessionId = session.id, frameId, link = target->link,
                image = target->image](MenuCommand command) {
                 const auto browser = self.lock();
                 if (!browser || !browser->OwnsSession(sessionId)) return;
                 const bool ofImage = command == MenuCommand::CopyImage;
                 Guarded([&] {
                   browser->CarryOut(sessionId, frameId, ofImage ? image : link, static_cast<int>(command));
                 });
               });
}

void ChromiumBrowser::SendEditCommand(const std::string& sessionId, const std::string& command) {
  // A key event without a key of its own that carries the command: the
  // renderer runs the command where the focus is (the field the click
  // focused), with the rights of the user's own key binding.
  DevToolsClient& client = core_->client();
  client.Send("Input.dispatchKeyEvent", {{"type", "rawKeyDown"}, {"commands", json::array({command})}},
              sessionId);
  client.Send("Input.dispatchKeyEvent", {{"type", "keyUp"}}, sessionId);
}

void ChromiumBrowser::CarryOut(const std::string& sessionId, const std::string& frameId,
                               const std::string& url, int command) {
  const auto chosen = static_cast<MenuCommand>(command);
  if (const char* edit = EditCommand(chosen)) {
    SendEditCommand(sessionId, edit);
    return;
  }
  DevToolsClient& client = core_->client();
  switch (chosen) {
    case MenuCommand::CopyLinkAddress:
      QGuiApplication::clipboard()->setText(QString::fromStdString(url), QClipboard::Clipboard);
      return;
    case MenuCommand::CopyImage:
      // The image as the page loaded it, from Chromium's memory cache.
      client.Send("Page.getResourceContent", {{"frameId", frameId}, {"url", url}}, sessionId,
                  [](const json& reply) {
                    const json result = reply.value("result", json::object());
                    const QByteArray content = QByteArray::fromStdString(Text(result, "content"));
                    const QImage image = QImage::fromData(
                        result.value("base64Encoded", false) ? QByteArray::fromBase64(content) : content);
                    if (!image.isNull()) QGuiApplication::clipboard()->setImage(image, QClipboard::Clipboard);
                  });
      return;
    case MenuCommand::OpenLinkInNewWindow: {
      // From a world of the shell's own in the link's frame, where the
      // page's script can't change window.open: a popup of this page, which
      // the shell shows in a window of its own.
      const std::string expression = "void window.open(" +
                                     json(url).dump(-1, ' ', true, json::error_handler_t::replace) +
                                     ", '_blank', 'popup,noopener')";
      client.Send("Page.createIsolatedWorld", {{"frameId", frameId}, {"worldName", "plexo-menu"}}, sessionId,
                  [weak = std::weak_ptr<EngineCore>(core_), sessionId, expression](const json& reply) {
                    const auto core = weak.lock();
                    const json result = reply.value("result", json::object());
                    if (!core || !result.contains("executionContextId")) return;
                    core->client().Send("Runtime.evaluate",
                                        {{"expression", expression},
                                         {"contextId", result["executionContextId"]},
                                         {"userGesture", true}},
                                        sessionId);
                  });
      return;
    }
    default:
      return;
  }
}

}  // namespace plexo::chromium
