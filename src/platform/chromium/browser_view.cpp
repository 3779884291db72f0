#include "platform/chromium/browser_view.h"

#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <utility>

namespace plexo::chromium {

using nlohmann::json;

BrowserView::BrowserView(QWidget& host, Sender send) : QWidget(&host), host_(&host), send_(std::move(send)) {
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);  // hover effects need moves without a button held
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_InputMethodEnabled);
  setGeometry(host.rect());
  host.installEventFilter(this);
  show();
}

BrowserView::~BrowserView() {
  if (host_) host_->removeEventFilter(this);
}

void BrowserView::ShowFrame(QByteArray encoded, QSizeF pageSize) {
  if (closed_) return;
  encoded_ = std::move(encoded);
  pageSize_ = pageSize;
  update();
}

void BrowserView::Close() {
  if (closed_) return;
  closed_ = true;
  send_ = nullptr;
  encoded_.clear();
  frame_ = QImage();
  waitingMove_.reset();
  if (host_) host_->removeEventFilter(this);
  hide();
  // Close may run while Qt delivers an event to this view.
  deleteLater();
}

bool BrowserView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == host_ && event->type() == QEvent::Resize) setGeometry(host_->rect());
  return false;
}

// Tab and Shift+Tab move the focus inside the page, not out of the view.
bool BrowserView::focusNextPrevChild(bool /*next*/) { return false; }

void BrowserView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  if (closed_) {
    painter.fillRect(rect(), palette().window());
    return;
  }
  if (!encoded_.isEmpty()) {
    QImage decoded;
    // A frame that does not decode leaves the previous one on screen.
    if (decoded.loadFromData(encoded_)) frame_ = std::move(decoded);
    encoded_.clear();
  }
  if (frame_.isNull()) {
    painter.fillRect(rect(), Qt::white);  // the page before its first frame
    return;
  }
  if (frame_.size() != size()) painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(rect(), frame_);
}

input::Scale BrowserView::PageScale() const {
  if (pageSize_.isEmpty() || width() <= 0 || height() <= 0) return {};
  return {pageSize_.width() / width(), pageSize_.height() / height()};
}

void BrowserView::Send(const std::string& method, json params, std::function<void()> answered) {
  if (send_) send_(method, std::move(params), std::move(answered));
}

void BrowserView::SendMouse(const QMouseEvent& event, int clickCount) {
  FlushMove();  // a click lands where the pointer was last seen
  Send("Input.dispatchMouseEvent", input::MouseParams(event, PageScale(), clickCount));
}

void BrowserView::SendMove(json params) {
  if (moveInFlight_) {
    waitingMove_ = std::move(params);
    return;
  }
  moveInFlight_ = true;
  Send("Input.dispatchMouseEvent", std::move(params), [view = QPointer<BrowserView>(this)] {
    if (!view) return;
    view->moveInFlight_ = false;
    if (view->waitingMove_) {
      json next = std::move(*view->waitingMove_);
      view->waitingMove_.reset();
      view->SendMove(std::move(next));
    }
  });
}

void BrowserView::FlushMove() {
  if (!waitingMove_) return;
  Send("Input.dispatchMouseEvent", std::move(*waitingMove_));
  waitingMove_.reset();
}

void BrowserView::mousePressEvent(QMouseEvent* event) {
  releaseClickCount_ = 1;
  SendMouse(*event, 1);
  event->accept();
}

// Qt delivers press, release, double click, release; Chromium wants the
// second press and its release counted as the second click.
void BrowserView::mouseDoubleClickEvent(QMouseEvent* event) {
  releaseClickCount_ = 2;
  SendMouse(*event, 2);
  event->accept();
}

void BrowserView::mouseReleaseEvent(QMouseEvent* event) {
  SendMouse(*event, releaseClickCount_);
  event->accept();
}

void BrowserView::mouseMoveEvent(QMouseEvent* event) {
  SendMove(input::MouseParams(*event, PageScale(), 0));
  event->accept();
}

void BrowserView::wheelEvent(QWheelEvent* event) {
  FlushMove();
  Send("Input.dispatchMouseEvent", input::WheelParams(*event, PageScale()));
  event->accept();
}

void BrowserView::keyPressEvent(QKeyEvent* event) {
  Send("Input.dispatchKeyEvent", input::KeyParams(*event));
  event->accept();
}

void BrowserView::keyReleaseEvent(QKeyEvent* event) {
  Send("Input.dispatchKeyEvent", input::KeyParams(*event));
  event->accept();
}

// Composed text (dead keys, input methods) arrives whole, without key events.
void BrowserView::inputMethodEvent(QInputMethodEvent* event) {
  if (!event->commitString().isEmpty()) {
    Send("Input.insertText", {{"text", event->commitString().toStdString()}});
  }
  event->accept();
}

// The page has its own context menus; the window behind has none to offer.
void BrowserView::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

}  // namespace plexo::chromium
