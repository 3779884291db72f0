#include "shell/cef_application.h"

#include <exception>

#include "platform/host/error_hook.h"

namespace plexo::shell {

namespace detail {

ArgumentVector::ArgumentVector(const std::vector<std::string>& args)
    : strings(args), argc(static_cast<int>(args.size())) {
  pointers.reserve(strings.size() + 1);
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
}

}  // namespace detail

CefApplication::CefApplication(const std::vector<std::string>& args, engine::Engine& engine)
    : CefApplication(std::make_unique<detail::ArgumentVector>(args), engine) {}

// The base is built before any member, so the arguments it refers to are made
// by the delegating constructor and only then handed to the member.
CefApplication::CefApplication(std::unique_ptr<detail::ArgumentVector> arguments, engine::Engine& engine)
    : QApplication(arguments->argc, arguments->pointers.data()),
      arguments_(std::move(arguments)),
      engine_(engine) {
  createTimer();
}

CefApplication::~CefApplication() = default;

void CefApplication::createTimer() {
  timer_ = std::make_unique<QTimer>();
  connect(timer_.get(), &QTimer::timeout, this, &CefApplication::onTimer);
  timer_->start(1);
}

void CefApplication::onTimer() { engine_.MessageLoopWork(); }

void CefApplication::stopTimer() { timer_->stop(); }

bool CefApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    // Without a hook this rethrows: the error is never dropped.
    host::ReportUncaught(std::current_exception());
    return false;
  }
}

}  // namespace plexo::shell
