#include "startup/running_copy.h"

#include "platform/host/instance_socket.h"

namespace plexo::startup {

void SocketRunningCopy::AskToComeForward() {
  // Nothing is made here: without the directory nobody listens.
  const host::SocketPlace place = host::InstanceSocketPlace(/*create=*/false);
  if (place.socket) (void)host::AskToComeForward(*place.socket, kPatience);
}

}  // namespace plexo::startup
