#include "platform/chromium/prompt_rounds.h"

#include <QCoreApplication>

#include <utility>

namespace plexo::chromium {

PromptRounds::PromptRounds(std::function<void()> round, std::function<bool()> stopped)
    : round_(std::move(round)), stopped_(std::move(stopped)) {}

PromptRounds::~PromptRounds() { Stop(); }

void PromptRounds::Watch(const std::shared_ptr<EngineCore>& core) {
  if (pipeReadable_ || QCoreApplication::instance() == nullptr) return;
  core_ = core;
  DevToolsClient& client = core->client();
  pipeReadable_ = std::make_unique<QSocketNotifier>(client.ReplyFd(), QSocketNotifier::Read);
  // The step reads; the notifier only says that there is something to read.
  QObject::connect(pipeReadable_.get(), &QSocketNotifier::activated, pipeReadable_.get(), [this] {
    pipeReadable_->setEnabled(false);
    if (const auto core = core_.lock()) core->client().HintReadable();
    Soon();
  });
  client.UseReadHints();
  pipeWritable_ = std::make_unique<QSocketNotifier>(client.CommandFd(), QSocketNotifier::Write);
  pipeWritable_->setEnabled(false);
  QObject::connect(pipeWritable_.get(), &QSocketNotifier::activated, pipeWritable_.get(), [this] {
    pipeWritable_->setEnabled(false);
    const auto core = core_.lock();
    if (!core || stopped_()) return;
    // Writing refills a streamed body from its handler: shell code, run here
    // from the event loop as it would be from a step.
    if (Guarded([&core] { core->client().WriteMore(); })) WatchWrites();
  });
  // What Chromium writes and what shell code continues is worked on at once,
  // between two steps; the steps go on as before.
  context_ = std::make_unique<QObject>();
  core->SetWake([this] { Soon(); });
}

void PromptRounds::Soon() {
  if (queued_ || !context_) return;
  queued_ = true;
  QMetaObject::invokeMethod(
      context_.get(),
      [this] {
        queued_ = false;
        Guarded(round_);
      },
      Qt::QueuedConnection);
}

void PromptRounds::Rearm() {
  const auto core = core_.lock();
  if (pipeReadable_ && core && !stopped_() && core->client().WaitsForReadHint())
    pipeReadable_->setEnabled(true);
  WatchWrites();
}

void PromptRounds::WatchWrites() {
  const auto core = core_.lock();
  if (pipeWritable_ && core && !stopped_()) pipeWritable_->setEnabled(core->client().WriteBlocked());
}

void PromptRounds::Stop() {
  pipeReadable_.reset();  // before the pipe it watches closes
  pipeWritable_.reset();
  context_.reset();
  if (const auto core = core_.lock()) core->SetWake(nullptr);
}

}  // namespace plexo::chromium
