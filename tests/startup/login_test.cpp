// The page's login as a user meets it: the real executable against a
// loopback HTTPS product server that challenges with Digest and records
// what arrives. The page hands credentials to "table.consume"; accepted ones
// must reach the server as UTF-8 with a digest the server can verify,
// refused ones must reject the page's call with a clear error and leave the
// credentials in use unchanged.

#include <chrono>
#include <filesystem>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QProcess>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "isolation.h"
#include "product_server.h"

namespace plexo::testing {
namespace {

using ::testing::HasSubstr;

constexpr const char* kRealm = "Pl\u00e9xo realm";
constexpr const char* kNonce = "4f1b2c3d";
constexpr const char* kOpaque = "b3BhcXVl";

struct Attempt {
  const char* label;
  const char* uidScript;  // JavaScript expressions: some texts have no UTF-8 form
  const char* pwScript;
  // Accepted: the user name and password as UTF-8; refused: empty, and what
  // the error must say.
  std::string uid;
  std::string pw;
  const char* refusal;
};

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

const std::vector<Attempt>& Attempts() {
  static const std::vector<Attempt> attempts = {
      {"longest", "'\\u00e9'.repeat(2048)", "'\\u00e9'.repeat(2048)", Repeat("\u00e9", 2048),
       Repeat("\u00e9", 2048), nullptr},
      {"utf8", R"('J\u00f6s\u00e9 \u20ac')", R"('p\u00e4\ud83d\ude00ss')", "J\u00f6s\u00e9 \u20ac",
       "p\u00e4\U0001F600ss", nullptr},
      {"quote", R"('alice", realm="evil')", "'pw'", "", "", "double quote"},
      {"backslash", "'alice\\\\'", "'pw'", "", "", "backslash"},
      {"linebreak", "'alice\\r\\nX-Evil: 1'", "'pw'", "", "", "line break"},
      {"surrogateInName", "'a\\ud800'", "'pw'", "", "", "surrogate"},
      {"surrogateInPassword", "'bob'", "'p\\udc00'", "", "", "surrogate"},
      {"nameOver4KiB", "'\\u00e9'.repeat(2049)", "'pw'", "", "", "4096"},
      {"passwordOver4KiB", "'bob'", "'p'.repeat(4097)", "", "", "4096"},
  };
  return attempts;
}

// Each attempt reports itself; one that never settles says so after a while
// rather than holding up the rest.
std::string LoginPage() {
  std::string page = R"(<!doctype html><title>login</title><script>
(async () => {
  const results = [];
  const attempt = async (label, uid, pw) => {
    const settled = table.consume(uid, pw).then(() => fetch('/check?' + label)).then(
        () => label + ' accepted', e => label + ' refused: ' + e.message);
    const stuck = new Promise(r => setTimeout(() => r(label + ' never settled'), 10000));
    results.push(await Promise.race([settled, stuck]));
  };
)";
  for (const Attempt& a : Attempts()) {
    page += "  await attempt('" + std::string(a.label) + "', " + a.uidScript + ", " + a.pwScript + ");\n";
  }
  page += R"(  await fetch('/check?after');
  await fetch('/report', {method: 'POST', body: results.join('\n')});
})();
</script>)";
  return page;
}

Response Serve(const Request& request) {
  Response response;
  if (request.target == "/newSplashNav.html") {
    response.statusLine = "HTTP/1.1 401 Unauthorized";
    std::string challenge = R"(digest nonce=")";
    challenge.append(kNonce).append(R"(", realm=")").append(kRealm).append(R"(", qop="auth", opaque=")");
    challenge.append(kOpaque).append(R"(==")");
    response.headers = {{"WWW-Authenticate", challenge}, {"Content-Type", "text/html; charset=utf-8"}};
    response.body = LoginPage();
  }
  return response;
}

std::string HexMd5(const std::string& text) {
  return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5)
      .toHex()
      .toStdString();
}

