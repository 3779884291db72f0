#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include "platform/host/instance_socket.h"

namespace plexo::host {

// The running shell's end of the local socket: from Qt's event loop it
// accepts connections of the same user only, reads the one-line request and
// answers once `onRequest` has run. Connections of other users are closed
// unread; one that says nothing for `patience` is dropped.
class InstanceListener final : public QObject {
 public:
  // Listening at the place's socket (its own directory made first), or
  // none with the reason in `why`.
  static std::unique_ptr<InstanceListener> Open(const SocketPlace& place, std::function<void()> onRequest,
                                                std::string& why, uid_t allowed,
                                                std::chrono::milliseconds patience);
  static std::unique_ptr<InstanceListener> Open(const SocketPlace& place, std::function<void()> onRequest,
                                                std::string& why);
  // Removes the socket file, unless another shell has taken its place, and
  // the place's own directory once no other shell's socket is left in it.
  ~InstanceListener() override;
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  // At most this many connections are read at a time; more are closed.
  static constexpr std::size_t kMaxConnections = 4;

 private:
  // A connection may end from inside its own notifier's signal: the
  // notifier is switched off at once and deleted from the event loop.
  struct LaterDeletion {
    void operator()(QSocketNotifier* notifier) const;
  };
  struct Connection {
    OwnedFd fd;
    std::unique_ptr<QSocketNotifier, LaterDeletion> readable;
    std::string received;
    std::chrono::steady_clock::time_point deadline;
  };

  InstanceListener(SocketPlace place, OwnedFd listening, std::function<void()> onRequest, uid_t allowed,
                   std::chrono::milliseconds patience);
  void Accept();
  void Read(int fd);
  void DropOverdue();

  std::filesystem::path socket_;
  std::optional<std::filesystem::path> ownDirectory_;
  ino_t inode_ = 0;
  OwnedFd listening_;
  QSocketNotifier acceptable_;
  QTimer overdue_;
  std::function<void()> onRequest_;
  uid_t allowed_;
  std::chrono::milliseconds patience_;
  std::map<int, Connection> connections_;
};

}  // namespace plexo::host
