#pragma once

#include <exception>
#include <utility>

#include "platform/host/error_hook.h"

namespace plexo::chromium::net {

// Runs a client callback or a socket handler. Errors leaving it would
// otherwise unwind through Qt's event dispatch; they go to the error hook.
template <typename Call>
void Guarded(Call&& call) {
  try {
    std::forward<Call>(call)();
  } catch (...) {
    host::ReportUncaught(std::current_exception());
  }
}

}  // namespace plexo::chromium::net
