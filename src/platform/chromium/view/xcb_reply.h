#pragma once

#include <cstdlib>
#include <memory>

namespace plexo::chromium::view {

// An XCB reply (or other block XCB hands over), freed with free() as XCB
// asks.
template <typename Reply>
struct XcbFreed {
  void operator()(Reply* reply) const { std::free(reply); }  // NOLINT(cppcoreguidelines-no-malloc)
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, XcbFreed<Reply>>;

}  // namespace plexo::chromium::view
