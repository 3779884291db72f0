#include "platform/chromium/engine_core.h"

#include <exception>

#include "platform/host/error_hook.h"
#include "platform/host/runtime.h"

namespace plexo::chromium {

bool Guarded(const std::function<void()>& shellCode) {
  try {
    shellCode();
    return true;
  } catch (const host::ExitRequest&) {
    throw;
  } catch (...) {
    host::ReportUncaught(std::current_exception());
    return false;
  }
}

}  // namespace plexo::chromium
