#pragma once

// Deterministic stand-ins for the host layer and the platform queries.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/clock.h"
#include "platform/host/console.h"
#include "platform/host/random.h"
#include "platform/host/runtime.h"
#include "platform/system/process_list.h"
#include "platform/system/screen.h"

namespace plexo::testing {

class FakeConsole final : public host::Console {
 public:
  void WriteLine(std::string_view line) override {
    if (failWrites) throw std::runtime_error("standard output is closed");
    lines.emplace_back(line);
  }
  std::vector<std::string> lines;
  bool failWrites = false;
};

class FakeClock final : public host::Clock {
 public:
  [[nodiscard]] std::string CTime() const override { return ctime; }
  [[nodiscard]] std::string Strftime(const std::string& /*format*/) const override { return stamp; }
  std::string ctime = "Sun Jun  9 01:02:03 2024";
  std::string stamp = "2024-06-09 01:02:03";
};

// Answers the given values in turn (each taken modulo stop), then repeats.
class FakeRandom final : public host::Random {
 public:
  explicit FakeRandom(std::vector<int> values = {0}) : values_(std::move(values)) {}
  int randrange(int stop) override {
    const int value = values_[next_++ % values_.size()];
    return value % stop;
  }

 private:
  std::vector<int> values_;
  std::size_t next_ = 0;
};

class FakeRuntime final : public host::Runtime {
 public:
  [[nodiscard]] std::optional<std::string> BundleDirectory() const override { return bundleDirectory; }
  [[nodiscard]] std::optional<std::string> StateDirectory() const override { return stateDirectory; }
  [[nodiscard]] int MajorVersion() const override { return majorVersion; }
  [[nodiscard]] const std::vector<std::string>& Arguments() const override { return arguments; }
  [[noreturn]] void RequestExit(int status) override { throw host::ExitRequest{status}; }
  // Tests can't let the process end: they see the status as a thrown value.
  [[noreturn]] void ExitImmediately(int status) override { throw ImmediateExit{status}; }

  struct ImmediateExit {
    int status;
  };
  std::optional<std::string> bundleDirectory = std::string("/bundle");
  std::optional<std::string> stateDirectory;  // none: the host has no state directory
  int majorVersion = 3;
  std::vector<std::string> arguments = {"Plexoradian"};
};

class FakeProcessList final : public platform::ProcessList {
 public:
  [[nodiscard]] std::vector<std::string> ExecutableNames() const override {
    if (fail) throw std::runtime_error("process list unavailable");
    return names;
  }
  std::vector<std::string> names;
  bool fail = false;
};

class FakeScreen final : public platform::Screen {
 public:
  [[nodiscard]] platform::ScreenSize PrimaryScreenSize() const override { return size; }
  platform::ScreenSize size{1280, 720};
};

}  // namespace plexo::testing
