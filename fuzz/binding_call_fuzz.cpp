// Whatever the page posts on the binding channel is either no call of ours or
// a call that is run and settled: a refusal is a script error, and the
// settling expression and the next document's script stay plain ASCII
// JavaScript, whatever the page passed in.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "auth/digest_auth.h"
#include "fake/fake_host.h"
#include "platform/chromium/page/script_bindings.h"

namespace {

namespace chromium = plexo::chromium;

// Printable ASCII and nothing else: no raw line separator or control
// character can end a string literal or the script early.
bool PlainScript(std::string_view script) {
  return std::ranges::all_of(script, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 0x20 || c == '\n') && byte <= 0x7e;
  });
}

// The frame's page interface: the "table" object (credentials, eat) and the
// two functions, with a challenge held so consume computes a digest.
struct Page {
  Page() : auth(clock, random) {
    auth._serverAuth = {
        {"digestnonce", "abc123"}, {"realm", "plexo@server"}, {"qop", "auth"}, {"opaque", "T3A"}};
    auth._nc = 1;
    auth.jsBindings = bindings;
    bindings->SetObject("table", auth);
    bindings->SetFunction("shutDown", [](const plexo::engine::JsArgs&) { return nullptr; });
    bindings->SetFunction("hideMainWindow", [](const plexo::engine::JsArgs&) { return nullptr; });
  }

  plexo::testing::FakeClock clock;
  plexo::testing::FakeRandom random;
  std::shared_ptr<chromium::ScriptBindings> bindings =
      std::make_shared<chromium::ScriptBindings>(true, false);
  plexo::auth::DigestAuth auth;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string payload(reinterpret_cast<const char*>(data), size);
  const auto call = chromium::DecodeBindingCall(payload);
  if (!call) return 0;

  Page page;
  plexo::engine::JsValue result;
  std::string error = call->refusal;
  bool ok = error.empty();
  if (ok) {
    try {
      result = page.bindings->Invoke(call->name, call->method, call->args);
    } catch (const plexo::engine::ScriptError& e) {
      ok = false;
      error = e.what();
    }
  }
  if (!PlainScript(chromium::SettleExpression("settle", call->id, ok, result, error))) std::abort();
  if (!PlainScript(page.bindings->DocumentScript("channel", "settle", "https://plexo.test:80"))) std::abort();
  if (const auto header = page.auth.AuthorizationHeader()) {
    if (header->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) std::abort();
  }
  return 0;
}
