#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QTimer>

#include "platform/engine/engine.h"
#include "shell/termination_signals.h"

namespace plexo::shell {

namespace detail {
// argc/argv as QApplication wants them: it keeps references to both for its
// whole life, so they live on the heap and move with the application.
struct ArgumentVector {
  explicit ArgumentVector(const std::vector<std::string>& args);
  std::vector<std::string> strings;
  std::vector<char*> pointers;  // one per string, then a null pointer
  int argc = 0;
};
}  // namespace detail

// The shell's application object: the engine has no message loop of its own
// here, so a 1 ms timer makes one engine step per expiry from Qt's loop.
class CefApplication final : public QApplication {
  Q_OBJECT

 public:
  // args are handed to Qt unchanged; the engine must outlive the object.
  CefApplication(const std::vector<std::string>& args, engine::Engine& engine);
  ~CefApplication() override;
  CefApplication(const CefApplication&) = delete;
  CefApplication& operator=(const CefApplication&) = delete;

  void createTimer();
  // Exactly one engine step.
  void onTimer();
  // Stopping a stopped timer is harmless.
  void stopTimer();

  // Errors thrown by any event handler, slot or timer end in the host's error
  // hook instead of unwinding through Qt, which can't carry them.
  bool notify(QObject* receiver, QEvent* event) override;

  [[nodiscard]] const QTimer* timer() const { return timer_.get(); }

 private:
  CefApplication(std::unique_ptr<detail::ArgumentVector> arguments, engine::Engine& engine);

  std::unique_ptr<detail::ArgumentVector> arguments_;
  engine::Engine& engine_;
  // No Qt parent: the application object owns it.
  std::unique_ptr<QTimer> timer_;
  // SIGTERM and friends close the windows instead of killing the process.
  TerminationSignals terminationSignals_;
};

}  // namespace plexo::shell
