#include "shell/main_frame.h"

#include <stdexcept>

#include <QPointer>

#include "proxy/client_handler.h"
#include "shell/window_handle.h"

namespace plexo::shell {

MainFrame::MainFrame(const ShellContext& context, QWidget* parentWindow)
    : QWidget(parentWindow), DigestAuth(context.clock, context.random), context_(context) {
  engine::WindowInfo windowInfo;
  windowInfo.SetAsChild(RequireHandle(winIdFixed()));
  parent = parentWindow;
  browser =
      context.engine.CreateBrowserSync(windowInfo, engine::BrowserSettings{}, context.deployment.StartUrl());

  clientHandler = std::make_shared<proxy::ClientHandler>(context.engine, context.console, context.deployment);
  clientHandler->parent = this;
  browser->SetClientHandler(clientHandler);

  BindScriptInterface();
  show();
}

MainFrame::~MainFrame() {
  // The engine may keep the handler past the frame: it must not reach a
  // frame that is gone.
  if (clientHandler) clientHandler->parent = nullptr;
}

void MainFrame::BindScriptInterface() {
  jsBindings = context_.engine.JavascriptBindings(/*bindToFrames=*/false, /*bindToPopups=*/true);

  // Weak: the browser holds the bindings, so a strong reference would keep
  // the browser alive forever.
  const std::weak_ptr<engine::Browser> closeTarget = browser;
  jsBindings->SetFunction("shutDown", [closeTarget](const engine::JsArgs&) {
    if (const auto target = closeTarget.lock()) target->CloseBrowser();
    return engine::JsValue();
  });

  if (parent == nullptr) throw std::invalid_argument("the browser frame needs its main window as parent");
  const QPointer<QWidget> window = parent;
  jsBindings->SetFunction("hideMainWindow", [window](const engine::JsArgs&) {
    if (!window.isNull()) window->showMinimized();
    return engine::JsValue();
  });

  jsBindings->SetObject("table", static_cast<engine::JsObject&>(*this));
  browser->SetJavascriptBindings(jsBindings);
}

std::optional<std::intptr_t> MainFrame::winIdFixed() const {
  return WindowIdToInteger(winId(), context_.runtime.MajorVersion());
}

void MainFrame::FitBrowser() { context_.engine.WindowUtils().OnSize(RequireHandle(winIdFixed()), 0, 0, 0); }

void MainFrame::moveEvent(QMoveEvent* /*event*/) { FitBrowser(); }

void MainFrame::resizeEvent(QResizeEvent* /*event*/) { FitBrowser(); }

}  // namespace plexo::shell
