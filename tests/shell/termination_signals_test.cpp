#include "shell/termination_signals.h"

#include <csignal>

#include <QCloseEvent>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include "fake/fake_engine.h"
#include "shell/cef_application.h"

namespace plexo::shell {
namespace {

class CountingWindow final : public QWidget {
 public:
  void closeEvent(QCloseEvent* /*event*/) override { ++closeCount; }
  int closeCount = 0;
};

// A termination signal must end the shell the orderly way: the window is
// closed (so it closes its browser) and the event loop returns, instead of
// the process dying with its browser profile left behind.
TEST(TerminationSignalsTest, EachSignalClosesTheWindowsAndEndsTheEventLoop) {
  for (const int signal : TerminationSignals::kSignals) {
    testing::FakeEngine engine;
    CefApplication app({"Plexoradian"}, engine);
    CountingWindow window;
    window.show();
    QTimer::singleShot(0, [signal] { std::raise(signal); });
    bool loopEndedBySignal = true;
    QTimer::singleShot(5000, [&] {
      loopEndedBySignal = false;
      QApplication::quit();
    });
    (void)CefApplication::exec();
    EXPECT_TRUE(loopEndedBySignal) << "signal " << signal;
    EXPECT_EQ(window.closeCount, 1) << "signal " << signal;
  }
}

TEST(TerminationSignalsTest, PreviousHandlersComeBackAfterwards) {
  struct sigaction before {};
  ::sigaction(SIGTERM, nullptr, &before);
  {
    testing::FakeEngine engine;
    CefApplication app({"Plexoradian"}, engine);
  }
  struct sigaction after {};
  ::sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace plexo::shell
