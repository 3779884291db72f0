#pragma once

#include <sys/types.h>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace plexo::chromium {

namespace devtools {
class DevToolsPipe;
class OutgoingStream;
}  // namespace devtools

// Commands, replies and events over Chromium's DevTools pipe. Commands get
// increasing ids; a reply goes to the handler its command named, an event to
// the sink given to Dispatch. Call blocks for its own reply and keeps
// everything else that arrives meanwhile for the next Dispatch, in order.
class DevToolsClient {
 public:
  using Message = nlohmann::json;
  // Gets the whole reply: "result" or "error".
  using ReplyHandler = std::function<void(const Message& reply)>;
  using EventSink = std::function<void(const Message& event)>;

  explicit DevToolsClient(std::unique_ptr<devtools::DevToolsPipe> pipe);
  ~DevToolsClient();
  DevToolsClient(const DevToolsClient&) = delete;
  DevToolsClient& operator=(const DevToolsClient&) = delete;

  // Sends a command without waiting; onReply (if any) runs from Dispatch.
  int Send(const std::string& method, Message params, const std::string& sessionId = {},
           ReplyHandler onReply = {});
  // Sends a command built and encoded by the caller, for messages too large
  // to encode twice. `id` must come from NextId.
  void SendEncoded(int id, std::string encodedMessage, ReplyHandler onReply = {});
  [[nodiscard]] int NextId() { return nextId_++; }
  // Queues a command whose bytes the caller hands over through the stream
  // (see devtools::OutgoingStream); `id` must come from NextId. Once the
  // client is terminated the stream goes nowhere.
  std::shared_ptr<devtools::OutgoingStream> OpenStream(int id, ReplyHandler onReply = {});

  // Sends a command and waits for its reply; answers "result". Throws
  // std::runtime_error on an error reply, a timeout or a closed pipe.
  Message Call(const std::string& method, Message params, const std::string& sessionId = {},
               std::chrono::milliseconds timeout = kCallTimeout);
  // Waits for the reply to a command sent earlier with Send and no handler
  // (`method` names it in errors), as Call does: several commands can be on
  // their way at once, and Chromium works through them without waiting for
  // the shell in between.
  Message Await(int id, const std::string& method, std::chrono::milliseconds timeout = kCallTimeout);

  // Hands at most maxMessages of the messages received so far to their reply
  // handlers or to `events`; never blocks. Answers how many it handled.
  std::size_t Dispatch(std::size_t maxMessages, const EventSink& events);

  // See devtools::DevToolsPipe::UseReadHints.
  void UseReadHints();
  void HintReadable();
  [[nodiscard]] bool WaitsForReadHint() const;
  [[nodiscard]] int ReplyFd() const;
  // See devtools::DevToolsPipe::WriteBlocked.
  [[nodiscard]] bool WriteBlocked() const;
  [[nodiscard]] int CommandFd() const;
  void WriteMore();
  // EOF seen on the pipe: Chromium is gone or going. Costs no system call.
  [[nodiscard]] bool PipeClosed() const;
  // False once the pipe has closed or the process has ended.
  [[nodiscard]] bool Alive();
  [[nodiscard]] pid_t pid() const;
  // See devtools::DevToolsPipe::WatchAlongside.
  void WatchAlongside(int fd, std::function<void()> work);
  // Pushes out what is still buffered for the pipe, waiting at most `timeout`.
  bool Flush(std::chrono::milliseconds timeout);
  // Ends Chromium. Afterwards commands are dropped, Call throws and Dispatch
  // hands out nothing.
  void Terminate(std::chrono::milliseconds grace);
  [[nodiscard]] bool terminated() const { return terminated_; }

  static constexpr std::chrono::milliseconds kCallTimeout{20000};

 private:
  void Route(const Message& message, const EventSink& events);

  std::unique_ptr<devtools::DevToolsPipe> pipe_;
  int nextId_ = 1;
  std::map<int, ReplyHandler> handlers_;
  // Messages received while Call waited, for the next Dispatch.
  std::deque<Message> held_;
  bool terminated_ = false;
};

// The text of an error reply, for messages and logs.
std::string DescribeError(const nlohmann::json& reply);

}  // namespace plexo::chromium
