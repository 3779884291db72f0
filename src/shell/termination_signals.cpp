#include "shell/termination_signals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include <QApplication>

namespace plexo::shell {
namespace {

// The pair the handler writes to; -1 while no instance exists.
int g_signalFds[2] = {-1, -1};

extern "C" void WriteSignalByte(int /*signal*/) {
  const int savedErrno = errno;
  const char byte = 1;
  (void)!::write(g_signalFds[0], &byte, 1);
  errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals() {
  if (g_signalFds[0] != -1) throw std::logic_error("termination signals are already handled");
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalFds) != 0) {
    throw std::runtime_error("socketpair for termination signals failed: " + std::to_string(errno));
  }
  notifier_ = std::make_unique<QSocketNotifier>(g_signalFds[1], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &TerminationSignals::OnSignal);

  struct sigaction action {};
  action.sa_handler = WriteSignalByte;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &action, &previous_[i]);
}

TerminationSignals::~TerminationSignals() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
  notifier_.reset();
  ::close(g_signalFds[0]);
  ::close(g_signalFds[1]);
  g_signalFds[0] = g_signalFds[1] = -1;
}

void TerminationSignals::OnSignal() {
  char buffer[16];
  // Drain every pending byte: several signals may have come at once.
  ssize_t count = 0;
  do {
    count = ::read(g_signalFds[1], buffer, sizeof buffer);
  } while (count > 0);
  // Closing the windows lets each close its browser; quitting as well ends the
  // loop even when no window is open yet.
  QApplication::closeAllWindows();
  QApplication::quit();
}

}  // namespace plexo::shell
