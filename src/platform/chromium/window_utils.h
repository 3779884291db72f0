#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "platform/engine/objects.h"

namespace plexo::chromium {

class ChromiumBrowser;

// Fits and focuses the browser hosted in a native window: Chromium's window
// inside it takes the window's size and the keyboard focus.
class ChromiumWindowUtils final : public engine::WindowUtils {
 public:
  // `browserIn`: the open browser hosted in a native window, if any.
  using BrowserIn = std::function<std::shared_ptr<ChromiumBrowser>(std::intptr_t windowHandle)>;
  explicit ChromiumWindowUtils(BrowserIn browserIn) : browserIn_(std::move(browserIn)) {}
  void OnSize(std::intptr_t windowHandle, std::intptr_t msg, std::intptr_t wparam,
              std::intptr_t lparam) override;
  void OnSetFocus(std::intptr_t windowHandle, std::intptr_t msg, std::intptr_t wparam,
                  std::intptr_t lparam) override;

 private:
  BrowserIn browserIn_;
};

}  // namespace plexo::chromium
