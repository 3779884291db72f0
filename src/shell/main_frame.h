#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QWidget>

#include "auth/digest_auth.h"
#include "platform/engine/engine.h"
#include "shell/shell_context.h"

namespace plexo::proxy {
class ClientHandler;
}

namespace plexo::shell {

// Hosts the embedded browser as a native child window, attaches the client
// handler every resource request passes through, and offers the page
// "shutDown" (closes the browser, then the main window, which ends the
// shell), "hideMainWindow" and "table". The frame itself is "table" and
// holds the Digest state (DigestAuth) the request proxy reads through the
// handler's back-reference.
class MainFrame final : public QWidget, public auth::DigestAuth {
  Q_OBJECT

 public:
  // parent is the main window; without one construction fails, after the
  // browser already exists (page script could not minimise anything).
  explicit MainFrame(const ShellContext& context, QWidget* parent = nullptr);
  ~MainFrame() override;
  MainFrame(const MainFrame&) = delete;
  MainFrame& operator=(const MainFrame&) = delete;

  // The native window id as an integer; none when the host can't name it.
  [[nodiscard]] std::optional<std::intptr_t> winIdFixed() const;

  // Whether the page's shutDown has closed the browser: the main window's
  // close that follows has nothing left to close.
  [[nodiscard]] bool closedByPage() const { return closedByPage_; }

  std::shared_ptr<engine::Browser> browser;
  // The window given to the constructor (kept apart from the Qt parent, which
  // setCentralWidget may change).
  QWidget* parent = nullptr;
  std::shared_ptr<proxy::ClientHandler> clientHandler;

 protected:
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FitBrowser();
  void BindScriptInterface();
  void ShutDown();

  const ShellContext context_;
  bool closedByPage_ = false;
};

}  // namespace plexo::shell
