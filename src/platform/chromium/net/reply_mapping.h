#pragma once

#include <string>

#include <QAbstractSocket>
#include <QByteArray>

namespace plexo::chromium::net {

// The engine's error code for a socket's failure to open a connection or
// carry an answer. certificateRejected tells a TLS handshake that failed on
// the peer's certificate from one that failed on the protocol. Never 0.
[[nodiscard]] int NetErrorFor(QAbstractSocket::SocketError error, bool certificateRejected);

// The media type of a Content-Type value: parameters dropped, trimmed, lower case.
[[nodiscard]] std::string MimeTypeOf(const QByteArray& contentType);

}  // namespace plexo::chromium::net
