// The engine against the real Chromium: every request a page makes is paused
// and answered by a scripted client handler (nothing goes to any network),
// and the page's own state is read back over the protocol.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "engine_test_main.h"
#include "platform/chromium/chromium_engine.h"
#include "scripted_site.h"

namespace plexo::chromium {
namespace {

using testing::Answer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// The port is spelled out because 80 isn't the default for https (443 is): URL serialisation keeps
// it, so keys such as kServer + "/index.html" and the prefixes built from it match the request
// URLs as plain strings.
const std::string kServer = "https://plexo.test:80";
// plexo.test exists nowhere: nothing may look it up.
const ChromiumEngine::Options kNoWarming{.warmServerConnection = false};

// The headers are a multimap, so a name given twice is sent twice, which the cookie test needs for
// its two Set-Cookie lines. Status, phrase and type stay at Answer's defaults.
Answer Html(std::string body, engine::HeaderMultimap headers = {}) {
  Answer answer;
  answer.body = std::move(body);
  answer.headers = std::move(headers);
  return answer;
}

// Sets the type and body only. Tests that need another status, phrase, header list or announced
// length change the returned Answer before they put it into the site's answers.
Answer Typed(std::string mimeType, std::string body) {
  Answer answer;
  answer.mimeType = std::move(mimeType);
  answer.body = std::move(body);
  return answer;
}

// Wraps page script so that its result (or its error) ends up in the title.
std::string Page(const std::string& asyncBody, const std::string& head = "") {
  // The head comes before the script, so its style sheets and plain scripts are in force when the
  // body runs. A value v ends as the title "done:" + v and a thrown error as "done:error ...", so
  // a failing script shows up as a wrong result at once and doesn't run into the timeout.
  return "<!doctype html><html><head>" + head + "</head><body><script>(async () => {" + asyncBody +
         "})().then(v => document.title = 'done:' + v, e => document.title = 'done:error ' + e);</script>"
         "</body></html>";
}

// A bound object with methods, as opposed to the plain value bound as "flour". It answers nothing
// useful and keeps a record, so that a test can check which calls got through and with which
// arguments.
class Table final : public engine::JsObject {
 public:
  [[nodiscard]] std::vector<std::string> JsMethodNames() const override { return {"consume", "eat"}; }
  engine::JsValue JsCall(const std::string& method, const engine::JsArgs& args) override {
    // The arguments are dumped as one JSON array right behind the name: consume('user', 'pw') is
    // recorded as consume["user","pw"].
    calls.push_back(method + nlohmann::json(args).dump());
    // Arrives in the page as null, so JSON.stringify of the awaited call gives "null".
    return nullptr;
  }
  std::vector<std::string> calls;
};

// One engine, one browser and one scripted site for each test. The usual order is: fill
// site_->answers, Start, Open, then SetJavascriptBindings(Bind()) where the page calls the shell,
// and only then pump through Result or PumpUntil. Open needs the engine that Start creates.
class ChromiumEngineTest : public ::testing::Test {
 protected:
  // The list of uncaught errors is not part of the fixture, so what an earlier test left there
  // would otherwise be reported against this one.
  void SetUp() override { Uncaught().clear(); }
  void TearDown() override {
    // Shut down here, while every member still exists: adds_ and table_, which the bindings refer
    // to, are destroyed before engine_. Doing it before the loop below also reports errors raised
    // during the shutdown. The pointer is null in tests that never call Start.
    if (engine_) engine_->Shutdown();
    for (const auto& error : Uncaught()) ADD_FAILURE() << "uncaught " << error.type << ": " << error.message;
  }

  // The host must agree with kServer: pages from there are expected to count as the product's own
  // and get the bindings, while the same host on port 8443 is expected to get none.
  static host::Deployment TestDeployment() {
    host::Deployment deployment;
    deployment.serverHost = "plexo.test";
    deployment.markerHeaderName = "shell";
    deployment.markerHeaderValue = "plexo";
    return deployment;
  }

  // The subprocess path is a parameter so that a test can pass one that can't be run. The locale
  // is read back later to show that given settings are kept.
  static engine::SettingsMap Settings(const std::string& subprocess = Subprocess()) {
    engine::SettingsMap settings;
    settings.Set("locale", std::string("en-US"));
    settings.Set("browser_subprocess_path", subprocess);
    return settings;
  }

  // A test that needs popups passes "disable-popup-blocking" here, since its pages open windows
  // without a user's click. Calling this a second time would replace the engine that browser_ came
  // from.
  void Start(const engine::SwitchesMap& switches = {}) {
    engine_ = std::make_unique<ChromiumEngine>(TestDeployment(), kNoWarming);
    engine_->Initialize(Settings(), switches);
  }

  // The browser gets its URL before it has a handler. That loses nothing, because requests are
  // held until a handler is set, as RequestsWaitForTheClientHandler checks.
  std::shared_ptr<engine::Browser> Open(const std::string& url, const engine::WindowInfo& window = {}) {
    browser_ = engine_->CreateBrowserSync(window, {}, url);
    browser_->SetClientHandler(site_);
    return browser_;
  }

