#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/chromium/net/http_connection.h"
#include "platform/engine/http.h"
#include "platform/engine/objects.h"
#include "platform/engine/protocols.h"

class QObject;

namespace plexo::chromium::net {

class ConnectionPool;

// One request re-issued over the shell's own HTTP/1.1 client. The pool (or
// the event loop, for what is queued there) keeps this object and its client
// alive until the request has completed, whether or not the caller still
// holds it; the client is released right after OnRequestComplete.
class QtWebRequest final : public engine::WebRequest,
                           public Exchange,
                           public std::enable_shared_from_this<QtWebRequest> {
 public:
  QtWebRequest(std::shared_ptr<engine::Request> request,
               std::shared_ptr<engine::WebRequestClientProtocol> client);

  // Goes out through the pool from context's next event-loop turn. Pieces
  // of the answer are handed to the client as they arrive, never gathered
  // here.
  // Bodies longer than bodyLimit fail with net_error::kInsufficientResources
  // while they arrive.
  void Send(ConnectionPool& pool, QObject& context, Endpoint endpoint, std::string head,
            std::uint64_t bodyLimit);
  // Completes without sending anything, from context's next event-loop turn.
  void Refuse(QObject& context, int error);

  [[nodiscard]] std::shared_ptr<engine::Request> GetRequest() const override { return request_; }
  [[nodiscard]] engine::RequestStatus GetRequestStatus() const override { return status_; }
  [[nodiscard]] int GetRequestError() const override { return error_; }
  // The same object throughout: filled once the head is in.
  [[nodiscard]] std::shared_ptr<engine::Response> GetResponse() const override { return response_; }
  void Cancel() override;

  [[nodiscard]] const std::string& RequestHead() const override { return head_; }
  [[nodiscard]] const std::string& RequestBody() const override { return request_->GetPostData(); }
  [[nodiscard]] bool ExpectsNoBody() const override { return request_->GetMethod() == "HEAD"; }
  [[nodiscard]] std::uint64_t BodyLimit() const override { return bodyLimit_; }
  void OnUploaded(std::int64_t sent, std::int64_t total) override;
  void OnHead(ResponseHead head) override;
  void OnBody(const std::string& piece) override;
  void OnComplete() override;
  void OnFailed(int error, bool unanswered) override;
  void OnCanceled() override;

 private:
  // Queues it in the pool from the event loop.
  void Submit(bool fresh);
  void Finish(engine::RequestStatus status, int error);

  std::shared_ptr<engine::Request> request_;
  std::shared_ptr<engine::WebRequestClientProtocol> client_;
  std::shared_ptr<engine::Response> response_;
  ConnectionPool* pool_ = nullptr;
  QObject* context_ = nullptr;
  Endpoint endpoint_;
  std::string head_;
  std::uint64_t bodyLimit_ = 0;
  bool repeated_ = false;
  bool completed_ = false;
  std::int64_t received_ = 0;
  std::int64_t expected_ = -1;  // the body's length, -1 while unknown
  engine::RequestStatus status_ = engine::RequestStatus::Unknown;
  int error_ = engine::net_error::kNone;
};

}  // namespace plexo::chromium::net
