#include "platform/chromium/view/native_view.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEvent>
#include <QPalette>
#include <QScreen>

#include "platform/chromium/view/desktop.h"

namespace plexo::chromium::view {

NativeView::NativeView(QWidget& host, Desktop& desktop)
    : QWidget(&host), host_(&host), desktop_(&desktop), topLevel_(host.window()) {
  // The page before Chromium's window is in place.
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  setAutoFillBackground(true);
  setFocusPolicy(Qt::StrongFocus);
  // The page window's parent: this widget's own X11 window, above the
  // host's drawing and below nothing of Qt's.
  setAttribute(Qt::WA_NativeWindow);
  setAttribute(Qt::WA_DontCreateNativeAncestors);
  setGeometry(host.rect());
  setAcceptDrops(true);
  host.installEventFilter(this);
  if (topLevel_ != nullptr && topLevel_ != &host) topLevel_->installEventFilter(this);
  show();
}

NativeView::~NativeView() {
  if (host_) host_->removeEventFilter(this);
  if (topLevel_) topLevel_->removeEventFilter(this);
  if (desktop_ && own_ != 0) desktop_->Unwatch(own_);
}

void NativeView::Embed(XWindow page) {
  if (closed_ || page_ != 0 || !desktop_) return;
  page_ = page;
  own_ = static_cast<XWindow>(winId());
  topLevelId_ = topLevel_ ? static_cast<XWindow>(topLevel_->winId()) : own_;
  desktop_->Adopt(page_, own_, topLevelId_, DeviceWidth(), DeviceHeight());
  desktop_->Watch(*this, own_);
  if (hasFocus() || (topLevel_ && topLevel_->isActiveWindow())) FocusPage();
}

void NativeView::Fit() {
  if (host_) setGeometry(host_->rect());
}

void NativeView::FocusPage() {
  if (closed_) return;
  if (!hasFocus()) setFocus(Qt::OtherFocusReason);
  if (page_ != 0 && desktop_ && isVisible()) desktop_->Focus(page_);
}

void NativeView::Close() {
  if (closed_) return;
  closed_ = true;
  if (desktop_ && page_ != 0) {
    desktop_->Unwatch(own_);
    desktop_->Withdraw(page_);
    desktop_->Release(page_);
  }
  if (host_) host_->removeEventFilter(this);
  if (topLevel_) topLevel_->removeEventFilter(this);
  hide();
  // Close may run while Qt delivers an event to this view.
  deleteLater();
}

// X11 counts device pixels; Qt's sizes are logical ones under a scale factor.
int NativeView::DeviceWidth() const { return qRound(width() * devicePixelRatioF()); }
int NativeView::DeviceHeight() const { return qRound(height() * devicePixelRatioF()); }

void NativeView::SetFullScreen(bool on) {
  if (closed_ || !topLevel_ || !desktop_) return;
  // With no window manager to ask, the shell's window covers its screen itself.
  const bool managed = desktop_->ManagerRunning();
  if (on && !topLevel_->isFullScreen() && !madeFullScreen_) {
    madeFullScreen_ = true;
    normalGeometry_ = topLevel_->geometry();
    topLevel_->showFullScreen();
    if (!managed && topLevel_->screen() != nullptr) topLevel_->setGeometry(topLevel_->screen()->geometry());
  } else if (!on && madeFullScreen_) {
    madeFullScreen_ = false;
    topLevel_->showNormal();
    if (!managed) topLevel_->setGeometry(normalGeometry_);
  }
}

void NativeView::Activate() {
  if (closed_ || !topLevel_) return;
  // Chromium asks for this at every click into a page it takes to be
  // inactive: the shell's window, once active, keeps the focus on the page
  // (activating it again would take the focus off the page mid-click).
  if (topLevel_->isMinimized() || !topLevel_->isActiveWindow()) {
    if (topLevel_->isMinimized()) topLevel_->setWindowState(topLevel_->windowState() & ~Qt::WindowMinimized);
    topLevel_->raise();
    topLevel_->activateWindow();
  }
  FocusPage();
}

bool NativeView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == host_ && event->type() == QEvent::Resize) Fit();
  // Chromium places its lists and menus from where it believes its window is.
  if (watched == topLevel_ && event->type() == QEvent::Move && page_ != 0 && desktop_ && !closed_) {
    desktop_->Moved(page_);
  }
  // Back from another window: the keys go to the page again.
  if (watched == topLevel_ && event->type() == QEvent::WindowActivate) FocusPage();
  return false;
}

void NativeView::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  FocusPage();
}

void NativeView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (page_ != 0 && desktop_ && !closed_) desktop_->Resize(page_, DeviceWidth(), DeviceHeight());
}

void NativeView::Relay(DragStep::Kind kind, QDropEvent* event) {
  if (!onDrag || page_ == 0) {
    event->ignore();
    return;
  }
  if (kind == DragStep::Kind::Over) {
    // What is dragged stays; asking the other program for it at each move
    // would cost a round trip to it each time.
    dragging_.kind = kind;
    dragging_.position = event->position();
  } else {
    dragging_ = DescribeDrag(kind, event->position(), event->mimeData());
  }
  onDrag(dragging_);
  // Whether the page takes it is the page's to say, on the drop: Chromium
  // does nothing with a drop the page doesn't handle, as in plain Chromium.
  event->acceptProposedAction();
}

void NativeView::dragEnterEvent(QDragEnterEvent* event) { Relay(DragStep::Kind::Enter, event); }

void NativeView::dragMoveEvent(QDragMoveEvent* event) { Relay(DragStep::Kind::Over, event); }

void NativeView::dropEvent(QDropEvent* event) { Relay(DragStep::Kind::Drop, event); }

void NativeView::dragLeaveEvent(QDragLeaveEvent* /*event*/) {
  if (!onDrag || page_ == 0) return;
  dragging_.kind = DragStep::Kind::Leave;
  onDrag(dragging_);
}

}  // namespace plexo::chromium::view
