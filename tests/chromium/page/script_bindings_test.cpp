// The bindings' dispatch and the calls page script posts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/chromium/page/script_bindings.h"

namespace plexo::chromium {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class Table final : public engine::JsObject {
 public:
  [[nodiscard]] std::vector<std::string> JsMethodNames() const override { return {"consume", "eat"}; }
  engine::JsValue JsCall(const std::string& method, const engine::JsArgs& args) override {
    calls.push_back(method);
    if (args.size() != 1) throw engine::ScriptError("one argument");
    return args[0];
  }
  std::vector<std::string> calls;
};

TEST(ScriptBindings, InvokesBoundNamesAndRefusesOthers) {
  ScriptBindings bindings(false, true);
  Table table;
  int closed = 0;
  bindings.SetFunction("shutDown", [&](const engine::JsArgs&) {
    ++closed;
    return engine::JsValue();
  });
  bindings.SetObject("table", table);
  bindings.Invoke("shutDown", "", {});
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(bindings.Invoke("table", "eat", {7}), 7);
  EXPECT_THROW(bindings.Invoke("table", "eat", {}), engine::ScriptError);
  EXPECT_THROW(bindings.Invoke("table", "toString", {}), engine::ScriptError);
  EXPECT_THROW(bindings.Invoke("nothing", "", {}), engine::ScriptError);
  EXPECT_THROW(bindings.Invoke("table", "", {}), engine::ScriptError);
  EXPECT_THAT(table.calls, ElementsAre("eat", "eat"));
}

// The running function is replaced while it runs; what it captured must
// still be there when it returns.
TEST(ScriptBindings, AFunctionMayRebindItsOwnName) {
  ScriptBindings bindings(false, true);
  const std::string first(64, 'f');  // on the heap, so a freed copy shows
  bindings.SetFunction("next", [&bindings, first](const engine::JsArgs&) {
    bindings.SetFunction("next", [](const engine::JsArgs&) { return engine::JsValue("second"); });
    return engine::JsValue(first);
  });
  EXPECT_EQ(bindings.Invoke("next", "", {}), first);
  EXPECT_EQ(bindings.Invoke("next", "", {}), "second");
}

TEST(ScriptBindings, ChangesMoveTheVersionAndReachTheScript) {
  ScriptBindings bindings(false, true);
  const auto before = bindings.version();
  bindings.SetObject("flour", engine::JsValue{{"x", "</script>\u2028"}});
  EXPECT_GT(bindings.version(), before);
  const std::string script = bindings.DocumentScript("chan", "settle", "https://plexo.test:80");
  EXPECT_NE(script.find("globalThis[\"flour\"] = {\"x\":\"</script>\\u2028\"}"), std::string::npos) << script;
  EXPECT_EQ(script.find('\xe2'), std::string::npos);  // no raw U+2028
}

// The page writes its calls with JSON.stringify, which escapes a lone
// surrogate rather than failing: such a call must still be answered (with a
// refusal), or the page's promise would wait for ever.
TEST(DecodeBindingCall, LoneSurrogatesAreRefusedPairsAndOtherEscapesKept) {
  const struct {
    const char* arg;      // the argument as JSON.stringify writes it
    const char* decoded;  // its UTF-8 when the call goes through
  } cases[] = {
      {R"("a\ud800")", nullptr},
      {R"("\udc00b")", nullptr},
      {R"("\ude00\ud83d")", nullptr},  // the pair's halves in the wrong order
      {R"("\ud83d\ude00")", "\U0001F600"},
      {R"("\\ud800")", "\\ud800"},  // an escaped backslash, then plain letters
      {R"("\u00e9\"")", "\u00e9\""},
  };
  for (const auto& c : cases) {
    const std::string payload =
        std::string(R"({"id":7,"name":"table","method":"consume","args":[)") + c.arg + R"(,"pw"]})";
    const std::optional<BindingCall> call = DecodeBindingCall(payload);
    ASSERT_TRUE(call) << c.arg;
    EXPECT_EQ(call->id, 7);
    if (c.decoded == nullptr) {
      EXPECT_THAT(call->refusal, HasSubstr("table.consume: an argument holds a lone UTF-16 surrogate"))
          << c.arg;
    } else {
      EXPECT_EQ(call->refusal, "") << c.arg;
      ASSERT_EQ(call->args.size(), 2U);
      EXPECT_EQ(call->args[0], c.decoded);
    }
  }
  for (const char* notACall : {R"({"name":"add"})", R"({"id":"1"})", "[1]", "{"}) {
    EXPECT_FALSE(DecodeBindingCall(notACall)) << notACall;
  }
}

}  // namespace
}  // namespace plexo::chromium
