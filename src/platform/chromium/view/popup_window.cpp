#include "platform/chromium/view/popup_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <utility>

#include "platform/chromium/view/native_view.h"

namespace plexo::chromium::view {

PopupWindow::PopupWindow(Desktop& desktop, QRect bounds, bool positioned, std::function<void()> onUserClose)
    : QWidget(nullptr), onUserClose_(std::move(onUserClose)) {
  setWindowTitle(QStringLiteral("Plexoradian"));
  setAttribute(Qt::WA_NativeWindow);
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect available = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  // The page's own size, within the screen with room for the manager's frame.
  const QSize room = available.size() - QSize(0, 40);
  resize(bounds.size().boundedTo(room).expandedTo(QSize(200, 150)));
  QPoint at = available.center() - rect().center();
  if (positioned) {
    at = QPoint(
        std::clamp(bounds.x(), available.left(), std::max(available.left(), available.right() - width())),
        std::clamp(bounds.y(), available.top(), std::max(available.top(), available.bottom() - height())));
  }
  move(at);
  view_ = new NativeView(*this, desktop);
  // The page's title, as a browser shows it.
  view_->onTitle = [this](const QString& title) {
    if (!title.isEmpty()) setWindowTitle(title);
  };
  show();
}

PopupWindow::~PopupWindow() = default;

void PopupWindow::CloseForGood() {
  if (gone_) return;
  gone_ = true;
  onUserClose_ = nullptr;
  if (view_) view_->Close();
  hide();
  deleteLater();
}

void PopupWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  if (gone_) return;
  // The page's window leaves with ours; the page itself goes once Chromium
  // has closed it, and then this window for good.
  if (view_) view_->Close();
  if (auto closing = std::exchange(onUserClose_, nullptr)) closing();
}

}  // namespace plexo::chromium::view
