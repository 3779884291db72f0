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

  // Not the frame itself: the browser holds the bindings and may outlive it.
  const QPointer<MainFrame> self = this;
  jsBindings->SetFunction("shutDown", [self](const engine::JsArgs&) {
    if (!self.isNull()) self->ShutDown();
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

// A closed browser leaves nothing to use in the window: the window closes
// too, and with the last window the event loop and the shell end. Queued:
// this runs inside the engine's call of the page's binding, and closing
// the window ends the loop that call came from.
void MainFrame::ShutDown() {
  if (closedByPage_) return;
  closedByPage_ = true;
  browser->CloseBrowser();
  if (parent != nullptr) QMetaObject::invokeMethod(parent, &QWidget::close, Qt::QueuedConnection);
}

std::optional<std::intptr_t> MainFrame::winIdFixed() const {
  return WindowIdToInteger(winId(), context_.runtime.MajorVersion());
}

void MainFrame::FitBrowser() { context_.engine.WindowUtils().OnSize(RequireHandle(winIdFixed()), 0, 0, 0); }

void MainFrame::moveEvent(QMoveEvent* /*event*/) { FitBrowser(); }

void MainFrame::resizeEvent(QResizeEvent* /*event*/) { FitBrowser(); }

}  // namespace plexo::shell