std::map<std::string, std::string> Parameters(const std::string& authorization) {
  static const std::regex kParameter(R"re((\w+)=(?:"([^"]*)"|([^,]*)))re");
  std::map<std::string, std::string> parameters;
  for (auto it = std::sregex_iterator(authorization.begin(), authorization.end(), kParameter);
       it != std::sregex_iterator(); ++it) {
    parameters[(*it)[1]] = (*it)[2].matched ? (*it)[2].str() : (*it)[3].str();
  }
  return parameters;
}

// What the server would check: the user name as sent and the response digest
// recomputed from the password, both as UTF-8.
void ExpectVerifiable(const Request& check, const Attempt& attempt) {
  const auto found = check.headers.find("authorization");
  ASSERT_NE(found, check.headers.end()) << check.target;
  std::map<std::string, std::string> p = Parameters(found->second);
  EXPECT_EQ(p["username"], attempt.uid) << attempt.label;
  const std::string ha1 = HexMd5(attempt.uid + ":" + kRealm + ":" + attempt.pw);
  const std::string ha2 = HexMd5("GET:/newSplashNav.html");
  EXPECT_EQ(p["response"], HexMd5(ha1 + ":" + kNonce + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2))
      << attempt.label;
}

TEST(Login, AcceptedCredentialsArriveAsUtf8RefusedOnesRejectTheCall) {
  ProductServer server(Serve);
  const PrivateDisplay display;
  const Bundle bundle;
  RunningShell shell(bundle.executable(), {{"DISPLAY", display.name()},
                                           {"PLEXORADIAN_SERVER_HOST", "localhost"},
                                           {"PLEXORADIAN_CA_FILE", ProductServer::CaFile()}});
  const auto reported = [&] {
    for (const Request& r : server.received()) {
      if (r.target == "/report") return &r;
    }
    return static_cast<const Request*>(nullptr);
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (reported() == nullptr && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  ASSERT_NE(reported(), nullptr) << "no report from the page";

  std::string expected;
  for (const Attempt& a : Attempts()) {
    expected += std::string(a.label) + (a.refusal == nullptr ? " accepted" : " refused: ");
    expected += "\n";
  }
  std::vector<std::string> lines;
  std::stringstream body(reported()->body);
  for (std::string line; std::getline(body, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), Attempts().size()) << reported()->body;

  std::map<std::string, const Request*> checks;
  for (const Request& r : server.received()) {
    if (r.target.starts_with("/check?")) checks[r.target.substr(7)] = &r;
  }
  const Attempt* lastAccepted = nullptr;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Attempt& a = Attempts()[i];
    if (a.refusal == nullptr) {
      EXPECT_EQ(lines[i], std::string(a.label) + " accepted");
      ASSERT_TRUE(checks.contains(a.label)) << a.label;
      ExpectVerifiable(*checks[a.label], a);
      lastAccepted = &a;
    } else {
      EXPECT_THAT(lines[i], HasSubstr(std::string(a.label) + " refused: "));
      EXPECT_THAT(lines[i], HasSubstr(a.refusal));
      EXPECT_FALSE(checks.contains(a.label)) << a.label;
    }
  }
  ASSERT_TRUE(checks.contains("after"));
  ASSERT_NE(lastAccepted, nullptr);
  ExpectVerifiable(*checks["after"], *lastAccepted);
}

// A normal start with a CA file, up to a page from the server, says nothing
// on standard error: no warning of Qt's (its TLS back end started before the
// application object gave one about a connection to a null object).
TEST(NormalStart, WithACaFileQtWarnsOfNothing) {
  ProductServer server([](const Request&) {
    Response response;
    response.headers = {{"Content-Type", "text/html"}};
    response.body = "<!DOCTYPE html><title>start</title><p>start";
    return response;
  });
  const PrivateDisplay display;
  const Bundle bundle;
  // A session's private runtime directory, as every desktop gives one.
  const std::filesystem::path runtime = "/tmp/plexo-test-runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  QProcess shell;
  shell.setProcessEnvironment(ShellEnvironment({{"DISPLAY", display.name()},
                                                {"XDG_RUNTIME_DIR", runtime.string()},
                                                {"PLEXORADIAN_SERVER_HOST", "localhost"},
                                                {"PLEXORADIAN_CA_FILE", ProductServer::CaFile()}}));
  shell.start(QString::fromStdString(bundle.executable().string()), {});
  ASSERT_TRUE(shell.waitForStarted(10000));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (server.received().empty() && std::chrono::steady_clock::now() < deadline &&
         shell.state() == QProcess::Running) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  ASSERT_FALSE(server.received().empty()) << shell.readAllStandardError().toStdString();
  shell.terminate();
  ASSERT_TRUE(shell.waitForFinished(30000));
  EXPECT_EQ(shell.exitCode(), 0);
  EXPECT_EQ(shell.readAllStandardError().toStdString(), "");
  std::filesystem::remove_all(runtime);
}

}  // namespace
}  // namespace plexo::testing
