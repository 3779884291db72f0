#include "shell/main_window.h"

#include <stdexcept>

#include "shell/window_handle.h"

namespace plexo::shell {

MainWindow::MainWindow(const ShellContext& context) : QMainWindow(nullptr), context_(context) {
  mainFrame = new MainFrame(context_, this);
  setCentralWidget(mainFrame);
  const platform::ScreenSize screen = context_.screen.PrimaryScreenSize();
  resize(screen.width, screen.height);
  setWindowTitle(QStringLiteral("Plexoradian: Data Visualizations for Matrix Data"));
  setFocusPolicy(Qt::StrongFocus);
  move(0, 0);
}

void MainWindow::createMenu() { (void)menuBar(); }

void MainWindow::focusInEvent(QFocusEvent* /*event*/) {
  const auto* frame = qobject_cast<const MainFrame*>(centralWidget());
  if (frame == nullptr) throw std::logic_error("the main window's central widget is not the browser frame");
  context_.engine.WindowUtils().OnSetFocus(RequireHandle(frame->winIdFixed()), 0, 0, 0);
}

// The event is left as delivered (accepted), so the window goes on to close.
// After the page's shutDown the browser is closed already.
void MainWindow::closeEvent(QCloseEvent* /*event*/) {
  if (!mainFrame->closedByPage()) mainFrame->browser->CloseBrowser();
}

void MainWindow::keyPressEvent(QKeyEvent* /*event*/) {}

}  // namespace plexo::shell
