/*
 * Turns a network error code into a short cause and sets it, with the server's name and the URL,
 * into a complete HTML document returned as one string. Everything variable passes through the
 * escaper before it joins the literal markup, apart from the retry interval, which is a number. No
 * state is kept between calls, so the reload script in the returned text does the repeating.
 */
#include "platform/chromium/requests/unreachable_page.h"

#include "platform/engine/objects.h"

namespace plexo::chromium {
namespace {

// One pass over the input, so the ampersands it writes are not escaped again: "a<b&c" becomes
// "a&lt;b&amp;c". Single quotes stay as they are, so the result fits element text or a
// double-quoted attribute.
std::string EscapeHtml(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      // Bytes of multi-byte UTF-8 characters land here and are copied unchanged.
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

// The answers are fragments, without capital or full stop, because they follow "Cause: " on the
// page.
std::string UnreachableCause(int netError) {
  namespace e = engine::net_error;
  switch (netError) {
    case e::kConnectionRefused:
      return "the server refused the connection: nothing answers on its port";
    case e::kNameNotResolved:
      return "the server's host name is unknown";
    case e::kCertInvalid:
      return "the server's certificate is not trusted";
    case e::kSslProtocolError:
      return "no secure (TLS) connection could be made with the server";
    case e::kTimedOut:
      return "the server did not answer in time";
    case e::kConnectionClosed:
    case e::kConnectionReset:
      return "the server closed the connection without an answer";
    case e::kProxyConnectionFailed:
      return "the proxy named by the system's proxy settings can't be reached";
    case e::kProxyAuthRequested:
      return "the proxy named by the system's proxy settings asks for credentials it was not given";
    case e::kAddressUnreachable:
      return "there is no network route to the server";
    // Also taken for kNone, which PausedRequest passes when its web request is already gone.
    default:
      return "the connection to the server failed";
  }
}

// Takes the host and URL unescaped; escaping them beforehand would show the entities to the user.
std::string UnreachablePage(const std::string& serverHost, const std::string& url, int netError) {
  const std::string server = EscapeHtml(serverHost);
  // Used twice: as the number in the text and, with "000" appended, as the script's milliseconds,
  // so 3 gives 3000.
  const std::string seconds = std::to_string(kUnreachableRetrySeconds);
  // A reload rather than a probe: each attempt is a new load of the very
  // URL, so the cause shown is always that of the latest attempt.
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<title>Plexoradian: server not reachable</title><style>"
         "body{font-family:sans-serif;background:#f4f5f7;color:#222;margin:0;display:flex;"
         "align-items:center;justify-content:center;height:100vh}"
         "main{background:#fff;border-radius:8px;padding:2em 3em;max-width:40em;"
         "box-shadow:0 1px 4px rgba(0,0,0,.15)}h1{font-size:1.4em;margin-top:0}"
         "#cause{font-weight:bold}.retry{color:#555}</style></head><body><main>"
         "<h1>The Plexoradian server can't be reached</h1>"
         "<p>Server: <b id=\"server\">" +
         server + "</b> (<span id=\"url\">" + EscapeHtml(url) + "</span>)</p><p>Cause: <span id=\"cause\">" +
         EscapeHtml(UnreachableCause(netError)) + "</span></p><p class=\"retry\">Trying again every " +
         seconds +
         " seconds; the page opens as soon as the server answers.</p></main>"
         "<script>setTimeout(function () { location.reload(); }, " +
         seconds + "000);</script></body></html>";
}

}  // namespace plexo::chromium
