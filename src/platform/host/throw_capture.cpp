// Records the stack of every C++ throw so an error reported much later (at the
// top of main, in Qt's dispatch) still shows where it started. The C++ runtime
// keeps no such record, so __cxa_throw is interposed: this definition wins over
// libstdc++'s for the executable, records the stack and hands over to the real
// one. It lives in the same translation unit as ThrowStack, which the error hook
// uses, so every program that can report an error also links the interposer.

#ifndef BOOST_STACKTRACE_USE_BACKTRACE
#define BOOST_STACKTRACE_USE_BACKTRACE
#endif

#include "platform/host/throw_capture.h"

#include <dlfcn.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include <boost/stacktrace.hpp>

namespace plexo::host::detail {
namespace {

struct ThrowRecord {
  const void* object = nullptr;
  boost::stacktrace::stacktrace stack;
};

// A few recent throws per thread: enough for an error that is caught, wrapped
// and rethrown, while handled errors don't accumulate.
constexpr std::size_t kRecordsKept = 8;

struct ThrowRecords {
  std::array<ThrowRecord, kRecordsKept> records;
  std::size_t next = 0;
};

ThrowRecords& Records() {
  thread_local ThrowRecords records;
  return records;
}

[[gnu::noinline]] void Remember(const void* object) noexcept {
  try {
    // Skips this function and the interposer itself.
    ThrowRecords& records = Records();
    records.records[records.next % kRecordsKept] = ThrowRecord{object, boost::stacktrace::stacktrace(2, 64)};
    ++records.next;
  } catch (...) {
    // Without memory for the record the error still has to be thrown.
  }
}

// libstdc++'s exception_ptr holds one pointer: the thrown object, the same
// address __cxa_throw was given.
const void* ThrownObject(const std::exception_ptr& error) {
  static_assert(sizeof(std::exception_ptr) == sizeof(void*));
  const void* object = nullptr;
  std::memcpy(&object, &error, sizeof object);  // NOLINT(bugprone-undefined-memory-manipulation)
  return object;
}

std::vector<std::string> Frames(const boost::stacktrace::stacktrace& stack) {
  std::vector<std::string> frames;
  for (const boost::stacktrace::frame& frame : stack) {
    std::string text = frame.name();
    if (text.empty()) text = "??";
    const std::string file = frame.source_file();
    if (!file.empty()) text += " at " + file + ":" + std::to_string(frame.source_line());
    frames.push_back(std::move(text));
  }
  return frames;
}

}  // namespace

std::optional<std::vector<std::string>> ThrowStack(const std::exception_ptr& error) {
  const void* object = ThrownObject(error);
  if (object == nullptr) return std::nullopt;
  ThrowRecords& records = Records();
  // Newest first: a reused address belongs to the latest throw.
  for (std::size_t i = 0; i < kRecordsKept && i < records.next; ++i) {
    const ThrowRecord& record = records.records[(records.next - 1 - i) % kRecordsKept];
    if (record.object == object) return Frames(record.stack);
  }
  return std::nullopt;
}

}  // namespace plexo::host::detail

namespace {

// The compiler's own declaration takes the type as void*.
using CxaThrow = void (*)(void*, void*, void (*)(void*));

CxaThrow RealCxaThrow() {
  static const auto real = reinterpret_cast<CxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
  return real;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-reserved-identifier): the runtime's own name, on purpose
extern "C" [[noreturn]] void __cxa_throw(void* object, void* type, void (*destroy)(void*)) {
  plexo::host::detail::Remember(object);
  const CxaThrow real = RealCxaThrow();
  if (real == nullptr) std::abort();
  real(object, type, destroy);
  std::abort();  // the real one never returns
}
