#include "startup/except_hook.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>

namespace plexo::startup {
namespace {

constexpr const char* kFallbackEncoding = "utf-8";

std::string JoinEntries(const std::vector<std::string>& entries) {
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) joined += "\n";
    joined += entries[i];
  }
  return joined;
}

// Any failure, including a name the converters don't know, means "utf-8":
// the log must still be written.
std::string AppEncoding(const engine::Engine& cefpython) {
  try {
    const engine::SettingValue* value = cefpython.g_applicationSettings().Find("string_encoding");
    if (value == nullptr) return kFallbackEncoding;
    const std::string* name = std::get_if<std::string>(value);
    if (name == nullptr || !QStringDecoder(name->c_str()).isValid() ||
        !QStringEncoder(name->c_str()).isValid()) {
      return kFallbackEncoding;
    }
    return *name;
  } catch (...) {
    return kFallbackEncoding;
  }
}

// Undecodable bytes become U+FFFD, never an error.
QString Decode(const std::string& bytes, const std::string& encoding) {
  QStringDecoder decoder(encoding.c_str());
  return decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

bool WriteAll(int fd, const QByteArray& bytes) {
  // One write: the record lands whole even with other writers appending.
  const ssize_t written = ::write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()));
  return written == bytes.size();
}

bool AppendRecord(const std::string& errorFile, const QString& record, const std::string& encoding) {
  QStringEncoder encoder(encoding.c_str());
  const QByteArray bytes = encoder.encode(record);
  if (encoder.hasError()) return false;  // a character the encoding can't represent
  const int fd = ::open(errorFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, bytes);
  const bool closed = ::close(fd) == 0;
  return written && closed;
}

// Each character outside ASCII (a surrogate pair is one character) becomes "?".
std::string ToAscii(const QString& text) {
  std::string ascii;
  ascii.reserve(static_cast<std::size_t>(text.size()));
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar ch = text.at(i);
    if (ch.unicode() < 0x80) {
      ascii.push_back(static_cast<char>(ch.unicode()));
      continue;
    }
    if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
    ascii.push_back('?');
  }
  return ascii;
}

constexpr const char* kWriteWarning = "cefpython: WARNING: failed writing to error file: ";

// Creates what is missing of the directory, private to the user as the base
// directory rules ask.
bool MakeDirectories(const std::string& directory) {
  for (std::size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
    const std::string prefix = directory.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

// An installed shell's bundle directory belongs to root: without a second
// place every record of it would be lost. The same record goes to the user's
// state directory, and the console says where it went.
void AppendToStateDirectory(Module& module, const QString& record, const std::string& encoding) {
  const std::optional<std::string> directory = module.runtime.StateDirectory();
  if (!directory) return;
  const std::string stateFile = JoinPath(*directory, "error.log");
  if (MakeDirectories(*directory) && AppendRecord(stateFile, record, encoding)) {
    module.console.WriteLine("cefpython: error written to " + stateFile + " instead");
  } else {
    module.console.WriteLine(kWriteWarning + stateFile);
  }
}

// A time-stamped record of text into the bundle's error log, else the state
// directory's (a warning line says so).
void AppendToErrorLog(Module& module, const QString& text, const std::string& appEncoding) {
  const std::string errorFile = JoinPath(module.MEIPASS, "error.log");
  bool logged = false;
  QString record;
  try {
    const QString stamp = QString::fromStdString(module.clock.Strftime("%Y-%m-%d %H:%M:%S"));
    record = QStringLiteral("\n[") + stamp + QStringLiteral("] ") + text + u'\n';
    logged = AppendRecord(errorFile, record, appEncoding);
  } catch (...) {
    logged = false;
  }
  if (!logged) {
    module.console.WriteLine(kWriteWarning + errorFile);
    if (!record.isEmpty()) AppendToStateDirectory(module, record, appEncoding);
  }
}

// Only the encoding and the log may fail quietly (a warning line); whatever
// else fails ends this early.
void LogAndPrint(const host::UncaughtError& error, Module& module) {
  const std::string errorMsgBytes = JoinEntries(host::FormatException(error));
  const std::string appEncoding = AppEncoding(module.cefpython);
  const QString errorMsg = Decode(errorMsgBytes, appEncoding);
  AppendToErrorLog(module, errorMsg, appEncoding);
  module.console.WriteLine("\n" + ToAscii(errorMsg) + "\n");
}

template <class Step>
void Attempt(Step step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace

void ExceptHook(const host::UncaughtError& error, Module& module) {
  // Whatever fails on the way, the engine is still stopped (its browser
  // processes must not outlive the shell) and the process ends here with
  // status 1: going back to the event loop, or ending as a success, would
  // hide the error.
  Attempt([&] { LogAndPrint(error, module); });
  Attempt([&] { module.laterStarts.reset(); });  // its socket would stay behind
  Attempt([&] { module.cefpython.QuitMessageLoop(); });
  Attempt([&] { module.cefpython.Shutdown(); });
  Attempt([&] { module.runtimeDirectory.reset(); });  // once Chromium, which uses it, has ended
  module.runtime.ExitImmediately(1);
  std::abort();  // not reached: g++ doesn't see [[noreturn]] through a virtual call
}

void RecordNotice(const std::string& line, Module& module) {
  module.console.WriteLine(line);
  const std::string appEncoding = AppEncoding(module.cefpython);
  AppendToErrorLog(module, Decode(line, appEncoding), appEncoding);
}

void InstallExceptHook(Module& module) {
  host::InstallErrorHook([&module](const host::UncaughtError& error) { ExceptHook(error, module); });
}

}  // namespace plexo::startup
