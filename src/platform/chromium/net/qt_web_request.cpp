#include "platform/chromium/net/qt_web_request.h"

#include <exception>
#include <utility>

#include <QMetaObject>
#include <QObject>

#include "platform/chromium/net/connection_pool.h"
#include "platform/chromium/net/guarded.h"
#include "platform/chromium/net/reply_mapping.h"

namespace plexo::chromium::net {
namespace {

// Methods whose repetition changes nothing on the server: one more attempt
// after a connection that ended before any answer is safe for them. Anything
// else (POST, PATCH, DELETE, PUT, extensions) goes out once.
bool MayBeSentAgain(const std::string& method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
}

}  // namespace

QtWebRequest::QtWebRequest(std::shared_ptr<engine::Request> request,
                           std::shared_ptr<engine::WebRequestClientProtocol> client)
    : request_(std::move(request)),
      client_(std::move(client)),
      response_(std::make_shared<engine::Response>()) {}

void QtWebRequest::Send(ConnectionPool& pool, QObject& context, Endpoint endpoint, std::string head,
                        std::uint64_t bodyLimit) {
  pool_ = &pool;
  bodyLimit_ = bodyLimit;
  context_ = &context;
  endpoint_ = std::move(endpoint);
  head_ = std::move(head);
  status_ = engine::RequestStatus::IoPending;
  Submit(false);
}

void QtWebRequest::Submit(bool fresh) {
  QMetaObject::invokeMethod(
      context_,
      [self = shared_from_this(), fresh] {
        if (self->completed_) return;
        if (self->pool_->closed()) {
          self->OnCanceled();
          return;
        }
        self->pool_->Submit(self->endpoint_, self, fresh);
      },
      Qt::QueuedConnection);
}

void QtWebRequest::Refuse(QObject& context, int error) {
  context_ = &context;
  QMetaObject::invokeMethod(
      context_, [self = shared_from_this(), error] { self->Finish(engine::RequestStatus::Failed, error); },
      Qt::QueuedConnection);
}

void QtWebRequest::Cancel() {
  if (completed_ || context_ == nullptr) return;
  // Heard of from the event loop, like every other completion.
  QMetaObject::invokeMethod(
      context_,
      [self = shared_from_this()] {
        if (self->completed_) return;
        if (self->pool_ != nullptr) self->pool_->Stop(*self);
        self->Finish(engine::RequestStatus::Canceled, engine::net_error::kAborted);
      },
      Qt::QueuedConnection);
}

void QtWebRequest::OnUploaded(std::int64_t sent, std::int64_t total) {
  if (client_) Guarded([&] { client_->OnUploadProgress(*this, sent, total); });
}

void QtWebRequest::OnHead(ResponseHead head) {
  response_->SetStatus(head.status);
  response_->SetStatusText(std::move(head.reason));
  std::string contentType;
  for (const auto& [name, value] : head.headers) {
    if (QByteArray::fromStdString(name).compare("Content-Type", Qt::CaseInsensitive) == 0) {
      contentType = value;
      break;
    }
  }
  response_->SetMimeType(MimeTypeOf(QByteArray::fromStdString(contentType)));
  response_->SetHeaderMultimap(std::move(head.headers));
  expected_ = head.framing == BodyFraming::kLength ? static_cast<std::int64_t>(head.contentLength) : -1;
  // The length is known before the first piece: the client can make room.
  if (client_ && expected_ > 0) Guarded([&] { client_->OnDownloadProgress(*this, 0, expected_); });
}

void QtWebRequest::OnBody(const std::string& piece) {
  if (!client_) return;
  received_ += static_cast<std::int64_t>(piece.size());
  Guarded([&] { client_->OnDownloadData(*this, piece); });
  if (client_) Guarded([&] { client_->OnDownloadProgress(*this, received_, expected_); });
}

void QtWebRequest::OnComplete() { Finish(engine::RequestStatus::Success, engine::net_error::kNone); }

void QtWebRequest::OnFailed(int error, bool unanswered) {
  if (completed_) return;
  if (unanswered && !repeated_ && MayBeSentAgain(request_->GetMethod())) {
    // A kept-alive connection the server closed just as the request went
    // out looks the same: once more, on a connection of its own.
    repeated_ = true;
    Submit(true);
    return;
  }
  Finish(engine::RequestStatus::Failed, error);
}

void QtWebRequest::OnCanceled() { Finish(engine::RequestStatus::Canceled, engine::net_error::kAborted); }

void QtWebRequest::Finish(engine::RequestStatus status, int error) {
  if (completed_) return;
  completed_ = true;
  status_ = status;
  error_ = error;
  // Released whatever the client does in its last callback.
  const std::shared_ptr<engine::WebRequestClientProtocol> client = std::move(client_);
  if (client) Guarded([&] { client->OnRequestComplete(*this); });
}

}  // namespace plexo::chromium::net
