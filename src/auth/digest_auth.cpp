#include "auth/digest_auth.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "auth/digest.h"
#include "platform/host/clock.h"
#include "platform/host/md5.h"
#include "platform/host/random.h"

namespace plexo::auth {
namespace {

// The server accepts one request line for every request: the start page's.
constexpr std::string_view kDigestMethod = "GET";
constexpr std::string_view kDigestUri = "/newSplashNav.html";
constexpr int kCnonceDigits = 20;

// A header value carries no control character but the tab (RFC 7230
// field-value): a line break would end the header early or smuggle another
// one in after it, NUL and the others make servers refuse the request.
bool SafeForHeader(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
  });
}

// An unquoted parameter value must be a token, or the server reads a
// different value (or other parameters) out of it.
bool IsToken(std::string_view value) {
  constexpr std::string_view kTokenSymbols = "!#$%&'*+-.^_`|~";
  return !value.empty() && std::all_of(value.begin(), value.end(), [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kTokenSymbols.find(c) != std::string_view::npos;
  });
}

// The text of a quoted-string: a double quote or backslash inside it is
// escaped, so it can neither end the value early nor escape the closing quote.
void AppendQuoted(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
}

// The user name goes into the header as a quoted string: a double quote
// would end it early and let the rest pose as further parameters, a
// backslash would escape the closing quote. A server can't be asked to
// un-escape either, so such a name is refused, as line breaks are.
// Credentials beyond kMaxCredentialBytes are no one's real login, and the
// name would travel on every request.
void RequireAcceptable(const std::string& uid, const std::string& pw) {
  if (!SafeForHeader(uid)) {
    throw engine::ScriptError("consume: the user name holds a control character (line break, NUL, ...)");
  }
  if (uid.find_first_of("\"\\") != std::string::npos) {
    throw engine::ScriptError("consume: the user name holds a double quote or backslash");
  }
  constexpr std::size_t kMax = DigestAuth::kMaxCredentialBytes;
  const std::string limit = std::to_string(kMax);
  if (uid.size() > kMax) {
    throw engine::ScriptError("consume: the user name is longer than " + limit + " bytes of UTF-8");
  }
  if (pw.size() > kMax) {
    throw engine::ScriptError("consume: the password is longer than " + limit + " bytes of UTF-8");
  }
}

// The record entry under key, or none when it is absent or unsafe to send.
const std::string* HeaderField(const ChallengeRecord& record, const std::string& key) {
  const auto it = record.find(key);
  if (it == record.end() || !SafeForHeader(it->second)) return nullptr;
  return &it->second;
}

// The entry the digest needs; its absence rejects the page's call.
const std::string& RequiredField(const ChallengeRecord& record, const std::string& key) {
  const auto it = record.find(key);
  if (it == record.end()) throw engine::ScriptError("the server's challenge has no \"" + key + "\"");
  return it->second;
}

// The twenty digits as the host's list representation: ['1', '2', ...].
std::string DigitList(host::Random& random) {
  std::string text = "[";
  for (int i = 0; i < kCnonceDigits; ++i) {
    if (i > 0) text += ", ";
    text += '\'';
    text += static_cast<char>('0' + random.randrange(10));
    text += '\'';
  }
  text += ']';
  return text;
}

}  // namespace

DigestAuth::DigestAuth(const host::Clock& clock, host::Random& random) : clock_(clock), random_(random) {}

DigestAuth::~DigestAuth() { ForgetPassword(); }

// Overwritten where it lies before it goes: an assignment may keep the old
// bytes in the string's room, and freed memory keeps them until reused.
void DigestAuth::ForgetPassword() {
  if (!_pw) return;
  ::explicit_bzero(_pw->data(), _pw->size());
  _pw.reset();
}

void DigestAuth::eat(const engine::JsValue& biscuits) {
  if (!jsBindings) throw std::logic_error("eat: the frame has no script bindings");
  jsBindings->SetObject("flour", biscuits);
}