  // Covers each kind of binding: a function that answers, two that throw, an object with methods
  // and a plain value. The "add" function captures this and "table" refers to table_, so the
  // fixture must outlive every call a page can still make.
  std::shared_ptr<engine::JavascriptBindings> Bind() {
    auto bindings = engine_->JavascriptBindings(false, true);
    // Counts its calls in adds_ before it does anything else, so a test can tell a call that never
    // reached the shell from one that did. An argument that isn't a number makes get<double>()
    // throw.
    bindings->SetFunction("add", [this](const engine::JsArgs& args) {
      ++adds_;
      double sum = 0;
      for (const auto& arg : args) sum += arg.get<double>();
      return engine::JsValue(sum);
    });
    // A ScriptError is the shell's way to refuse a call: the page's promise is rejected with
    // exactly this message.
    bindings->SetFunction(
        "fail", [](const engine::JsArgs&) -> engine::JsValue { throw engine::ScriptError("bad arguments"); });
    // An ordinary exception must reject the page's promise just as well, with its what() text. If
    // it went to the uncaught-error hook, TearDown would fail the test.
    bindings->SetFunction(
        "crash", [](const engine::JsArgs&) -> engine::JsValue { throw std::runtime_error("broken"); });
    bindings->SetObject("table", table_);
    // The nested braces build a JSON object with one member, not an array: the page sees
    // {"k":"v"}.
    bindings->SetObject("flour", engine::JsValue{{"k", "v"}});
    return bindings;
  }

  // True when done() held before the timeout, false otherwise. The chromium:: qualifier is needed,
  // because inside the class this member hides the free function of the same name.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
    return chromium::PumpUntil(*engine_, done, timeout);
  }

  // The condition never holds, so this runs for the whole period and the false it gets back is
  // expected. Meant for showing that something does not happen.
  void Pump(std::chrono::milliseconds period) {
    PumpUntil([] { return false; }, period);
  }

  // Waits for the script made by Page to finish and gives what it returned, without the "done:"
  // mark: a body that returns 'shown' yields "shown".
  std::string Result(std::chrono::milliseconds timeout = 20s) { return PageResult(*engine_, timeout); }

  // Shared with the browser as its client handler. Tests fill its answers beforehand and
  // afterwards read the requests it recorded.
  std::shared_ptr<testing::ScriptedSite> site_ = std::make_shared<testing::ScriptedSite>();
  std::unique_ptr<ChromiumEngine> engine_;
  std::shared_ptr<engine::Browser> browser_;
  // Bound by reference, so the calls a page makes can be read from here directly.
  Table table_;
  int adds_ = 0;
};

// Two ways for the path to be unusable: nothing there, and a file that exists but has no execute
// permission (mode 0600, which stops root too). Both must fail in Initialize with an error that
// names the path.
TEST_F(ChromiumEngineTest, SubprocessThatCannotRunIsNamed) {
  const std::string plainFile = ::testing::TempDir() + "/not-executable.exe";
  // The temporary stream is closed at the end of this statement, so the content is on disk before
  // the mode is changed and the engine looks at it.
  std::ofstream(plainFile) << "#!/bin/sh\n";
  ::chmod(plainFile.c_str(), 0600);
  for (const std::string& path : {std::string("/nonexistent/bundle/subprocess.exe"), plainFile}) {
    ChromiumEngine engine(TestDeployment(), kNoWarming);
    try {
      engine.Initialize(Settings(path), {});
      ADD_FAILURE() << "started " << path;
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(path));
    }
    // A failed Initialize must leave the engine as if it had never started: no settings in force,
    // and a Shutdown that does no harm.
    EXPECT_THROW((void)engine.g_applicationSettings(), std::logic_error);
    engine.Shutdown();
  }
}

TEST_F(ChromiumEngineTest, SettingsInForceAndAPrivateProcessThatShutsDownClean) {
  ChromiumEngine idle(TestDeployment());
  EXPECT_THROW((void)idle.g_applicationSettings(), std::logic_error);
  idle.Shutdown();  // harmless before Initialize

  Start();
  const auto& settings = engine_->g_applicationSettings();
  EXPECT_EQ(std::get<std::string>(*settings.Find("string_encoding")), "utf-8");
  EXPECT_EQ(std::get<std::string>(*settings.Find("locale")), "en-US");

  const pid_t pid = engine_->ChromiumPidForTest();
  // The kernel separates the arguments in cmdline with NUL bytes, which is why the text is read as
  // raw characters and split at '\0' further down.
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
  std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Once Chromium has set its process title, the arguments read as one
  // string joined by spaces (none of them holds one).
  std::replace(cmdline.begin(), cmdline.end(), ' ', '\0');
  std::vector<std::string> args;
  std::stringstream split(cmdline);
  for (std::string arg; std::getline(split, arg, '\0');) args.push_back(arg);
  EXPECT_THAT(args, ::testing::Contains("--remote-debugging-pipe=cbor"));
  EXPECT_THAT(args, Not(::testing::Contains(HasSubstr("remote-debugging-port"))));
  // The switch must be there exactly once for root, for whom Chromium won't start with its
  // sandbox, and not at all for another user.
  EXPECT_EQ(std::count(args.begin(), args.end(), "--no-sandbox"), ::geteuid() == 0 ? 1 : 0);
  std::string profile;
  for (const auto& arg : args) {
    // 16 is the length of "--user-data-dir=", so "--user-data-dir=/tmp/p" gives "/tmp/p".
    if (arg.rfind("--user-data-dir=", 0) == 0) profile = arg.substr(16);
  }
  struct stat info {};
  ASSERT_EQ(::stat(profile.c_str(), &info), 0) << profile;
  // The mask drops the file type bits and leaves the permissions: the profile may be open to its
  // owner only.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  engine_->Shutdown();
  engine_->Shutdown();  // a second call is harmless
  EXPECT_NE(::stat(profile.c_str(), &info), 0) << "profile left behind";
  // Signal 0 sends nothing and only asks whether the process exists. A child that has ended but
  // was not waited for still counts as existing, so this also checks that Shutdown reaped it.
  EXPECT_NE(::kill(pid, 0), 0) << "Chromium still running";
}

