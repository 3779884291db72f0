#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QSocketNotifier>

#include "platform/chromium/engine_core.h"

namespace plexo::chromium {

// Runs the engine's rounds from Qt's event loop as soon as there is work for
// one, between the shell's own message-loop steps: Chromium has written, the
// pipe takes more after it was found full, or shell code posted work.
class PromptRounds {
 public:
  // `round`: one round of the engine's work; `stopped`: whether the engine
  // takes no more work.
  PromptRounds(std::function<void()> round, std::function<bool()> stopped);
  ~PromptRounds();
  PromptRounds(const PromptRounds&) = delete;
  PromptRounds& operator=(const PromptRounds&) = delete;

  // Starts watching the core's pipe, once there is a Qt application; does
  // nothing before that or once watching.
  void Watch(const std::shared_ptr<EngineCore>& core);
  // Runs a round from the event loop soon, once however often it is asked.
  void Soon();
  // After a round: the pipe is watched again for what Chromium writes, and
  // for room while bytes wait for it.
  void Rearm();
  // No more rounds; the pipe is no longer watched (before it closes).
  void Stop();

 private:
  void WatchWrites();

  std::function<void()> round_;
  std::function<bool()> stopped_;
  std::weak_ptr<EngineCore> core_;
  // Tells the pipe when Chromium has written something, so that an idle step
  // reads nothing.
  std::unique_ptr<QSocketNotifier> pipeReadable_;
  // Tells when the pipe takes more after it was found full.
  std::unique_ptr<QSocketNotifier> pipeWritable_;
  // Context of the prompt rounds: they go with it.
  std::unique_ptr<QObject> context_;
  bool queued_ = false;
};

}  // namespace plexo::chromium
