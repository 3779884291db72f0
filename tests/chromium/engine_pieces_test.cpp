// The engine's pieces that need no browser: command line, request and answer
// translation, and the bindings' dispatch.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/chromium/fetch_messages.h"
#include "platform/chromium/fetch_metadata.h"
#include "platform/chromium/launch.h"
#include "platform/chromium/script_bindings.h"

namespace plexo::chromium {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The name comes out as --class=plexo-run7. With softwareOnly false, --disable-gpu stays off the
// command line; the test that wants it changes a copy.
const WindowLaunch kWindow{"plexo-run7", false};

TEST(ChromiumArguments, PipeOnlyFreshProfileAppWindowThenSwitches) {
  // One switch without a value and one with: the first must come out as a bare
  // --allow-file-access, the second as --proxy-server=none.
  const engine::SwitchesMap switches = {{"allow-file-access", ""}, {"proxy-server", "none"}};
  const auto args = ChromiumArguments("/tmp/p", switches, "en-US", 1000, kWindow);
  EXPECT_THAT(args, Contains("--remote-debugging-pipe=cbor"));
  EXPECT_THAT(args, Not(Contains(::testing::HasSubstr("--headless"))));
  EXPECT_THAT(args, Contains("--ozone-platform=x11"));
  EXPECT_THAT(args, Contains("--class=plexo-run7"));
  EXPECT_THAT(args, Not(Contains("--disable-gpu")));
  EXPECT_THAT(args, Contains("--user-data-dir=/tmp/p"));
  EXPECT_THAT(args, Contains("--lang=en-US"));
  EXPECT_THAT(args, Contains("--allow-file-access"));
  EXPECT_THAT(args, Contains("--proxy-server=none"));
  // The window's own argument closes the list, behind the caller's switches.
  EXPECT_EQ(args.back(), "--app=data:text/html,");
  // The browser is driven over the pipe alone, so no argument may open a debugging port as well.
  for (const auto& arg : args) EXPECT_EQ(arg.find("remote-debugging-port"), std::string::npos) << arg;
}

TEST(ChromiumArguments, SandboxAndItsWarningBarOffOnlyForRootGpuOffWithoutDirectRendering) {
  // The fourth argument is the user id. 0 is root, which brings in both switches; 1 here and 1000
  // above stand for ordinary users.
  EXPECT_THAT(ChromiumArguments("/tmp/p", {}, "", 0, kWindow),
              ::testing::IsSupersetOf({"--no-sandbox", "--test-type"}));
  for (const char* arg : {"--no-sandbox", "--test-type"}) {
    EXPECT_THAT(ChromiumArguments("/tmp/p", {}, "", 1, kWindow), Not(Contains(arg)));
  }
  WindowLaunch software = kWindow;
  software.softwareOnly = true;
  EXPECT_THAT(ChromiumArguments("/tmp/p", {}, "", 1, software), Contains("--disable-gpu"));
}

TEST(RequireExecutable, NamesThePathOfWhatCannotRun) {
  const std::string plainFile = ::testing::TempDir() + "/plain-file.exe";
  std::fclose(std::fopen(plainFile.c_str(), "w"));
  ::chmod(plainFile.c_str(), 0600);
  // The last path is a directory: directories usually have execute bits too, so looking at the
  // permission alone would let it through.
  for (const std::string& path :
       {std::string("/nonexistent/subprocess.exe"), plainFile, std::string("/tmp")}) {
    try {
      RequireExecutable(path);
      ADD_FAILURE() << path;
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(path));
    }
  }
  EXPECT_NO_THROW(RequireExecutable("/bin/sh"));
  std::remove(plainFile.c_str());
}

