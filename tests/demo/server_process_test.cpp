// The demo server's executable as the run script starts it, in namespaces
// of the test's own (port 80 on a private loopback): its identity, what a
// verified TLS client gets, and the errors it names when it can't start.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace plexo::demo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kWaitMs = 60000;

// The server, started and ended with the object; its output as it comes.
class Server {
 public:
  explicit Server(const QStringList& arguments, const QString& program = PLEXO_DEMO_SERVER) {
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(program, arguments);
    process_.waitForStarted(kWaitMs);
  }
  ~Server() {
    process_.kill();
    process_.waitForFinished(kWaitMs);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Reads output until text has come (true) or the server ended (false).
  bool WaitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (out_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!process_.waitForReadyRead(1000) && process_.state() == QProcess::NotRunning) {
        out_ += process_.readAll().toStdString();
        return out_.find(text) != std::string::npos;
      }
      out_ += process_.readAll().toStdString();
    }
    return true;
  }
  int Finish() {
    process_.waitForFinished(kWaitMs);
    out_ += process_.readAll().toStdString();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }
  [[nodiscard]] const std::string& out() const { return out_; }
  [[nodiscard]] qint64 pid() const { return process_.processId(); }

 private:
  QProcess process_;
  std::string out_;
};

struct Answer {
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  int status = 0;
  QByteArray challenge;
  QByteArray body;
};

// A GET over TLS verified against the server's own authority only, given up
// after timeoutMs (status 0).
Answer Get(const QString& caFile, const QByteArray& marker, int timeoutMs = kWaitMs) {
  QNetworkAccessManager manager;
  QNetworkRequest request(QUrl("https://localhost:80/newSplashNav.html"));
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setCaCertificates(QSslCertificate::fromPath(caFile));
  request.setSslConfiguration(tls);
  if (!marker.isEmpty()) request.setRawHeader("shell", marker);
  QNetworkReply* reply = manager.get(request);
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  loop.exec();
  Answer answer{reply->error(), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                reply->rawHeader("WWW-Authenticate"), reply->readAll()};
  delete reply;
  return answer;
}

mode_t Mode(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DemoServer, MakesItsAuthorityOnceAndChallengesOverVerifiedTls) {
  const fs::path state = "/tmp/state/plexoradian-demo";
  std::string authority;
  {
    Server server({"--state-dir", QString::fromStdString(state)});
    ASSERT_TRUE(server.WaitFor("listening on https://localhost:80/newSplashNav.html")) << server.out();
    EXPECT_THAT(server.out(),
                HasSubstr("certificate authority: " + (state / "ca.pem").string() + " (made now)"));
    EXPECT_EQ(Mode(state), 0700U);
    EXPECT_EQ(Mode(state / "localhost.key"), 0600U);
    authority = Read(state / "ca.pem");

    const Answer shell = Get(QString::fromStdString(state / "ca.pem"), "plexo");
    EXPECT_EQ(shell.error, QNetworkReply::AuthenticationRequiredError);
    EXPECT_EQ(shell.status, 401);
    EXPECT_TRUE(QRegularExpression(R"re(^digest nonce="[0-9a-f]{32}", realm="Plexoradian", qop="auth", )re"
                                   R"re(opaque="[A-Za-z0-9+/]{22}=="$)re")
                    .match(QString::fromLatin1(shell.challenge))
                    .hasMatch())
        << shell.challenge.toStdString();
    EXPECT_TRUE(shell.body.contains("data-auth-state=\"none\"")) << shell.body.toStdString();

    // Without the marker the page knows it is not in the shell.
    const Answer browser = Get(QString::fromStdString(state / "ca.pem"), {});
    EXPECT_EQ(browser.status, 401);
    EXPECT_TRUE(browser.body.contains("data-auth-state=\"not-shell\""));

    ASSERT_TRUE(server.WaitFor("GET /newSplashNav.html 401 marker=no authorization=none\n")) << server.out();
    EXPECT_THAT(server.out(), HasSubstr("GET /newSplashNav.html 401 marker=yes authorization=none\n"));
  }
  {
    Server again({"--state-dir", QString::fromStdString(state)});
    ASSERT_TRUE(again.WaitFor("listening on")) << again.out();
    EXPECT_THAT(again.out(), HasSubstr("(kept from an earlier start)"));
    EXPECT_EQ(Read(state / "ca.pem"), authority);
  }
  // A certificate that no longer reads back is replaced, authority and all.
  std::ofstream(state / "localhost.pem") << "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  Server renewed({"--state-dir", QString::fromStdString(state)});
  ASSERT_TRUE(renewed.WaitFor("listening on")) << renewed.out();
  EXPECT_THAT(renewed.out(), HasSubstr("(made now)"));
  EXPECT_NE(Read(state / "ca.pem"), authority);
  EXPECT_EQ(Get(QString::fromStdString(state / "ca.pem"), "plexo").status, 401);
}

