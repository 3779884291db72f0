/*
 * Runs a program through QProcess and gathers its standard output and error in one string. Output
 * arrives through a signal, so the string grows only while Qt processes events or waits on the
 * process.
 */
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

namespace plexo::testing {

// A program whose output is collected as it comes, killed when the object goes.
class Child {
 public:
  Child(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) {
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setProcessEnvironment(environment);
    QObject::connect(&process_, &QProcess::readyRead, [this] { out_ += process_.readAll().toStdString(); });
    process_.start(program, arguments);
    process_.waitForStarted(30000);
  }
  ~Child() {
    process_.kill();
    // Waiting here lets last output reach out_ while it still exists; out_ is destroyed before
    // process_.
    process_.waitForFinished(30000);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  [[nodiscard]] const std::string& out() const { return out_; }
  [[nodiscard]] pid_t pid() const { return static_cast<pid_t>(process_.processId()); }
  [[nodiscard]] bool running() const { return process_.state() != QProcess::NotRunning; }
  // The exit status; none after a crash.
  [[nodiscard]] std::optional<int> status() const {
    // Meaningful only once running() is false: before that, QProcess reports a normal exit by
    // default.
    if (process_.exitStatus() != QProcess::NormalExit) return std::nullopt;
    return process_.exitCode();
  }

 private:
  QProcess process_;
  std::string out_;
};

}  // namespace plexo::testing