// What /proc/<pid>/<file> holds, "" once the process is gone.
std::string ProcFile(long pid, const char* file) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The renderers among the descendants of pid ("pid (comm) state ppid ...").
std::vector<long> RenderersOf(long browser) {
  // Built in full before any climbing starts, because /proc lists the processes in no order that
  // would put parents first. Descendants are wanted, not just children: renderers needn't be
  // started by the browser process itself.
  std::map<long, long> parents;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only the directories named by a number are processes; this also keeps std::stol from
    // throwing on names such as "self".
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ProcFile(std::stol(name), "stat");
    // The name in parentheses may itself hold spaces or ")", so parsing starts behind the last
    // one: "12 (a) b) S 7 ..." leaves "S 7 ...". For a process that has just gone the text is
    // empty, npos + 1 is 0, and the extraction below fails, which skips it.
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string state;
    long parent = 0;
    if (fields >> state >> parent) parents[std::stol(name)] = parent;
  }
  std::vector<long> renderers;
  // Climbs from the parent until it meets the browser, process 1, or a parent the snapshot doesn't
  // hold (then 0). With 30 -> 20 -> 10 and browser 10, process 30 is a descendant. The contains
  // check keeps operator[] from inserting into the map while it is being iterated.
  for (const auto& [pid, parent] : parents) {
    long up = parent;
    while (up > 1 && up != browser) up = parents.contains(up) ? parents[up] : 0;
    if (up == browser && ProcFile(pid, "cmdline").find("--type=renderer") != std::string::npos) {
      renderers.push_back(pid);
    }
  }
  return renderers;
}

// As users run it (the tests run as a normal user, see under_xvfb.sh):
// Chromium's sandbox on, each renderer in a user namespace of its own and in
// seccomp's filter mode. As root Chromium has to run without it.
TEST_F(ChromiumEngineTest, RenderersRunInChromiumsSandboxForAUserOtherThanRoot) {
  if (::geteuid() == 0) GTEST_SKIP() << "as root Chromium runs without its sandbox (--no-sandbox)";
  site_->answers = {{kServer + "/index.html", Html(Page("return 'shown';"))}};
  Start();
  Open(kServer + "/index.html");
  // Once the page's script has reported, a renderer must be running, so the search below can't
  // come too early.
  ASSERT_EQ(Result(), "shown");
  const std::vector<long> renderers = RenderersOf(engine_->ChromiumPidForTest());
  // Without this an empty list would skip the loop and the test would pass without having checked
  // anything.
  ASSERT_FALSE(renderers.empty());
  // The link's text, of the form "user:[number]", names the namespace: two processes share a user
  // namespace exactly when their texts are equal.
  const std::string ownNamespace = std::filesystem::read_symlink("/proc/self/ns/user");
  for (const long pid : renderers) {
    const std::string status = ProcFile(pid, "status");
    // The leading newline ties the match to the start of a line, and the colon keeps it off longer
    // names such as "Seccomp_filters".
    const auto seccomp = status.find("\nSeccomp:");
    ASSERT_NE(seccomp, std::string::npos) << status;
    // Cuts out the line from behind its leading newline up to the next one. Mode 2 is seccomp's
    // filter mode; 0 would mean off and 1 strict.
    EXPECT_EQ(status.substr(seccomp + 1, status.find('\n', seccomp + 1) - seccomp - 1), "Seccomp:\t2")
        << "renderer " << pid;
    std::error_code gone;
    EXPECT_NE(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/user", gone).string(),
              ownNamespace)
        << "renderer " << pid;
  }
}

