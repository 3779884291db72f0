// What a 1 ms repeating timer costs on its own: a bare Qt program on the X
// display doing nothing else, measured by bench/run beside the shell's idle
// process tree (the shell steps its engine on such a timer).

#include <QGuiApplication>
#include <QTimer>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  const QGuiApplication app(argc, argv);
  QTimer timer;
  int expiries = 0;
  QObject::connect(&timer, &QTimer::timeout, [&expiries] { ++expiries; });
  timer.start(1);
  return QGuiApplication::exec();
}
