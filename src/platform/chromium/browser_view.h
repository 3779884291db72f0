#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <nlohmann/json.hpp>

#include "platform/chromium/input_mapping.h"

namespace plexo::chromium {

// What the user sees of a page Chromium renders off screen: a child widget
// that fills its host window, paints the page's latest frame and hands the
// user's mouse and keyboard to the page. It never waits for Chromium.
class BrowserView final : public QWidget {
  Q_OBJECT

 public:
  // Sends an input command to the page; `answered` (may be empty) runs once
  // Chromium has handled it.
  using Sender =
      std::function<void(const std::string& method, nlohmann::json params, std::function<void()> answered)>;

  BrowserView(QWidget& host, Sender send);
  ~BrowserView() override;
  BrowserView(const BrowserView&) = delete;
  BrowserView& operator=(const BrowserView&) = delete;

  // An encoded image of the page (JPEG or PNG) laid out at `pageSize` CSS
  // pixels. Decoded when painted, so frames arriving faster than the screen
  // refreshes cost no decoding.
  void ShowFrame(QByteArray encoded, QSizeF pageSize);
  // The page is gone: nothing more is painted or sent; the view goes away.
  void Close();
  [[nodiscard]] bool closed() const { return closed_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  [[nodiscard]] input::Scale PageScale() const;
  void SendMouse(const QMouseEvent& event, int clickCount);
  void SendMove(nlohmann::json params);
  void FlushMove();
  void Send(const std::string& method, nlohmann::json params, std::function<void()> answered = {});

  QPointer<QWidget> host_;
  Sender send_;
  QByteArray encoded_;  // the newest frame, not yet decoded
  QImage frame_;
  QSizeF pageSize_;
  // Which click of a double click the next release ends.
  int releaseClickCount_ = 1;
  // Moves wait while one is with Chromium; only the newest is kept.
  std::optional<nlohmann::json> waitingMove_;
  bool moveInFlight_ = false;
  bool closed_ = false;
};

}  // namespace plexo::chromium