// Each kind of load adds one field to the joined result, so a kind that goes wrong can be told
// from the others. The workers fetch for themselves and pass the text on, and the service worker
// only becomes ready when its fetch during install gave "ok".
TEST_F(ChromiumEngineTest, EveryKindOfRequestIsAnsweredByTheShell) {
  site_->answers = {
      {kServer + "/index.html",
       Html(Page(R"(
         const img = await new Promise(r => {
           const i = new Image(); i.onload = () => r(i.naturalWidth); i.onerror = () => r('img-error');
           i.src = '/pixel.svg'; });
         const worker = await new Promise(r => {
           const w = new Worker('/worker.js'); w.onmessage = e => r(e.data); w.onerror = () => r('worker-error'); });
         const shared = await new Promise(r => {
           const s = new SharedWorker('/shared.js'); s.port.onmessage = e => r(e.data);
           s.onerror = () => r('shared-error'); });
         const sw = await navigator.serviceWorker.register('/sw.js')
           .then(() => navigator.serviceWorker.ready).then(() => 'sw-ready', e => 'sw-error ' + e);
         const data = await fetch('/data.txt').then(r => r.text());
         return [window.appLoaded, getComputedStyle(document.body).color, img, data, worker, shared, sw].join('|');)",
                 R"(<link rel="stylesheet" href="/style.css"><script src="/app.js"></script>)"))},
      {kServer + "/style.css", Typed("text/css", "body { color: rgb(1, 2, 3); }")},
      {kServer + "/app.js", Typed("text/javascript", "window.appLoaded = 'app';")},
      {kServer + "/pixel.svg",
       Typed("image/svg+xml", R"(<svg xmlns="http://www.w3.org/2000/svg" width="7" height="5"></svg>)")},
      {kServer + "/data.txt", Typed("text/plain", "data-ok")},
      {kServer + "/worker.js",
       Typed("text/javascript",
             "fetch('/from-worker').then(r => r.text()).then(t => postMessage('worker:' + t));")},
      {kServer + "/from-worker", Typed("text/plain", "ok")},
      {kServer + "/shared.js", Typed("text/javascript",
                                     "onconnect = e => fetch('/from-shared').then(r => r.text()).then(t => "
                                     "e.ports[0].postMessage('shared:' + t));")},
      {kServer + "/from-shared", Typed("text/plain", "ok")},
      {kServer + "/sw.js",
       Typed("text/javascript",
             "addEventListener('install', e => e.waitUntil(fetch('/from-sw').then(r => r.text())"
             ".then(t => { if (t !== 'ok') throw new Error(t); })));")},
      {kServer + "/from-sw", Typed("text/plain", "ok")},
  };
  Start();
  Open(kServer + "/index.html");
  // The 7 is the image's natural width, taken from the SVG's width attribute, which shows that the
  // picture was decoded and not merely fetched.
  EXPECT_EQ(Result(), "app|rgb(1, 2, 3)|7|data-ok|worker:ok|shared:ok|sw-ready");
  // The result alone doesn't say who answered; this checks that every one of these URLs passed
  // through the client handler.
  for (const char* path : {"/index.html", "/style.css", "/app.js", "/pixel.svg", "/data.txt", "/worker.js",
                           "/from-worker", "/shared.js", "/from-shared", "/sw.js", "/from-sw"}) {
    EXPECT_TRUE(site_->Saw(kServer + path)) << path;
  }
  const auto document = site_->Last(kServer + "/index.html");
  ASSERT_TRUE(document);
  // The name must be gone in both places a server or page could see it: the header of the request
  // and the navigator object, checked next.
  EXPECT_THAT(document->GetHeaderMap()["User-Agent"], Not(HasSubstr("HeadlessChrome")));
  EXPECT_EQ(engine_->EvaluateForTest("navigator.userAgent.includes('HeadlessChrome')"), "false");
}

TEST_F(ChromiumEngineTest, StatusPhraseRepeatedHeadersAndBinaryBodiesArriveExactly) {
  // Every byte value once, so a NUL, a line break or a byte that isn't valid UTF-8 would show any
  // text handling along the way.
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += char(i);
  // Larger than one read and than Chromium's 64 KiB pipe reads.
  std::string large(3 * 1024 * 1024 + 5, '\0');
  // The pattern repeats every 251 bytes, an odd length that lines up with no power-of-two block,
  // so a lost, doubled or swapped block changes the values the page compares. At i = 36 it is 252
  // % 251 = 1. The page computes the same formula.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = char(i * 7 % 251);
  Answer binary = Typed("application/octet-stream", bytes);
  binary.status = 203;
  binary.statusText = "Custom Phrase";
  // X-Multi appears twice on purpose: the page's headers.get joins repeated fields, so "a, b"
  // proves that both arrived and in this order.
  binary.headers = {{"X-Multi", "a"}, {"X-Multi", "b"}, {"Content-Type", "application/octet-stream"}};
  site_->answers = {
      {kServer + "/index.html", Html(Page(R"(
         const r = await fetch('/bytes');
         const b = new Uint8Array(await r.arrayBuffer());
         const l = new Uint8Array(await (await fetch('/large')).arrayBuffer());
         const lok = l.length === )" + std::to_string(large.size()) +
                                          R"( && l.every((v, i) => v === (i * 7) % 251);
         return [r.status, r.statusText, r.headers.get('x-multi'), b.length, b.every((v, i) => v === i), lok].join('|');)"))},
      {kServer + "/bytes", binary},
      {kServer + "/large", Typed("application/octet-stream", large)},
  };
  Start();
  Open(kServer + "/index.html");
  EXPECT_EQ(Result(), "203|Custom Phrase|a, b|256|true|true");
}

// The body goes to Chromium as the handler hands it out, after the length was
// announced: a handler that hands out less must fail the load (not deliver a
// padded body, not leave the pipe waiting), one that hands out more is cut.
TEST_F(ChromiumEngineTest, BodyShortOfItsAnnouncedLengthFailsTheLoadAndALongerOneIsCut) {
  const std::string large(2 * 1024 * 1024 + 3, 'x');
  Answer shortBody = Typed("application/octet-stream", large);
  // The body has 2097155 bytes and 2097165 are announced, so the last ten never come.
  shortBody.announcedLength = std::int64_t(large.size()) + 10;
  Answer longBody = Typed("application/octet-stream", large);
  // Only the first five bytes may arrive: the page must read "xxxxx" and not the rest of the two
  // megabytes.
  longBody.announcedLength = 5;
  site_->answers = {
      {kServer + "/index.html", Html(Page(R"(
         const short = await fetch('/short').then(r => r.arrayBuffer()).then(b => 'got ' + b.byteLength, e => 'failed');
         const long = await (await fetch('/long')).text();
         const after = await (await fetch('/after')).text();
         return [short, long, after].join('|');)"))},
      {kServer + "/short", shortBody},
      {kServer + "/long", longBody},
      {kServer + "/after", Typed("text/plain", "fine")},
  };
  Start();
  Open(kServer + "/index.html");
  // The last field matters as much as the first two: a load made after the broken ones must still
  // work, so neither left the connection to Chromium stuck or out of step.
  EXPECT_EQ(Result(), "failed|xxxxx|fine");
}

TEST_F(ChromiumEngineTest, PostBodiesRangesAndCookiesReachTheShell) {
  // The site doesn't work out ranges; the answer is scripted as bytes 2 to 5 of "0123456789". What
  // is tested is that the Range header goes out and the 206 comes back unchanged.
  Answer range = Typed("text/plain", "2345");
  range.status = 206;
  range.statusText = "Partial Content";
  range.headers = {{"Content-Range", "bytes 2-5/10"}, {"Content-Type", "text/plain"}};
  site_->answers = {
      {kServer + "/index.html", Html(Page(R"(
         const body = new Uint8Array(256).map((_, i) => i);
         const p = await fetch('/post', {method: 'POST', body, headers: {'Content-Type': 'application/octet-stream'}});
         const r = await fetch('/range', {headers: {Range: 'bytes=2-5'}});
         return [await p.text(), r.status, r.headers.get('content-range'), await r.text()].join('|');)"),
                                     {{"Set-Cookie", "sid=abc; Path=/"}, {"Set-Cookie", "two=2; Path=/"}})},
      {kServer + "/post", Typed("text/plain", "posted")},
      {kServer + "/range", range},
  };
  Start();
  Open(kServer + "/index.html");
  EXPECT_EQ(Result(), "posted|206|bytes 2-5/10|2345");

  const auto post = site_->Last(kServer + "/post");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->GetMethod(), "POST");
  std::string expected;
  for (int i = 0; i < 256; ++i) expected += char(i);
  // The comparison covers the length and each byte, including the NUL at the start, where a C
  // string would already end.
  EXPECT_EQ(post->GetPostData(), expected);
  // Checked one by one, so the order in which Chromium joins the two cookies doesn't matter. Both
  // were set by the document's own answer and must be sent with the later POST.
  EXPECT_THAT(post->GetHeaderMap()["Cookie"], HasSubstr("sid=abc"));
  EXPECT_THAT(post->GetHeaderMap()["Cookie"], HasSubstr("two=2"));
  EXPECT_EQ(site_->Last(kServer + "/range")->GetHeaderMap()["Range"], "bytes=2-5");
}

// Whatever a page puts into its URLs, the request Chromium hands over is
// still one to the product's server.
TEST_F(ChromiumEngineTest, OddUrlsOfTheServersPageStayTheServersOrigin) {
  // The URLs hold what a strict parser may reject: raw braces, bars, quotes and backticks, a
  // space, and percent signs not followed by two hex digits.
  site_->answers = {{kServer + "/index.html", Html(Page(R"(
      for (const u of ['/a?f={"k":[1,2]}|x^y', '/p|q/%/r%zz?s=%&t=`', '/b%7Bc%7D?q=a b', '/c{d}e']) {
        await fetch(u);
      }
      return 'fetched';)"))}};
  Start();
  Open(kServer + "/index.html");
  EXPECT_EQ(Result(), "fetched");
  // The document and the four fetches make five. More are allowed, since Chromium may ask for
  // something by itself, and those must pass the origin check too.
  ASSERT_GE(site_->requests.size(), 5u);
  for (const auto& request : site_->requests) {
    EXPECT_TRUE(TestDeployment().IsServerOrigin(request->GetUrl())) << request->GetUrl();
  }
}

TEST_F(ChromiumEngineTest, BoundOperationsAnswerTheServersPage) {
  // The result has one field for each expectation: the sum, the null from the table, two
  // rejections with their messages, the plain value, and the type of add inside a frame. The frame
  // comes from the same server and still must not have the binding.
  site_->answers = {{kServer + "/index.html", Html(Page(R"(
      const out = [await add(2, 3), JSON.stringify(await table.consume('user', 'pw'))];
      for (const call of [() => fail(1), () => crash()]) {
        try { await call(); out.push('resolved'); } catch (e) { out.push('rejected:' + e.message); }
      }
      out.push(JSON.stringify(flour));
      const frame = document.createElement('iframe');
      frame.src = '/frame.html';
      await new Promise(r => { frame.onload = r; document.body.appendChild(frame); });
      out.push(typeof frame.contentWindow.add);
      return out.join('|');)"))},
                    {kServer + "/frame.html", Html("<p>frame</p>")}};
  Start();
  Open(kServer + "/index.html");
  browser_->SetJavascriptBindings(Bind());
  EXPECT_EQ(Result(), R"(5|null|rejected:bad arguments|rejected:broken|{"k":"v"}|undefined)");
  // One call from the page must be one call in the shell, not repeated for the frame.
  EXPECT_EQ(adds_, 1);
  EXPECT_THAT(table_.calls, ElementsAre(R"(consume["user","pw"])"));
}

TEST_F(ChromiumEngineTest, CallsFromAnotherOriginAreRefused) {
  // The second URL has the product's host and scheme and differs only in the port, which makes it
  // another origin.
  for (const std::string& url :
       {std::string("https://other.test:80/page.html"), std::string("https://plexo.test:8443/page.html")}) {
    site_->answers[url] = Html(Page(R"(
        try { await add(1, 2); return 'resolved'; } catch (e) { return 'rejected:' + e.message; })"));
  }
  Start();
  Open("https://other.test:80/page.html");
  browser_->SetJavascriptBindings(Bind());
  // The name itself is missing, so the page gets a ReferenceError; there is no stub that would
  // pass the call on and have it refused later.
  EXPECT_EQ(Result(), "rejected:add is not defined");
  engine_->EvaluateForTest("location.href = 'https://plexo.test:8443/page.html'");
  EXPECT_EQ(Result(), "rejected:add is not defined");
  // Shows from the shell's side as well that no call came through.
  EXPECT_EQ(adds_, 0);
}

// What a document of each origin sees of the shell: the product's top-level
// pages and popups everything, any other origin's pages, popups and frames
// nothing at all (no stubs, no private helper, no value the product's page
// handed over).
TEST_F(ChromiumEngineTest, OnlyTheServersTopLevelDocumentsSeeTheBindings) {
  // Reports the names it sees to its own origin, under its path; an empty
  // frame of its own (about:blank, its origin) must not show any either.
  const std::string report = R"(<body><script>
      const names = w => ['table', 'flour', 'add', 'fail', 'crash'].filter(n => n in w)
          .concat(Object.getOwnPropertyNames(w).filter(n => n.startsWith('__plexo')));
      const blank = document.createElement('iframe');
      document.body.appendChild(blank);
      const seen = names(globalThis).concat(names(blank.contentWindow).map(n => 'blank:' + n));
      fetch('/seen?' + location.pathname.slice(1) + '=' + seen.join(','));
    </script>)";
  // Reports go to the relative URL /seen, so they reach the reporting page's own origin. That lets
  // seen() tell the two top.html pages apart.
  const std::string other = "https://other.test:80";
  const std::string otherPort = "https://plexo.test:8443";
  site_->answers = {
      {kServer + "/index.html", Html(report + R"(<script>
          window.open('https://other.test:80/popup.html');
          window.open('/own-popup.html');
          const frame = document.createElement('iframe');
          frame.src = 'https://other.test:80/frame.html';
          document.body.appendChild(frame);
        </script>)")},
      {kServer + "/own-popup.html", Html(report)},
      {other + "/popup.html", Html(report)},
      {other + "/frame.html", Html(report)},
      {other + "/top.html", Html(report)},
      {otherPort + "/top.html", Html(report)},
  };
  // Only for the failure message: lists what did arrive when a page fails to report.
  auto requested = [&] {
    std::string all;
    for (const auto& request : site_->requests) all += "\n" + request->GetUrl();
    return all;
  };
  // Keeps two cases apart: nullopt means the page has not reported yet, "" that it reported and
  // saw no names. The tests wait for the first to pass and then compare with the second.
  auto seen = [&](const std::string& origin, const std::string& page) -> std::optional<std::string> {
    const std::string prefix = origin + "/seen?" + page + "=";
    for (const auto& request : site_->requests) {
      if (request->GetUrl().rfind(prefix, 0) == 0) return request->GetUrl().substr(prefix.size());
    }
    return std::nullopt;
  };
  Start({{"disable-popup-blocking", ""}});
  Open(kServer + "/index.html");
  browser_->SetJavascriptBindings(Bind());
  ASSERT_TRUE(PumpUntil([&] {
    return seen(kServer, "index.html") && seen(kServer, "own-popup.html") && seen(other, "popup.html") &&
           seen(other, "frame.html");
  })) << "not every page reported; requested:"
      << requested();
  // The same browser goes on to a foreign page at top level, after the product's page had the
  // bindings there: they must not survive the navigation.
  engine_->EvaluateForTest("location.href = 'https://other.test:80/top.html'");
  ASSERT_TRUE(PumpUntil([&] { return seen(other, "top.html").has_value(); }));
  engine_->EvaluateForTest("location.href = 'https://plexo.test:8443/top.html'");
  ASSERT_TRUE(PumpUntil([&] { return seen(otherPort, "top.html").has_value(); }));

  // MatchesRegex must match the whole text, so a name more, a "blank:" entry from the empty frame
  // or a second helper would fail. The names come in the order of the list in the report, then the
  // helper with its hexadecimal suffix.
  for (const std::string& page : {"index.html", "own-popup.html"}) {
    EXPECT_THAT(*seen(kServer, page),
                ::testing::MatchesRegex("table,flour,add,fail,crash,__plexoSettle_[0-9a-f]+"))
        << page;
  }
  EXPECT_EQ(*seen(other, "popup.html"), "");
  EXPECT_EQ(*seen(other, "frame.html"), "");
  EXPECT_EQ(*seen(other, "top.html"), "");
  EXPECT_EQ(*seen(otherPort, "top.html"), "");
}

// Like the shell's client handler: every handler stays registered until its
// body has been served, and each holds the browser it serves. These never
// answer, so the requests are still in flight when the engine goes.
class StallingSite final : public engine::ClientHandlerProtocol {
 public:
  class Handler final : public engine::ResourceHandlerProtocol {
   public:
    explicit Handler(std::shared_ptr<engine::Browser> browser) : browser_(std::move(browser)) {}
    // True accepts the request, but the callback is dropped without being called, so the request
    // stays open with no headers and no body.
    bool ProcessRequest(std::shared_ptr<engine::Request>, std::shared_ptr<engine::Callback>) override {
      return true;
    }
    void GetResponseHeaders(engine::Response&, std::int64_t&, std::string&) override {}
    bool ReadResponse(std::string&, std::int64_t, std::int64_t&, std::shared_ptr<engine::Callback>) override {
      return false;
    }
    bool CanGetCookie(const engine::Cookie&) override { return true; }
    bool CanSetCookie(const engine::Cookie&) override { return true; }
    void Cancel() override {}

   private:
    // The strong reference is the point: it closes the ring browser, client handler, registry,
    // handler, browser, which only breaks if the closed browser gives up its client handler.
    std::shared_ptr<engine::Browser> browser_;
  };

  std::shared_ptr<engine::ResourceHandlerProtocol> GetResourceHandler(
      std::shared_ptr<engine::Browser> browser, std::shared_ptr<engine::Frame>,
      std::shared_ptr<engine::Request>) override {
    // Entries are never removed, so the handlers live as long as the site does.
    registry.push_back(std::make_shared<Handler>(std::move(browser)));
    return registry.back();
  }

  std::vector<std::shared_ptr<Handler>> registry;
};

// Once the shell has let go of the browser and its handler, nothing of either
// may stay behind, whatever was in flight: a browser that kept its handler
// would keep itself alive through the handler's registry, and with it the
// engine's pipe and everything else it refers to.
TEST_F(ChromiumEngineTest, ClosedBrowserLetsGoOfTheShellsHandlerWithRequestsInFlight) {
  Start();
  auto site = std::make_shared<StallingSite>();
  // Held weakly, so that the engine is the browser's only owner apart from the stalled handlers. A
  // shared pointer here, or in browser_, would keep it alive and spoil the check at the end.
  std::weak_ptr<engine::Browser> browser = engine_->CreateBrowserSync({}, {}, kServer + "/index.html");
  browser.lock()->SetClientHandler(site);
  browser.lock()->SetJavascriptBindings(Bind());
  // A handler in the registry means that a request has reached the site and hangs there, which is
  // the state the close has to cope with.
  ASSERT_TRUE(PumpUntil([&] { return !site->registry.empty(); }));
  browser.lock()->CloseBrowser();
  std::weak_ptr<StallingSite> handler = site;
  site.reset();
  // Checked before Shutdown: closing the browser alone must release the handler, so with the
  // test's own pointer gone nothing may hold it.
  EXPECT_TRUE(handler.expired());
  engine_->Shutdown();
  EXPECT_TRUE(browser.expired());
}

TEST_F(ChromiumEngineTest, RequestsWaitForTheClientHandler) {
  site_->answers = {{kServer + "/index.html", Html(Page("return 'loaded';"))}};
  Start();
  // Made directly and not through Open, which would set the handler at once and leave no time in
  // which requests could wait.
  browser_ = engine_->CreateBrowserSync({}, {}, kServer + "/index.html");
  Pump(500ms);
  EXPECT_TRUE(site_->requests.empty());
  browser_->SetClientHandler(site_);
  EXPECT_EQ(Result(), "loaded");
}

TEST_F(ChromiumEngineTest, NetworkFailureFailsTheLoadInsteadOfHanging) {
  Answer failed;
  // Status 0 stands for no response at all. The page must see what a network failure gives, a
  // fetch rejected with TypeError, and not a response with an odd status.
  failed.status = 0;
  failed.statusText = "";
  site_->answers = {
      {kServer + "/index.html", Html(Page(R"(
         try { await fetch('/unreachable'); return 'fetched'; } catch (e) { return 'failed:' + e.name; })"))},
      {kServer + "/unreachable", failed},
  };
  Start();
  Open(kServer + "/index.html");
  EXPECT_EQ(Result(), "failed:TypeError");
}

// Chromium reaches no server by itself, not even one that listens on an
// address the page names: not for the page's preconnect and prefetch
// hints, not for its WebSocket, which fails at once where the page sees it
// (WebSockets are not carried). The page's image from there still arrives,
// through the shell.
TEST_F(ChromiumEngineTest, NothingOfChromiumsOwnReachesAServerAndAWebSocketFailsAtOnce) {
  QTcpServer server;
  // With no port given the system picks a free one, so parallel runs don't collide; the page
  // learns it through there().
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  int connections = 0;
  QObject::connect(&server, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* socket = server.nextPendingConnection()) {
      socket->setParent(&server);
      ++connections;
    }
  });
  const std::string direct = "127.0.0.1:" + std::to_string(server.serverPort());
  // Puts the real address and port in for each HERE in the page text. The loop ends because the
  // replacement holds only digits, dots and a colon and so never contains the word again.
  const auto there = [&direct](std::string text) {
    for (auto at = text.find("HERE"); at != std::string::npos; at = text.find("HERE")) {
      text.replace(at, 4, direct);
    }
    return text;
  };
  site_->answers = {
      {kServer + "/index.html", Html(there(Page(R"(
         const img = await new Promise(r => {
           const i = new Image(); i.onload = () => r('img'); i.onerror = () => r('img-error');
           i.src = 'https://HERE/pixel.svg'; });
         const events = [];
         const socket = new WebSocket('wss://HERE/live');
         const ws = await new Promise(r => {
           socket.onopen = () => events.push('open');
           socket.onerror = () => events.push('error');
           socket.onclose = e => { events.push('close ' + e.code); r(events.join(' ')); };
           setTimeout(() => r('readyState ' + socket.readyState + ' ' + events.join(' ')), 10000);
         });
         return img + '|' + ws;)",
                                                R"(<link rel=preconnect href="https://HERE">)"
                                                R"(<link rel=dns-prefetch href="https://HERE">)")))},
      {"https://" + direct + "/pixel.svg",
       Typed("image/svg+xml", R"(<svg xmlns="http://www.w3.org/2000/svg" width="7" height="5"></svg>)")},
  };
  Start();
  Open(kServer + "/index.html");
  // 1006 is the code a browser reports when a connection ended without a close frame. If the
  // socket hung instead, the page's ten-second timer would return its readyState, and the
  // comparison would fail with a readable text.
  EXPECT_EQ(Result(), "img|error close 1006");
  Pump(1s);  // late hints
  // The server really listens, so any direct attempt would have been accepted and counted. The
  // image has the same address and loaded all the same, since the site answered it.
  EXPECT_EQ(connections, 0);
}

// The popup is a page of its own, so its outcome doesn't show in the opener's title. It reports by
// fetching a URL with the sum in it: add(1, 1) must lead to /popup-result?2.
TEST_F(ChromiumEngineTest, PopupsAreProxiedAndBound) {
  site_->answers = {
      {kServer + "/index.html", Html(Page("window.open('/popup.html'); return 'opened';"))},
      {kServer + "/popup.html", Html("<script>add(1, 1).then(v => fetch('/popup-result?' + v));</script>")},
  };
  Start({{"disable-popup-blocking", ""}});
  Open(kServer + "/index.html");
  browser_->SetJavascriptBindings(Bind());
  EXPECT_EQ(Result(), "opened");
  EXPECT_TRUE(PumpUntil([&] { return site_->Saw(kServer + "/popup-result?2"); }));
}

TEST_F(ChromiumEngineTest, PageFollowsTheSizeOfItsHostWindow) {
  site_->answers = {{kServer + "/index.html", Html(Page("return 'loaded';"))}};
  QWidget window;
  window.resize(640, 480);
  window.show();
  engine::WindowInfo info;
  info.SetAsChild(std::intptr_t(window.winId()));
  Start();
  Open(kServer + "/index.html", info);
  EXPECT_EQ(Result(), "loaded");
  // Apart from the window's handle all arguments are 0, so the new size has to come from the
  // window itself.
  engine_->WindowUtils().OnSize(std::intptr_t(window.winId()), 0, 0, 0);
  engine_->WindowUtils().OnSetFocus(std::intptr_t(window.winId()), 0, 0, 0);
  std::string size;
  // The resize reaches the page some time after the call, so its size is asked for again until it
  // fits. On a timeout the last value is kept and appears in the failure message below.
  PumpUntil([&] {
    size = engine_->EvaluateForTest("innerWidth + 'x' + innerHeight");
    return size == "640x480";
  });
  EXPECT_EQ(size, "640x480");
}

TEST_F(ChromiumEngineTest, ChromiumDyingEndsInTheErrorHook) {
  site_->answers = {{kServer + "/index.html", Html(Page("return 'loaded';"))}};
  Start();
  Open(kServer + "/index.html");
  EXPECT_EQ(Result(), "loaded");
  // SIGKILL can't be caught, so Chromium gets no chance to say goodbye and the engine has to
  // notice the loss by itself.
  ASSERT_EQ(::kill(engine_->ChromiumPidForTest(), SIGKILL), 0);
  EXPECT_TRUE(PumpUntil([] { return !Uncaught().empty(); }, 10s));
  // Stops the test if the count is wrong, since the next line reads the first entry.
  ASSERT_EQ(Uncaught().size(), 1u);
  EXPECT_THAT(Uncaught()[0].message, HasSubstr("Chromium exited unexpectedly"));
  // Clears the expected error, for two reasons: TearDown would report it as a failure, and a
  // second report during the pumping below would otherwise be harder to tell from the first.
  Uncaught().clear();
  Pump(100ms);  // the loop keeps running and reports once
  EXPECT_TRUE(Uncaught().empty());
}

}  // namespace
}  // namespace plexo::chromium
