// Test main for executables that create Qt widgets: without a display they run
// on Qt's offscreen platform unless the environment chooses another one.

#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
