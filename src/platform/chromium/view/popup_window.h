#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

namespace plexo::chromium::view {

class Desktop;
class NativeView;

// A window of the shell for a page another page opened (window.open, a link
// with a target): the user sees it, uses it and closes it like the main one.
class PopupWindow final : public QWidget {
  Q_OBJECT

 public:
  // `onUserClose` runs when the user closes the window; the page goes then.
  // `bounds` is where and how large the page asked for it (kept on the
  // screen); without a position it is centred.
  PopupWindow(Desktop& desktop, QRect bounds, bool positioned, std::function<void()> onUserClose);
  ~PopupWindow() override;
  PopupWindow(const PopupWindow&) = delete;
  PopupWindow& operator=(const PopupWindow&) = delete;

  [[nodiscard]] NativeView* view() const { return view_; }
  // The page is gone: the window goes without asking anyone.
  void CloseForGood();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QPointer<NativeView> view_;
  std::function<void()> onUserClose_;
  bool gone_ = false;
};

// Owning pointers to popup windows close them for good.
struct PopupCloser {
  void operator()(PopupWindow* window) const {
    if (window != nullptr) window->CloseForGood();
  }
};

}  // namespace plexo::chromium::view
