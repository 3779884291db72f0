// What the user sees of a page and how the user's input reaches it, without
// Chromium: the mapping of Qt's events to protocol parameters, and the view
// that paints frames and hands input on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "platform/chromium/browser_view.h"
#include "platform/chromium/input_mapping.h"

namespace plexo::chromium {
namespace {

using nlohmann::json;

// Every field the case names must be there with that value; `absent` names
// fields that must not be there.
void ExpectFields(const json& actual, const json& expected, const std::vector<std::string>& absent,
                  const std::string& what) {
  for (const auto& [key, value] : expected.items()) {
    ASSERT_TRUE(actual.contains(key)) << what << ": no " << key << " in " << actual.dump();
    EXPECT_EQ(actual[key], value) << what << ": " << key << " in " << actual.dump();
  }
  for (const auto& key : absent) EXPECT_FALSE(actual.contains(key)) << what << ": " << key;
}

TEST(InputMapping, KeysNameWhatPagesAndFormsRecognise) {
  struct Case {
    const char* what;
    QEvent::Type type;
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    json expected;
    std::vector<std::string> absent;
  };
  constexpr auto Press = QEvent::KeyPress;
  constexpr auto Release = QEvent::KeyRelease;
  constexpr auto None = Qt::NoModifier;
  // clang-format off
  const Case cases[] = {
    {"letter", Press, Qt::Key_A, None, "a",
     {{"type", "keyDown"}, {"key", "a"}, {"code", "KeyA"}, {"windowsVirtualKeyCode", 65}, {"text", "a"}}, {}},
    {"shifted letter", Press, Qt::Key_A, Qt::ShiftModifier, "A",
     {{"type", "keyDown"}, {"key", "A"}, {"text", "A"}, {"modifiers", 8}}, {}},
    {"shortcut types nothing", Press, Qt::Key_A, Qt::ControlModifier, "\x01",
     {{"type", "rawKeyDown"}, {"key", "a"}, {"code", "KeyA"}, {"windowsVirtualKeyCode", 65}, {"modifiers", 2}},
     {"text"}},
    {"letter released", Release, Qt::Key_A, None, "a", {{"type", "keyUp"}, {"key", "a"}, {"code", "KeyA"}},
     {"text"}},
    {"digit", Press, Qt::Key_1, None, "1",
     {{"type", "keyDown"}, {"key", "1"}, {"code", "Digit1"}, {"windowsVirtualKeyCode", 49}, {"text", "1"}}, {}},
    {"accented letter", Press, Qt::Key_Eacute, None, "\u00e9",
     {{"type", "keyDown"}, {"key", "\u00e9"}, {"text", "\u00e9"}}, {"code"}},
    {"space", Press, Qt::Key_Space, None, " ",
     {{"type", "keyDown"}, {"key", " "}, {"code", "Space"}, {"windowsVirtualKeyCode", 32}, {"text", " "}}, {}},
    {"Enter submits", Press, Qt::Key_Return, None, "\r",
     {{"type", "keyDown"}, {"key", "Enter"}, {"code", "Enter"}, {"windowsVirtualKeyCode", 13}, {"text", "\r"}},
     {}},
    {"keypad Enter", Press, Qt::Key_Enter, Qt::KeypadModifier, "\r",
     {{"type", "keyDown"}, {"key", "Enter"}, {"code", "NumpadEnter"}, {"text", "\r"}}, {}},
    {"Enter released", Release, Qt::Key_Return, None, "\r",
     {{"type", "keyUp"}, {"key", "Enter"}, {"windowsVirtualKeyCode", 13}}, {"text"}},
    {"Ctrl+Enter is a shortcut", Press, Qt::Key_Return, Qt::ControlModifier, "\r",
     {{"type", "rawKeyDown"}, {"key", "Enter"}, {"modifiers", 2}}, {"text"}},
    {"Tab", Press, Qt::Key_Tab, None, "\t",
     {{"type", "rawKeyDown"}, {"key", "Tab"}, {"windowsVirtualKeyCode", 9}}, {"text"}},
    {"Shift+Tab", Press, Qt::Key_Backtab, Qt::ShiftModifier, "",
     {{"type", "rawKeyDown"}, {"key", "Tab"}, {"windowsVirtualKeyCode", 9}, {"modifiers", 8}}, {"text"}},
    {"Backspace", Press, Qt::Key_Backspace, None, "\b",
     {{"type", "rawKeyDown"}, {"key", "Backspace"}, {"windowsVirtualKeyCode", 8}}, {"text"}},
    {"Escape", Press, Qt::Key_Escape, None, "\x1b",
     {{"type", "rawKeyDown"}, {"key", "Escape"}, {"windowsVirtualKeyCode", 27}}, {"text"}},
    {"Delete", Press, Qt::Key_Delete, None, "\x7f",
     {{"type", "rawKeyDown"}, {"key", "Delete"}, {"windowsVirtualKeyCode", 46}}, {"text"}},
    {"arrow", Press, Qt::Key_Left, Qt::ShiftModifier, "",
     {{"type", "rawKeyDown"}, {"key", "ArrowLeft"}, {"windowsVirtualKeyCode", 37}, {"modifiers", 8}}, {"text"}},
    {"Home", Press, Qt::Key_Home, None, "", {{"key", "Home"}, {"windowsVirtualKeyCode", 36}}, {}},
    {"End", Press, Qt::Key_End, None, "", {{"key", "End"}, {"windowsVirtualKeyCode", 35}}, {}},
    {"PageUp", Press, Qt::Key_PageUp, None, "", {{"key", "PageUp"}, {"windowsVirtualKeyCode", 33}}, {}},
    {"PageDown", Press, Qt::Key_PageDown, None, "", {{"key", "PageDown"}, {"windowsVirtualKeyCode", 34}}, {}},
    {"function key", Press, Qt::Key_F5, None, "",
     {{"type", "rawKeyDown"}, {"key", "F5"}, {"code", "F5"}, {"windowsVirtualKeyCode", 116}}, {"text"}},
    {"Shift itself", Press, Qt::Key_Shift, None, "",
     {{"type", "rawKeyDown"}, {"key", "Shift"}, {"code", "ShiftLeft"}, {"windowsVirtualKeyCode", 16}}, {"text"}},
    {"Alt+Ctrl+Meta+Shift", Press, Qt::Key_Home,
     Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier | Qt::ShiftModifier, "",
     {{"type", "rawKeyDown"}, {"key", "Home"}, {"modifiers", 15}}, {"text"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    const QKeyEvent event(c.type, c.key, c.modifiers, c.text);
    ExpectFields(input::KeyParams(event), c.expected, c.absent, c.what);
  }
}

TEST(InputMapping, MouseEventsCarryPageCoordinatesButtonsAndClicks) {
  struct Case {
    const char* what;
    QEvent::Type type;
    Qt::MouseButton button;
    Qt::MouseButtons buttons;
    Qt::KeyboardModifiers modifiers;
    input::Scale scale;
    int clickCount;
    json expected;
  };
  const Case cases[] = {
      {"left press",
       QEvent::MouseButtonPress,
       Qt::LeftButton,
       Qt::LeftButton,
       Qt::NoModifier,
       {},
       1,
       {{"type", "mousePressed"},
        {"x", 10.0},
        {"y", 20.0},
        {"button", "left"},
        {"buttons", 1},
        {"clickCount", 1}}},
      {"second press of a double click",
       QEvent::MouseButtonDblClick,
       Qt::LeftButton,
       Qt::LeftButton,
       Qt::NoModifier,
       {},
       2,
       {{"type", "mousePressed"}, {"button", "left"}, {"clickCount", 2}}},
      {"right release",
       QEvent::MouseButtonRelease,
       Qt::RightButton,
       Qt::NoButton,
       Qt::NoModifier,
       {},
       1,
       {{"type", "mouseReleased"}, {"button", "right"}, {"buttons", 0}, {"clickCount", 1}}},
      {"middle with Ctrl+Shift",
       QEvent::MouseButtonPress,
       Qt::MiddleButton,
       Qt::MiddleButton | Qt::LeftButton,
       Qt::ControlModifier | Qt::ShiftModifier,
       {},
       1,
       {{"button", "middle"}, {"buttons", 5}, {"modifiers", 10}}},
      {"drag in a scaled view",
       QEvent::MouseMove,
       Qt::NoButton,
       Qt::LeftButton,
       Qt::AltModifier,
       {2.0, 0.5},
       0,
       {{"type", "mouseMoved"},
        {"x", 20.0},
        {"y", 10.0},
        {"button", "none"},
        {"buttons", 1},
        {"modifiers", 1}}},
  };
  for (const Case& c : cases) {
    const QMouseEvent event(c.type, QPointF(10, 20), QPointF(110, 120), c.button, c.buttons, c.modifiers);
    ExpectFields(input::MouseParams(event, c.scale, c.clickCount), c.expected, {}, c.what);
  }
}

TEST(InputMapping, WheelScrollsTheWayTheWheelTurns) {
  struct Case {
    const char* what;
    QPoint pixelDelta;
    QPoint angleDelta;
    double deltaX;
    double deltaY;
  };
  const Case cases[] = {
      {"one notch away from the user scrolls up", {}, {0, 120}, 0, -input::kPixelsPerNotch},
      {"one notch towards the user scrolls down", {}, {0, -120}, 0, input::kPixelsPerNotch},
      {"sideways", {}, {120, 0}, -input::kPixelsPerNotch, 0},
      {"a touchpad's pixels win over its angles", {3, -30}, {0, -240}, -3, 30},
  };
  for (const Case& c : cases) {
    const QWheelEvent event(QPointF(40, 50), QPointF(0, 0), c.pixelDelta, c.angleDelta, Qt::NoButton,
                            Qt::ShiftModifier, Qt::NoScrollPhase, false);
    ExpectFields(input::WheelParams(event, {0.5, 2.0}),
                 {{"type", "mouseWheel"},
                  {"x", 20.0},
                  {"y", 100.0},
                  {"deltaX", c.deltaX},
                  {"deltaY", c.deltaY},
                  {"modifiers", 8}},
                 {}, c.what);
  }
}

// A host window that counts the keys that reach it.
class Host final : public QWidget {
 public:
  int keys = 0;

 protected:
  void keyPressEvent(QKeyEvent* /*event*/) override { ++keys; }
};

QByteArray Jpeg(const QSize& size, const std::function<void(QPainter&)>& draw) {
  QImage image(size, QImage::Format_RGB32);
  QPainter painter(&image);
  draw(painter);
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 90);
  return bytes;
}

// Within JPEG's error of the colour.
bool Near(QRgb actual, QColor expected) {
  return std::abs(qRed(actual) - expected.red()) <= 40 && std::abs(qGreen(actual) - expected.green()) <= 40 &&
         std::abs(qBlue(actual) - expected.blue()) <= 40;
}

class BrowserViewTest : public ::testing::Test {
 protected:
  struct Sent {
    std::string method;
    json params;
    std::function<void()> answered;
  };

  BrowserViewTest() {
    host_.resize(200, 100);
    host_.show();
    view_ = new BrowserView(host_,
                            [this](const std::string& method, json params, std::function<void()> answered) {
                              sent_.push_back({method, std::move(params), std::move(answered)});
                            });
  }

  void Mouse(QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, at, at, button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(view_, &event);
  }

  std::vector<int> ClickCounts() const {
    std::vector<int> counts;
    for (const auto& s : sent_) counts.push_back(s.params.value("clickCount", -1));
    return counts;
  }

  Host host_;
  QPointer<BrowserView> view_;
  std::vector<Sent> sent_;
};

TEST_F(BrowserViewTest, FillsItsHostWhiteUntilTheFirstFrameThenPaintsFramesScaled) {
  EXPECT_EQ(view_->geometry(), host_.rect());
  host_.resize(300, 120);
  EXPECT_EQ(view_->geometry(), host_.rect()) << "the view follows its host";
  EXPECT_TRUE(Near(view_->grab().toImage().pixel(150, 60), Qt::white));

  // Half the view's size: the page is painted stretched to the window.
  view_->ShowFrame(Jpeg({150, 60},
                        [](QPainter& p) {
                          p.fillRect(0, 0, 75, 60, Qt::red);
                          p.fillRect(75, 0, 75, 60, Qt::blue);
                        }),
                   QSizeF(150, 60));
  const QImage shown = view_->grab().toImage();
  EXPECT_TRUE(Near(shown.pixel(30, 60), Qt::red));
  EXPECT_TRUE(Near(shown.pixel(130, 60), Qt::red));
  EXPECT_TRUE(Near(shown.pixel(170, 60), Qt::blue));
  EXPECT_TRUE(Near(shown.pixel(290, 110), Qt::blue));

  view_->ShowFrame("not an image", QSizeF(150, 60));
  EXPECT_TRUE(Near(view_->grab().toImage().pixel(30, 60), Qt::red)) << "a broken frame keeps the last one";
}

TEST_F(BrowserViewTest, ClicksLandInPageCoordinatesAndCountDoubleClicks) {
  view_->ShowFrame(Jpeg({400, 200}, [](QPainter& p) { p.fillRect(0, 0, 400, 200, Qt::gray); }),
                   QSizeF(400, 200));
  Mouse(QEvent::MouseButtonPress, {50, 25});
  Mouse(QEvent::MouseButtonRelease, {50, 25});
  Mouse(QEvent::MouseButtonDblClick, {50, 25});
  Mouse(QEvent::MouseButtonRelease, {50, 25});
  ASSERT_EQ(sent_.size(), 4u);
  for (const auto& s : sent_) EXPECT_EQ(s.method, "Input.dispatchMouseEvent");
  EXPECT_EQ(sent_[0].params["type"], "mousePressed");
  EXPECT_EQ(sent_[0].params["x"], 100.0) << "the 200-pixel view shows a 400-pixel page";
  EXPECT_EQ(sent_[0].params["y"], 50.0);
  EXPECT_THAT(ClickCounts(), ::testing::ElementsAre(1, 1, 2, 2));
  EXPECT_EQ(sent_[3].params["type"], "mouseReleased");
}

TEST_F(BrowserViewTest, MovesWaitForChromiumAndOnlyTheNewestIsSent) {
  Mouse(QEvent::MouseMove, {1, 1}, Qt::NoButton);
  Mouse(QEvent::MouseMove, {2, 2}, Qt::NoButton);
  Mouse(QEvent::MouseMove, {3, 3}, Qt::NoButton);
  ASSERT_EQ(sent_.size(), 1u);
  ASSERT_TRUE(sent_[0].answered);
  sent_[0].answered();
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[1].params["x"], 3.0);

  // A press goes after the move still waiting, never before it.
  Mouse(QEvent::MouseMove, {4, 4}, Qt::NoButton);
  Mouse(QEvent::MouseButtonPress, {5, 5});
  ASSERT_EQ(sent_.size(), 4u);
  EXPECT_EQ(sent_[2].params["type"], "mouseMoved");
  EXPECT_EQ(sent_[2].params["x"], 4.0);
  EXPECT_EQ(sent_[3].params["type"], "mousePressed");
}

TEST_F(BrowserViewTest, KeysIncludingTabGoToThePageAndNotToTheWindow) {
  for (const int key : {Qt::Key_Tab, Qt::Key_A, Qt::Key_Return}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_A ? "a" : "");
    QApplication::sendEvent(view_, &press);
  }
  ASSERT_EQ(sent_.size(), 3u);
  EXPECT_EQ(sent_[0].method, "Input.dispatchKeyEvent");
  EXPECT_EQ(sent_[0].params["key"], "Tab");
  EXPECT_EQ(sent_[1].params["key"], "a");
  EXPECT_EQ(host_.keys, 0);
}

TEST_F(BrowserViewTest, ClosedViewSendsAndPaintsNothingMore) {
  view_->ShowFrame(Jpeg({200, 100}, [](QPainter& p) { p.fillRect(0, 0, 200, 100, Qt::red); }),
                   QSizeF(200, 100));
  view_->Close();
  EXPECT_FALSE(view_->isVisible());
  view_->ShowFrame(Jpeg({200, 100}, [](QPainter& p) { p.fillRect(0, 0, 200, 100, Qt::red); }),
                   QSizeF(200, 100));
  EXPECT_FALSE(Near(view_->grab().toImage().pixel(100, 50), Qt::red));
  Mouse(QEvent::MouseButtonPress, {5, 5});
  QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QApplication::sendEvent(view_, &press);
  EXPECT_TRUE(sent_.empty());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(view_.isNull()) << "the closed view goes away";
}

}  // namespace
}  // namespace plexo::chromium

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
