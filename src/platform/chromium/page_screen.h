#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <QPointer>

#include <nlohmann/json.hpp>

namespace plexo::chromium {

class BrowserView;
class EngineCore;

// A page shown in the shell's native window: Chromium's screencast of the
// page painted into a BrowserView inside that window, and the user's input
// sent back to the page. Ending it (destruction) clears the view away.
class PageScreen {
 public:
  // None when no widget of this application has that native handle: the
  // page then renders unseen, as before.
  static std::unique_ptr<PageScreen> Open(std::shared_ptr<EngineCore> core, std::string sessionId,
                                          std::intptr_t hostHandle);
  ~PageScreen();
  PageScreen(const PageScreen&) = delete;
  PageScreen& operator=(const PageScreen&) = delete;

  // A Page.screencastFrame of the page's session.
  void OnFrame(const nlohmann::json& params);
  // Keyboard input goes to the page from now on.
  void Focus();

 private:
  PageScreen(std::shared_ptr<EngineCore> core, std::string sessionId, BrowserView& view);

  std::shared_ptr<EngineCore> core_;
  std::string sessionId_;
  QPointer<BrowserView> view_;
};

}  // namespace plexo::chromium