TEST(DemoServer, ATlsClientThatDoesNotTrustTheAuthorityIsRefused) {
  Server server({"--state-dir", "/tmp/state-untrusted"});
  ASSERT_TRUE(server.WaitFor("listening on")) << server.out();
  // The system's authorities only: the demo's own is not among them.
  QNetworkAccessManager manager;
  QNetworkReply* reply = manager.get(QNetworkRequest(QUrl("https://localhost:80/newSplashNav.html")));
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_EQ(reply->error(), QNetworkReply::SslHandshakeFailedError);
  delete reply;
}

// Resident size of a process in bytes.
std::int64_t Resident(qint64 pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return -1;
}

// Pumps the event loop until done, or for at most ms.
bool PumpUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

constexpr std::int64_t kMiB = std::int64_t{1} << 20;
// How long the server lets a handshake or a request take, and some room.
constexpr int kSlowMs = 5000 + 5000;

// Clients that hold connections without finishing anything: TCP
// connections that never start TLS, and one that sends its request head a
// byte at a time. Another client is answered at once meanwhile, and the
// server closes them all within a few seconds.
TEST(DemoServer, SlowAndSilentClientsAreClosedAndHoldUpNoOne) {
  const fs::path state = "/tmp/state-slow";
  Server server({"--state-dir", QString::fromStdString(state)});
  ASSERT_TRUE(server.WaitFor("listening on")) << server.out();
  const std::int64_t before = Resident(server.pid());
  std::vector<std::unique_ptr<QTcpSocket>> silent;
  for (int i = 0; i < 40; ++i) {
    silent.push_back(std::make_unique<QTcpSocket>());
    silent.back()->connectToHost(QHostAddress::LocalHost, 80);
  }
  ASSERT_TRUE(PumpUntil(
      [&] {
        return std::all_of(silent.begin(), silent.end(),
                           [](const auto& s) { return s->state() == QAbstractSocket::ConnectedState; });
      },
      kWaitMs));
  EXPECT_EQ(Get(QString::fromStdString(state / "ca.pem"), "plexo", 3000).status, 401)
      << "another client was not answered while silent ones held their connections";
  QSslSocket slow;
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(state / "ca.pem")));
  slow.setSslConfiguration(tls);
  slow.connectToHostEncrypted("localhost", 80);
  ASSERT_TRUE(slow.waitForEncrypted(kWaitMs)) << slow.errorString().toStdString();
  const QByteArray head =
      "GET /newSplashNav.html HTTP/1.1\r\nHost: localhost\r\nX-Padding: " + QByteArray(200, 'x') + "\r\n\r\n";
  int sent = 0;
  QTimer drip;
  QObject::connect(&drip, &QTimer::timeout, [&] {
    if (sent < head.size() && slow.state() == QAbstractSocket::ConnectedState)
      slow.write(head.mid(sent++, 1));
  });
  drip.start(100);
  EXPECT_EQ(Get(QString::fromStdString(state / "ca.pem"), "plexo", 3000).status, 401)
      << "another client was not answered while the slow one sent its head";

  const auto closed = [](const QAbstractSocket& s) { return s.state() == QAbstractSocket::UnconnectedState; };
  EXPECT_TRUE(PumpUntil(
      [&] {
        return closed(slow) &&
               std::all_of(silent.begin(), silent.end(), [&](const auto& s) { return closed(*s); });
      },
      kSlowMs))
      << "still open: the slow one " << !closed(slow) << ", silent ones "
      << std::count_if(silent.begin(), silent.end(), [&](const auto& s) { return !closed(*s); });
  EXPECT_LT(sent, head.size()) << "the slow head was read to its end";
  EXPECT_LT(Resident(server.pid()), before + 64 * kMiB);
}

