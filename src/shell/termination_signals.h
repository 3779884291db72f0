#pragma once

#include <array>
#include <csignal>
#include <memory>

#include <QObject>
#include <QSocketNotifier>

namespace plexo::shell {

// Turns SIGTERM, SIGINT and SIGHUP (logout, Ctrl+C, a session manager) into
// closing every window from the event loop, so the shell ends the orderly
// way: the browser is closed, the engine shut down and its profile removed.
// A signal handler may do next to nothing, so it only writes a byte that a
// socket notifier picks up on the GUI thread. One instance at a time.
class TerminationSignals final : public QObject {
  Q_OBJECT

 public:
  TerminationSignals();
  ~TerminationSignals() override;
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  static constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

 private:
  void OnSignal();

  std::array<struct sigaction, kSignals.size()> previous_{};
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace plexo::shell