TEST(ProfileDirectory, PrivateAndRemovedWithItsContent) {
  std::string path;
  {
    ProfileDirectory profile;
    path = profile.path();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits that stat puts in the same field; what remains must give
    // the owner everything and others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A file inside makes the removal at the end of the scope a real one, since a plain rmdir
    // fails on a directory that isn't empty.
    std::FILE* file = std::fopen((path + "/Local State").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
  }
  struct stat info {};
  EXPECT_NE(::stat(path.c_str(), &info), 0);
}

TEST(FailureReason, NetworkErrorsMapToFetchReasons) {
  namespace e = engine::net_error;
  using engine::RequestStatus;
  // Codes without a reason of their own, such as kCertInvalid, fall back to "Failed", and so does
  // a failure that carries no code. A canceled request is "Aborted" though its code is kNone, so
  // the status has to be looked at as well as the error.
  const struct {
    RequestStatus status;
    int error;
    const char* reason;
  } cases[] = {
      {RequestStatus::Failed, e::kConnectionRefused, "ConnectionRefused"},
      {RequestStatus::Failed, e::kNameNotResolved, "NameNotResolved"},
      {RequestStatus::Failed, e::kTimedOut, "TimedOut"},
      {RequestStatus::Failed, e::kAddressUnreachable, "AddressUnreachable"},
      {RequestStatus::Failed, e::kConnectionReset, "ConnectionReset"},
      {RequestStatus::Failed, e::kCertInvalid, "Failed"},
      {RequestStatus::Failed, e::kNone, "Failed"},
      {RequestStatus::Canceled, e::kNone, "Aborted"},
  };
  for (const auto& c : cases) EXPECT_EQ(FailureReason(c.status, c.error), c.reason) << c.error;
}

TEST(IsNetworkFailure, NoStatusOrUnfinishedWebRequest) {
  using engine::RequestStatus;
  EXPECT_TRUE(IsNetworkFailure(0, std::nullopt));
  // A status of 200 can arrive and the request still break off afterwards, so the request's own
  // outcome overrides the status.
  EXPECT_TRUE(IsNetworkFailure(200, RequestStatus::Failed));
  EXPECT_TRUE(IsNetworkFailure(200, RequestStatus::Canceled));
  // HTTP errors are answers from a server: 404 and 500 are no network failure, whether or not an
  // outcome is known.
  EXPECT_FALSE(IsNetworkFailure(404, RequestStatus::Success));
  EXPECT_FALSE(IsNetworkFailure(500, std::nullopt));
}

TEST(RequestFromPaused, TakesMethodUrlHeadersAndBinaryBody) {
  // The body comes in two forms, and the entries must win over the "postData" text. One entry
  // holds raw bytes 0 and 255, the other Base64, where "AAE=" is the bytes 0 and 1.
  nlohmann::json paused = {
      {"url", "https://plexo.test:80/post"},
      {"method", "POST"},
      {"headers", {{"Cookie", "a=1"}, {"User-Agent", "Mozilla/5.0 HeadlessChrome/156.0.0.0 Safari/537.36"}}},
      {"hasPostData", true},
      {"postData", "lossy text"},
      {"postDataEntries",
       nlohmann::json::array({{{"bytes", nlohmann::json::binary({0, 255})}}, {{"bytes", "AAE="}}})},
  };
  auto request = RequestFromPaused(paused);
  ASSERT_TRUE(request);
  EXPECT_EQ((*request)->GetMethod(), "POST");
  EXPECT_EQ((*request)->GetUrl(), "https://plexo.test:80/post");
  // The entries joined in order give 00 ff 00 01. The explicit length 4 is needed because the
  // first byte is NUL, which would otherwise end the string at once.
  EXPECT_EQ((*request)->GetPostData(), std::string("\x00\xff\x00\x01", 4));
  const auto headers = (*request)->GetHeaderMap();
  EXPECT_EQ(headers.at("Cookie"), "a=1");
  // The token HeadlessChrome is turned into Chrome, and the rest of the header stays as it came.
  EXPECT_EQ(headers.at("User-Agent"), "Mozilla/5.0 Chrome/156.0.0.0 Safari/537.36");
}

TEST(RequestFromPaused, BodyChromiumKeptIsNoRequest) {
  EXPECT_FALSE(RequestFromPaused({{"url", "https://x/"}, {"method", "POST"}, {"hasPostData", true}}));
  // An entry without "bytes" counts as a body that was held back, even though hasPostData is
  // absent. Sending the request on without it would quietly lose data, so the result is empty.
  EXPECT_FALSE(RequestFromPaused({{"url", "https://x/"},
                                  {"method", "POST"},
                                  {"postDataEntries", nlohmann::json::array({nlohmann::json::object()})}}));
  // Here nothing speaks of a body, so the request is valid: a missing method reads as GET and the
  // body is empty.
  auto get = RequestFromPaused({{"url", "https://x/"}});
  ASSERT_TRUE(get);
  EXPECT_EQ((*get)->GetMethod(), "GET");
  EXPECT_EQ((*get)->GetPostData(), "");
}

TEST(ResponseHeaders, RepeatsKeptAndMimeTypeOnlyWhenNoContentType) {
  engine::Response response;
  response.SetMimeType("text/html");
  response.SetHeaderMultimap({{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}});
  EXPECT_EQ(ResponseHeaders(response),
            nlohmann::json::parse(R"([{"name":"Set-Cookie","value":"a=1"},{"name":"Set-Cookie","value":"b=2"},
                                      {"name":"Content-Type","value":"text/html"}])"));
  // The MIME type set above is still there, so a size of 1 shows that the lower-case name was
  // recognised as Content-Type and no second one was added.
  response.SetHeaderMultimap({{"content-type", "image/png"}});
  EXPECT_EQ(ResponseHeaders(response).size(), 1u);
}

// An object for the bindings to call, which notes the name of each call that reaches it.
// JsMethodNames is the list that the bindings go by when they decide what may be called.
class Table final : public engine::JsObject {
 public:
  [[nodiscard]] std::vector<std::string> JsMethodNames() const override { return {"consume", "eat"}; }
  engine::JsValue JsCall(const std::string& method, const engine::JsArgs& args) override {
    // Noted before the arguments are checked, so a call that ends in the throw below is in the
    // list too.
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
  // A bound function is invoked with an empty method name. For an object the same empty name is
  // refused, as the last throw below shows.
  bindings.Invoke("shutDown", "", {});
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(bindings.Invoke("table", "eat", {7}), 7);
  // This error comes from the table itself, which wants exactly one argument; the three after it
  // come from the bindings.
  EXPECT_THROW(bindings.Invoke("table", "eat", {}), engine::ScriptError);
  EXPECT_THROW(bindings.Invoke("table", "toString", {}), engine::ScriptError);
  EXPECT_THROW(bindings.Invoke("nothing", "", {}), engine::ScriptError);
  EXPECT_THROW(bindings.Invoke("table", "", {}), engine::ScriptError);
  // The two entries are the calls with {7} and with {}. The calls for toString and for the empty
  // name were turned away before they got to JsCall.
  EXPECT_THAT(table.calls, ElementsAre("eat", "eat"));
}

// The running function is replaced while it runs; what it captured must
// still be there when it returns.
TEST(ScriptBindings, AFunctionMayRebindItsOwnName) {
  ScriptBindings bindings(false, true);
  const std::string first(64, 'f');  // on the heap, so a freed copy shows
  bindings.SetFunction("next", [&bindings, first](const engine::JsArgs&) {
    bindings.SetFunction("next", [](const engine::JsArgs&) { return engine::JsValue("second"); });
    // Reads the capture after the rebinding: Invoke has to hold on to the running function until
    // it returns, or this string would be destroyed along with the function just replaced.
    return engine::JsValue(first);
  });
  EXPECT_EQ(bindings.Invoke("next", "", {}), first);
  // The replacement takes effect from the next call on, not within the one that made it.
  EXPECT_EQ(bindings.Invoke("next", "", {}), "second");
}

TEST(ScriptBindings, ChangesMoveTheVersionAndReachTheScript) {
  ScriptBindings bindings(false, true);
  const auto before = bindings.version();
  bindings.SetObject("flour", engine::JsValue{{"x", "</script>\u2028"}});
  // The rising number is how a holder of an older script can tell that it is out of date.
  EXPECT_GT(bindings.version(), before);
  const std::string script = bindings.DocumentScript("chan", "settle", "https://plexo.test:80");
  // The value is written as JSON into an assignment on globalThis. The line separator must be
  // escaped, while </script> may stay as it is.
  EXPECT_NE(script.find("globalThis[\"flour\"] = {\"x\":\"</script>\\u2028\"}"), std::string::npos) << script;
  // 0xe2 is the first byte of that character's UTF-8 form, e2 80 a8, and nothing else in this
  // script should contain it.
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
    // The argument under test goes in exactly as the page would write it, escapes included,
    // followed by a plain one, so a call that goes through must have two arguments.
    const std::string payload =
        std::string(R"({"id":7,"name":"table","method":"consume","args":[)") + c.arg + R"(,"pw"]})";
    // There are three outcomes: a call ready to run, a call with a refusal text, and nullopt for
    // what is no call at all.
    const std::optional<BindingCall> call = DecodeBindingCall(payload);
    ASSERT_TRUE(call) << c.arg;
    // Checked for refused calls as well: the id must survive, because the refusal is sent back to
    // the promise waiting under it.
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
  // A missing id, an id that is a string, an array in place of an object, and JSON that is cut
  // off: none of them gives a numeric id to answer to.
  for (const char* notACall : {R"({"name":"add"})", R"({"id":"1"})", "[1]", "{"}) {
    EXPECT_FALSE(DecodeBindingCall(notACall)) << notACall;
  }
}

// Cases beyond what the side-by-side run against plain Chromium covers
// (tests/e2e/fetch_metadata_test.cpp), each as Chromium sends it.
TEST(FetchMetadata, AsChromiumWouldSendIt) {
  const std::string page = "https://app.example.com/index.html";
  struct Case {
    const char* what;
    FetchOrigin request;
    engine::HeaderMap headers;
    std::string expected;  // "site mode dest [user] [storage]"
  };
  // Builds a request made by a script on the page, without a user gesture; the cases below change
  // only the fields they are about.
  const auto from = [&](const char* type, const char* url, std::string method = "GET") {
    FetchOrigin request;
    request.resourceType = type;
    request.method = std::move(method);
    request.url = url;
    request.documentUrl = page;
    request.initiatorType = "script";
    return request;
  };
  FetchOrigin clicked = from("Document", "https://app.example.com/next.html");
  clicked.userGesture = true;
  // cdn.example.com and app.example.com are different hosts under the same registrable domain,
  // hence "same-site". Not being the top frame turns the destination from document into iframe.
  FetchOrigin framed = from("Document", "https://cdn.example.com/frame.html");
  framed.topFrame = false;
  FetchOrigin redirected = from("XHR", "https://app.example.com/back");
  // One hop over another site is enough to make the request cross-site, although its final URL has
  // the page's own origin.
  redirected.redirectedFrom = {"https://elsewhere.test/hop"};
  FetchOrigin started = from("Document", "https://app.example.com/newSplashNav.html");
  started.initiatorType = "other";
  // With no document behind it and no script as initiator, the navigation counts as the browser's
  // own: the site is "none", and ?1 is expected without a user gesture being set.
  started.documentUrl.clear();
  FetchOrigin worker = from("Script", "https://app.example.com/sw.js");
  // The same resource type can give different modes: a script with an Origin header is "cors", and
  // an opaque origin, "null", is cross-site even to the page's own host. The trailing "none" is
  // expected where a request is both cross-site and no-cors. Plain http gets no headers at all
  // unless it goes to the loopback.
  const std::vector<Case> cases = {
      {"a click on a link", clicked, {{"Referer", page}}, "same-origin navigate document ?1"},
      {"a script's navigation",
       from("Document", "https://app.example.com/b"),
       {{"Referer", page}},
       "same-origin navigate document"},
      {"the browser's own", started, {}, "none navigate document ?1"},
      {"a frame of the same site", framed, {{"Referer", page}}, "same-site navigate iframe"},
      {"a stylesheet of another site",
       from("Stylesheet", "https://cdn.other.org/a.css"),
       {},
       "cross-site no-cors style none"},
      {"a cors script",
       from("Script", "https://cdn.other.org/m.js"),
       {{"Origin", "https://app.example.com"}},
       "cross-site cors script"},
      {"a no-cors fetch", from("XHR", "https://api.other.org/x"), {}, "cross-site no-cors empty none"},
      {"a cors fetch of the same site",
       from("XHR", "https://api.example.com/x"),
       {{"Origin", "https://app.example.com"}},
       "same-site cors empty"},
      {"back from another site", redirected, {}, "cross-site cors empty"},
      {"a font", from("Font", "https://app.example.com/f.woff2"), {}, "same-origin cors font"},
      {"the favicon",
       from("Other", "https://app.example.com/favicon.ico"),
       {{"Accept", "image/avif,*/*"}},
       "same-origin no-cors image"},
      {"a service worker", worker, {{"Service-Worker", "script"}}, "same-origin same-origin serviceworker"},
      {"a cors image from an opaque origin",
       from("Image", "https://app.example.com/i.png"),
       {{"Origin", "null"}},
       "cross-site cors image"},
      {"plain http to another host", from("Image", "http://app.example.com/i.png"), {}, ""},
      {"plain http to the loopback",
       from("Image", "http://127.0.0.1:8080/i.png"),
       {},
       "cross-site no-cors image none"},
  };
  for (const Case& c : cases) {
    std::string got;
    // Only the values are joined, in the order FetchMetadata gives them, so the expected strings
    // fix that order as well. No headers at all leave the text empty, as the case of plain http to
    // another host expects.
    for (const auto& [name, value] : FetchMetadata(c.request, c.headers))
      got += (got.empty() ? "" : " ") + value;
    EXPECT_EQ(got, c.expected) << c.what;
  }
  EXPECT_EQ(SiteRelation("https://a.github.io", "https://b.github.io/x"), "cross-site");  // a public suffix
  EXPECT_EQ(SiteRelation("http://example.com", "https://example.com/"), "cross-site");    // schemeful
  // Another port makes another origin, but a site is just scheme and registrable domain, so these
  // two are still the same site.
  EXPECT_EQ(SiteRelation("https://example.com:8443", "https://example.com/"), "same-site");
}

}  // namespace
}  // namespace plexo::chromium