// A client that sends request after request and never reads the answers:
// the server stops reading from it once answers pile up, so its memory
// stays bounded, and it goes on answering others.
TEST(DemoServer, AClientThatNeverReadsIsNoLongerReadFrom) {
  const fs::path state = "/tmp/state-unread";
  Server server({"--state-dir", QString::fromStdString(state)});
  ASSERT_TRUE(server.WaitFor("listening on")) << server.out();
  const std::int64_t before = Resident(server.pid());
  QSslSocket greedy;
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(state / "ca.pem")));
  greedy.setSslConfiguration(tls);
  // Takes almost nothing from the kernel: the answers stay on the server's side.
  greedy.setReadBufferSize(4096);
  greedy.connectToHostEncrypted("localhost", 80);
  ASSERT_TRUE(greedy.waitForEncrypted(kWaitMs)) << greedy.errorString().toStdString();
  // 30,000 requests, some 200 MB of login pages as answers.
  QByteArray requests;
  for (int i = 0; i < 30000; ++i)
    requests += "GET /newSplashNav.html HTTP/1.1\r\nHost: localhost\r\nshell: plexo\r\n\r\n";
  greedy.write(requests);
  std::int64_t largest = 0;
  PumpUntil(
      [&] {
        largest = std::max(largest, Resident(server.pid()));
        return false;
      },
      5000);
  EXPECT_EQ(Get(QString::fromStdString(state / "ca.pem"), "plexo", 3000).status, 401)
      << "another client was not answered";
  largest = std::max(largest, Resident(server.pid()));
  EXPECT_LT(largest, before + 64 * kMiB) << "from " << before / kMiB << " MiB";
  EXPECT_EQ(greedy.state(), QAbstractSocket::ConnectedState);
}

// What the server says when it can't start, and that it ends with status 1.
TEST(DemoServer, NamesWhyItCannotStart) {
  QTcpServer occupant;
  ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 8443));
  fs::create_directories("/tmp/users-dir");
  const struct {
    QString program;
    QStringList arguments;
    const char* message;
  } cases[] = {
      {PLEXO_DEMO_SERVER, {"--port", "8443"}, "127.0.0.1 port 8443 is in use by another program"},
      // As root but without the capability to bind low ports.
      {"setpriv",
       {"--bounding-set=-net_bind_service", "--inh-caps=-net_bind_service", PLEXO_DEMO_SERVER},
       "no permission to listen on 127.0.0.1 port 80: ports below 1024 need root or the "
       "cap_net_bind_service capability"},
      {PLEXO_DEMO_SERVER,
       {"--users", "/tmp/none.htdigest"},
       "can't read the users file /tmp/none.htdigest: No such file or directory"},
      {PLEXO_DEMO_SERVER,
       {"--users", "/tmp/users-dir"},
       "can't read the users file /tmp/users-dir: it is a directory"},
      {PLEXO_DEMO_SERVER, {"--site", "/tmp"}, "no login page at /tmp/web/login.html"},
      {PLEXO_DEMO_SERVER, {"--realm", "a,b"}, "the realm must be non-empty and hold no ','"},
  };
  for (const auto& c : cases) {
    Server server(QStringList(c.arguments) << "--state-dir"
                                           << "/tmp/state-failing",
                  c.program);
    EXPECT_EQ(server.Finish(), 1) << c.message;
    EXPECT_THAT(server.out(), HasSubstr(std::string("plexoradian-demo-server: ") + c.message));
    EXPECT_THAT(server.out(), Not(HasSubstr("listening")));
  }
}

}  // namespace
}  // namespace plexo::demo
