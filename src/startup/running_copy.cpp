#include "startup/running_copy.h"

#include <unistd.h>

#include "platform/host/instance_socket.h"

namespace plexo::startup {

void SocketRunningCopy::AskToComeForward() {
  // Nothing is made here: without the directory nobody listens, and in a
  // directory open to others the socket could be anybody's.
  const host::SocketPlace place = host::InstanceSocketPlace();
  if (!place.socket || !host::WhyNotPrivate(place.socket->parent_path(), ::geteuid()).empty()) return;
  (void)host::AskToComeForward(*place.socket, kPatience);
}

}  // namespace plexo::startup
