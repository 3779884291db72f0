#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include "platform/chromium/view/window_choice.h"

struct xcb_connection_t;
struct xcb_key_press_event_t;
// xcb-keysyms' table (xcb_key_symbols_t), named as its header declares it.
struct _XCBKeySymbols;  // NOLINT(bugprone-reserved-identifier)

namespace plexo::chromium::view {

class NativeView;
class WindowKeeper;

// Chromium's windows on the X11 desktop the shell's own windows are on (Qt's
// own connection to it): finding a target's page window, and the input
// plumbing an embedded window needs because its keys and clicks go to
// Chromium, not to Qt.
class Desktop final : public QObject, public QAbstractNativeEventFilter {
 public:
  // None when Qt does not run on X11: Chromium's windows can then not be
  // made children of the shell's.
  static std::unique_ptr<Desktop> Open(std::int64_t chromiumPid, std::string runClass, WindowKeeper& keeper);
  ~Desktop() override;
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // One target's wait for its page window; dropping it ends the wait.
  struct Search {
    WantedWindow wanted;
    std::function<void(XWindow)> found;
  };
  // `found` runs once, from the event loop, when the window is there.
  std::shared_ptr<Search> Find(int x, int y, std::function<void(XWindow)> found);
  // The window no longer belongs to any target.
  void Release(XWindow window) {
    taken_.erase(window);
    stolen_.erase(window);
    refused_.erase(window);
    asked_.erase(window);
  }

  // The page window becomes a child of `parent`, filling it (device
  // pixels); `topLevel` is the shell's window around `parent`.
  void Adopt(XWindow page, XWindow parent, XWindow topLevel, int width, int height);
  void Resize(XWindow page, int width, int height);
  // The shell's window around the page moved on the screen.
  void Moved(XWindow page);
  // Keyboard focus to the page window, so that Chromium opens its lists,
  // menus and dialogs for it.
  void Focus(XWindow page);
  // Out of the frame and out of sight, before the frame's window goes (X11
  // would destroy the child with it, under Chromium's feet).
  void Withdraw(XWindow page);
  // Clicks into the view's container give its page the focus first (when it
  // lacks it), and the browser's leaving shortcuts never reach Chromium there
  // (the page gets those it would get in plain Chromium through the view's
  // onPageShortcut).
  void Watch(NativeView& view, XWindow container);
  void Unwatch(XWindow container);
  [[nodiscard]] bool ManagerRunning();

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  Desktop(xcb_connection_t* connection, std::int64_t chromiumPid, std::string runClass, WindowKeeper& keeper);
  void Poll();
  std::vector<WindowFacts> Scan();
  std::uint32_t Atom(const char* name);
  void GrabClicks(XWindow container, bool grab);
  [[nodiscard]] NativeView* ViewOfPage(XWindow page) const;
  [[nodiscard]] NativeView* ViewOfTopLevel(XWindow topLevel) const;
  // What Chromium is told of its window's focus when the X focus can't be
  // there, and a key typed meanwhile, as the X server would report them.
  void TellChromiumFocus(XWindow page, bool in);
  void PassOn(const xcb_key_press_event_t& key, XWindow page);
  // A key the page is to get although the shell took it from Chromium.
  static void ToPage(const QPointer<NativeView>& view, std::uint32_t keysym, std::uint16_t state, bool press);

  xcb_connection_t* connection_;
  WindowKeeper& keeper_;
  QSocketNotifier keeperEvents_;
  XWindow root_ = 0;
  std::uint32_t protocolsAtom_ = 0;
  std::uint32_t takeFocusAtom_ = 0;
  std::int64_t pid_;
  std::string runClass_;
  std::uint32_t pidAtom_ = 0;
  std::uint32_t typeAtom_ = 0;
  std::uint32_t normalAtom_ = 0;
  std::uint16_t numLockMask_ = 0;
  _XCBKeySymbols* keySymbols_ = nullptr;  // NOLINT(bugprone-reserved-identifier)
  std::vector<std::weak_ptr<Search>> searches_;
  std::set<XWindow> taken_;
  // Pages that have the focus by the shell's word only: the window manager
  // holds the X focus on the shell's window around them.
  std::set<XWindow> stolen_;
  // When the shell last gave each page the focus, and the pages whose focus
  // the manager then gave straight to another program's window: asked
  // again, weston takes it back at once, and the shell's window, activated
  // by each short visit, asks again (an endless round). Given again once
  // the manager or the user turns to the shell's window.
  std::map<XWindow, std::chrono::steady_clock::time_point> asked_;
  std::set<XWindow> refused_;
  std::map<XWindow, QPointer<NativeView>> watched_;
  // The shortcut key held down, whose grab gives the shell the keyboard
  // until it is let go.
  struct Held {
    XWindow container;
    std::uint8_t code;
  };
  std::optional<Held> held_;
  QTimer poll_;
};

}  // namespace plexo::chromium::view
