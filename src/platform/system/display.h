#pragma once

#include <string>
#include <vector>

struct xcb_connection_t;

namespace plexo::platform {

// The connection a display check opened. Held until the toolkit has opened
// its own: an X server with no other client resets when the last one
// leaves, and refuses connections while it does.
class DisplayConnection {
 public:
  DisplayConnection() = default;
  explicit DisplayConnection(xcb_connection_t* connection) : connection_(connection) {}
  ~DisplayConnection() { Close(); }
  DisplayConnection(DisplayConnection&& other) noexcept;
  DisplayConnection& operator=(DisplayConnection&& other) noexcept;
  DisplayConnection(const DisplayConnection&) = delete;
  DisplayConnection& operator=(const DisplayConnection&) = delete;
  void Close();
  // False for a platform other than X11, where no check was made.
  [[nodiscard]] bool IsOpen() const { return connection_ != nullptr; }

 private:
  xcb_connection_t* connection_ = nullptr;
};

// Throws std::runtime_error saying so when Qt would use its X11 platform and
// no X display can be opened. Qt's own failure there is fatal (abort, no
// clean-up); checked first, it becomes an ordinary start-up error. arguments
// is the argument vector Qt will see (-platform, -display); other platforms
// are Qt's business (and give an empty connection).
[[nodiscard]] DisplayConnection RequireDisplay(const std::vector<std::string>& arguments);

}  // namespace plexo::platform
