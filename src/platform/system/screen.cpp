#include "platform/system/screen.h"

#include <stdexcept>

#include <QGuiApplication>
#include <QScreen>

namespace plexo::platform {

ScreenSize QtScreen::PrimaryScreenSize() const {
  if (qGuiApp == nullptr) throw std::logic_error("the screen size needs the application object");
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) throw std::runtime_error("no primary screen");
  // Device pixels: the full-screen window covers the physical screen.
  const QSize size = screen->size() * screen->devicePixelRatio();
  return ScreenSize{size.width(), size.height()};
}

}  // namespace plexo::platform