void DigestAuth::consume(const std::string& uid, const std::string& pw) {
  RequireAcceptable(uid, pw);
  _uid = uid;
  ForgetPassword();
  _pw = pw;
  GenAuthResponse();
}

std::vector<std::string> DigestAuth::JsMethodNames() const { return {"eat", "consume"}; }

engine::JsValue DigestAuth::JsCall(const std::string& method, const engine::JsArgs& args) {
  if (method == "eat") {
    if (args.size() != 1) {
      throw engine::ScriptError("eat() takes exactly 1 argument (" + std::to_string(args.size()) + " given)");
    }
    eat(args[0]);
    return nullptr;
  }
  if (method == "consume") {
    if (args.size() != 2) {
      throw engine::ScriptError("consume() takes exactly 2 arguments (" + std::to_string(args.size()) +
                                " given)");
    }
    // Never echo the arguments: the second one is the password.
    if (!args[0].is_string() || !args[1].is_string()) {
      throw engine::ScriptError("consume() takes a user name and a password as text");
    }
    // By reference: a copy of the password would be one more to overwrite.
    consume(args[0].get_ref<const std::string&>(), args[1].get_ref<const std::string&>());
    return nullptr;
  }
  throw engine::ScriptError("table has no method \"" + method + "\"");
}

void DigestAuth::GenAuthResponse() {
  if (!_serverAuth) return;
  const ChallengeRecord& record = *_serverAuth;
  // Fails before anything changes, as the realm is needed first.
  const std::string& realm = RequiredField(record, "realm");
  _clientnonce = _cnonce();
  const std::string& nonce = RequiredField(record, "digestnonce");
  const std::string& qop = RequiredField(record, "qop");
  if (!_nc) throw engine::ScriptError("no nonce count yet");
  const std::string nc = FormatNonceCount(*_nc);
  _response = DigestResponse({.username = *_uid,
                              .realm = realm,
                              .password = *_pw,
                              .nonce = nonce,
                              .nc = nc,
                              .cnonce = *_clientnonce,
                              .qop = qop,
                              .method = kDigestMethod,
                              .uri = kDigestUri});
}

std::string DigestAuth::_cnonce() {
  const std::string text = clock_.CTime() + ":" + DigitList(random_);
  return host::HexMd5(text).substr(0, 16);
}

std::optional<std::string> DigestAuth::AuthorizationHeader() const {
  if (!_serverAuth || !_uid || !_nc || !_clientnonce || !_response) return std::nullopt;
  // The nonce and the digest are the shell's own hex; the user name is the page's.
  if (!SafeForHeader(*_uid)) return std::nullopt;
  const std::string* realm = HeaderField(*_serverAuth, "realm");
  const std::string* nonce = HeaderField(*_serverAuth, "digestnonce");
  const std::string* qop = HeaderField(*_serverAuth, "qop");
  const std::string* opaque = HeaderField(*_serverAuth, "opaque");
  if (realm == nullptr || nonce == nullptr || qop == nullptr || opaque == nullptr) return std::nullopt;
  if (!IsToken(*qop)) return std::nullopt;

  // The server parses this layout literally: order, quoting and the two
  // equals signs after opaque are part of the agreement. Quoted values are
  // escaped as HTTP's quoted-string has it; ordinary values need no escape.
  std::string value = "Digest username=\"";
  AppendQuoted(value, *_uid);
  value += "\", realm=\"";
  AppendQuoted(value, *realm);
  value += "\", nonce=\"";
  AppendQuoted(value, *nonce);
  value += "\", uri=\"";
  value += kDigestUri;
  value += "\", algorithm=MD5";
  value += ", qop=";
  value += *qop;
  value += ", nc=";
  value += FormatNonceCount(*_nc);
  value += ", cnonce=\"";
  value += *_clientnonce;
  value += "\", response=\"";
  value += *_response;
  value += "\", opaque=\"";
  AppendQuoted(value, *opaque);
  value += "==\"";
  return value;
}

}  // namespace plexo::auth
