// Test main for executables that create Qt widgets: without a display they run
// on Qt's offscreen platform unless the environment chooses another one.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
  // Qt's applications want a runtime directory; without one (a test run
  // outside a desktop session) Qt makes runtime-<user> in the temporary
  // directory and leaves it there. A private one of the run's own instead.
  std::string runtime;
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    std::string pattern = (std::filesystem::temp_directory_path() / "plexo-test-runtime-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) {
      runtime = pattern;
      qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime));
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  if (!runtime.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
  }
  return status;
}
