#include <cstdlib>
#include <stdexcept>

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include "platform/system/screen.h"

namespace plexo::platform {
namespace {

TEST(QtScreen, NeedsTheApplicationThenReportsDevicePixels) {
  EXPECT_THROW((void)QtScreen().PrimaryScreenSize(), std::logic_error);

  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int argc = 1;
  char name[] = "platform_tests";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const ScreenSize size = QtScreen().PrimaryScreenSize();
  EXPECT_EQ(size.width, static_cast<int>(screen->size().width() * screen->devicePixelRatio()));
  EXPECT_EQ(size.height, static_cast<int>(screen->size().height() * screen->devicePixelRatio()));
  EXPECT_GT(size.width, 0);
}

}  // namespace
}  // namespace plexo::platform
