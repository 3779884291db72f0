#pragma once

#include <cstdint>
#include <functional>

#include <QPointer>
#include <QWidget>

#include "platform/chromium/view/drag_relay.h"
#include "platform/chromium/view/window_choice.h"

namespace plexo::chromium::view {

class Desktop;

// Chromium's own window for one page, made a child of a window of the shell:
// a widget with a native window of its own that fills its host, holds the
// page window as its only child once it is found, and keeps it sized and
// focused. Chromium draws everything inside it itself
// (lists, pickers, tooltips, dialogs, cursor) and takes input directly.
class NativeView final : public QWidget {
  Q_OBJECT

 public:
  NativeView(QWidget& host, Desktop& desktop);
  ~NativeView() override;
  NativeView(const NativeView&) = delete;
  NativeView& operator=(const NativeView&) = delete;

  // The page window becomes this view's child, sized to it.
  void Embed(XWindow page);
  [[nodiscard]] XWindow page() const { return page_; }
  // The page window's parent, this view's own X11 window.
  [[nodiscard]] XWindow own() const { return own_; }
  // The X11 window of the shell's window around this view.
  [[nodiscard]] XWindow topLevelId() const { return topLevelId_; }
  // Fills the host again (after it changed size).
  void Fit();
  // Keyboard focus to the page window (when the shell's window is the active one).
  void FocusPage();
  // The page is gone or going: its window leaves the frame at once, unseen,
  // and the view goes away.
  void Close();
  // What the page asks of its window, done to the shell's window around it:
  // an element shown full screen (or no longer), the window brought forward,
  // the page's title.
  void SetFullScreen(bool on);
  void Activate();
  void SetTitle(const QString& title) {
    if (onTitle) onTitle(title);
  }
  std::function<void(const QString&)> onTitle;
  // A drag from another program over the page, for Chromium to carry out:
  // the desktop's programs drop onto the shell's window, not Chromium's.
  std::function<void(const DragStep&)> onDrag;
  // A browser shortcut the shell takes from Chromium that the page is to
  // get all the same (X11 keysym, modifier state, pressed or released).
  std::function<void(std::uint32_t keysym, std::uint16_t state, bool press)> onPageShortcut;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QPointer<QWidget> host_;
  QPointer<Desktop> desktop_;
  QPointer<QWidget> topLevel_;
  XWindow page_ = 0;
  XWindow own_ = 0;
  XWindow topLevelId_ = 0;
  bool closed_ = false;
  // The shell's window was made full screen for the page, and goes back.
  bool madeFullScreen_ = false;
  QRect normalGeometry_;
  void Relay(DragStep::Kind kind, QDropEvent* event);
  // The last drag's contents: a drag that leaves is cancelled with them.
  DragStep dragging_;
  [[nodiscard]] int DeviceWidth() const;
  [[nodiscard]] int DeviceHeight() const;
};

}  // namespace plexo::chromium::view
