#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/objects.h"

namespace plexo::host {
class Clock;
class Random;
}  // namespace plexo::host

namespace plexo::auth {

// The fields of the server's last readable Digest challenge.
using ChallengeRecord = std::map<std::string, std::string>;

// The browser frame's Digest state and the operations page script reaches
// through the "table" object. The frame derives from this class, so the
// request proxy reaches the state through its back-reference to the frame.
class DigestAuth : public engine::JsObject {
 public:
  DigestAuth(const host::Clock& clock, host::Random& random);
  // The password is overwritten, not only let go.
  ~DigestAuth() override;
  DigestAuth(const DigestAuth&) = delete;
  DigestAuth& operator=(const DigestAuth&) = delete;

  // Page operations (the "table" object). consume takes the texts as UTF-8,
  // and refuses, before anything changes, a user name the header can't carry
  // (line break, NUL, double quote, backslash) and credentials over
  // kMaxCredentialBytes.
  void eat(const engine::JsValue& biscuits);
  void consume(const std::string& uid, const std::string& pw);
  static constexpr std::size_t kMaxCredentialBytes = 4096;
  [[nodiscard]] std::vector<std::string> JsMethodNames() const override;
  engine::JsValue JsCall(const std::string& method, const engine::JsArgs& args) override;

  // The Authorization value for the state held now; none while a value it
  // needs is missing.
  [[nodiscard]] std::optional<std::string> AuthorizationHeader() const;

  // Each none until set.
  std::optional<std::string> _uid;
  std::optional<std::string> _pw;
  std::optional<ChallengeRecord> _serverAuth;
  std::optional<int> _nc;
  std::optional<std::string> _clientnonce;
  std::optional<std::string> _response;
  // The bindings handed to the page; set by the frame.
  std::shared_ptr<engine::JavascriptBindings> jsBindings;

 private:
  void GenAuthResponse();
  void ForgetPassword();
  std::string _cnonce();

  const host::Clock& clock_;
  host::Random& random_;
};

}  // namespace plexo::auth
