#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/chromium/devtools_client.h"
#include "platform/host/deployment.h"

namespace plexo::chromium {

class PausedRequest;

namespace view {
class Desktop;
class WindowKeeper;
}  // namespace view

// What the engine's browsers share: the pipe to Chromium, the deployment, the
// private names of the script channel, and the queue of work that must run
// from the next message-loop step rather than inside the caller (a callback
// continued from shell code must not re-enter that code).
class EngineCore {
 public:
  EngineCore(std::unique_ptr<DevToolsClient> client, host::Deployment deployment, std::string userAgent,
             std::string channel, std::string settler);
  ~EngineCore();
  EngineCore(const EngineCore&) = delete;
  EngineCore& operator=(const EngineCore&) = delete;

  [[nodiscard]] DevToolsClient& client() { return *client_; }
  [[nodiscard]] const host::Deployment& deployment() const { return deployment_; }
  // Chromium's user agent without the "HeadlessChrome" product token.
  [[nodiscard]] const std::string& userAgent() const { return userAgent_; }
  // Name of the binding page script posts its calls on.
  [[nodiscard]] const std::string& channel() const { return channel_; }
  // Name of the page function that settles those calls.
  [[nodiscard]] const std::string& settler() const { return settler_; }

  void Post(std::function<void()> task) {
    posted_.push_back(std::move(task));
    if (wake_) wake_();
  }
  // Called whenever work is posted, so the engine can run it promptly.
  void SetWake(std::function<void()> wake) { wake_ = std::move(wake); }
  // Runs the tasks posted before this call; later ones wait for the next step.
  void RunPosted() {
    std::deque<std::function<void()>> due;
    due.swap(posted_);
    for (auto& task : due) task();
  }

  // Name of the binding the pages report right-clicks on (the shell's
  // context menu).
  std::string menuChannel;
  // The WM_CLASS class Chromium's windows carry in this run.
  std::string runClass;
  // Takes Chromium's windows as Chromium makes them; none without a display.
  std::shared_ptr<view::WindowKeeper> keeper;
  // Chromium's windows on the shell's X11 desktop; null until there is a Qt
  // application on X11 (made at the first call that finds one).
  [[nodiscard]] view::Desktop* Desktop();
  // A fresh off-screen spot for one target's window, where it is told apart
  // from every other window of Chromium.
  [[nodiscard]] int NextWindowSlot() { return ++windowSlots_; }

  // The paused request whose ProcessRequest is running: a web request created
  // meanwhile is the one that answers it.
  PausedRequest* issuing = nullptr;

 private:
  std::unique_ptr<DevToolsClient> client_;
  host::Deployment deployment_;
  std::string userAgent_;
  std::string channel_;
  std::string settler_;
  std::deque<std::function<void()>> posted_;
  std::function<void()> wake_;
  std::unique_ptr<view::Desktop> desktop_;
  int windowSlots_ = 0;
};

// Runs shell code that the engine calls back. An error it lets out is the
// shell's uncaught error and goes to the host's hook; answers false then. The
// host's orderly-exit request passes through untouched.
bool Guarded(const std::function<void()>& shellCode);

}  // namespace plexo::chromium
