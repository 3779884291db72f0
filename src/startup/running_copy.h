#pragma once

#include <chrono>

namespace plexo::startup {

// The copy of the shell the guard found running, as a refused start reaches
// it: asked to bring its window in front of the user, so that starting the
// program again visibly does something. Never throws and waits a bounded
// time: the refused start ends the same way whatever the answer.
class RunningCopy {
 public:
  virtual ~RunningCopy() = default;
  virtual void AskToComeForward() = 0;
};

// Over the user's private local socket the running shell listens on.
class SocketRunningCopy final : public RunningCopy {
 public:
  static constexpr std::chrono::milliseconds kPatience{2000};
  void AskToComeForward() override;
};

}  // namespace plexo::startup
