#pragma once

#include <QMainWindow>

#include "shell/main_frame.h"
#include "shell/shell_context.h"

namespace plexo::shell {

// The shell's only top-level window: hosts the browser frame, starts as large
// as the primary screen, hands focus on to the browser, closes the browser
// when it closes (unless the page's shutDown did, which closes the window),
// and ignores key presses.
class MainWindow final : public QMainWindow {
  Q_OBJECT

 public:
  // Not shown here: the caller sets the flags and shows it.
  explicit MainWindow(const ShellContext& context);

  // Obtains the menu bar and adds nothing to it; nothing in the shell calls it.
  void createMenu();

  // Owned by the window through Qt's parent tree (it is the central widget).
  MainFrame* mainFrame = nullptr;

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  const ShellContext context_;
};

}  // namespace plexo::shell
