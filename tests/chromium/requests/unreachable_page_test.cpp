// The start page through the shell's whole request road (client handler,
// resource handler, Qt Network) on the real Chromium, while the product
// server on port 80 is absent, unknown, untrusted and finally there. Runs in
// private namespaces: port 80 and the loopback are the test's own, and a
// host name lookup cannot leave the machine.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake/fake_host.h"
#include "isolation.h"
#include "net/test_authority.h"
#include "platform/chromium/chromium_engine.h"
#include "platform/chromium/requests/unreachable_page.h"
#include "platform/host/error_hook.h"
#include "proxy/client_handler.h"

namespace plexo::chromium {
namespace {

using namespace std::chrono_literals;
using testing::TestAuthority;

std::vector<host::UncaughtError>& Uncaught() {
  static std::vector<host::UncaughtError> errors;
  return errors;
}

QByteArray ReadAll(const QString& file) {
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) throw std::runtime_error("can't read " + file.toStdString());
  return in.readAll();
}

// The product server on 127.0.0.1:80 with the test authority's certificate;
// every request gets the start page.
class StartPageServer {
 public:
  StartPageServer() {
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setLocalCertificate(QSslCertificate(ReadAll(TestAuthority::Get().certFile), QSsl::Pem));
    ssl.setPrivateKey(QSslKey(ReadAll(TestAuthority::Get().keyFile), QSsl::Ec, QSsl::Pem));
    ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(ssl);
    QObject::connect(&server_, &QSslServer::pendingConnectionAvailable, &server_, [this] { Accept(); });
    if (!server_.listen(QHostAddress::LocalHost, 80)) throw std::runtime_error("can't listen on port 80");
  }

 private:
  void Accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      auto head = std::make_shared<QByteArray>();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, head] {
        *head += socket->readAll();
        if (!head->contains("\r\n\r\n")) return;
        const QByteArray page = "<!doctype html><title>start page</title><p>welcome</p>";
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                      QByteArray::number(page.size()) + "\r\n\r\n" + page);
        socket->disconnectFromHost();
      });
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
  }

  QSslServer server_;
};

class UnreachablePageTest : public ::testing::Test {
 protected:
  void SetUp() override { Uncaught().clear(); }
  void TearDown() override {
    if (engine_) engine_->Shutdown();
    for (const auto& error : Uncaught()) ADD_FAILURE() << "uncaught " << error.type << ": " << error.message;
  }

  void Open(const std::string& serverHost, bool trustTestAuthority) {
    deployment_ = host::Deployment::BuildDefaults();
    deployment_.serverHost = serverHost;
    deployment_.useSystemProxy = false;  // a proxy of the machine's must not see the test's loopback
    deployment_.caFile = trustTestAuthority ? TestAuthority::Get().caFile.toStdString() : "";
    engine_ = std::make_unique<ChromiumEngine>(deployment_);
    engine::SettingsMap settings;
    settings.Set("locale", std::string("en-US"));
    settings.Set("browser_subprocess_path", std::string(PLEXO_TEST_SUBPROCESS));
    engine_->Initialize(settings, {});
    clientHandler_ = std::make_shared<proxy::ClientHandler>(*engine_, console_, deployment_);
    browser_ = engine_->CreateBrowserSync({}, {}, deployment_.StartUrl());
    browser_->SetClientHandler(clientHandler_);
  }

  // Pumps the engine and Qt until the page's expression gives the value.
  bool PageShows(const std::string& expression, const std::string& expected,
                 std::chrono::milliseconds timeout = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto next = std::chrono::steady_clock::now() + 100ms;
      while (std::chrono::steady_clock::now() < next) {
        engine_->MessageLoopWork();
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(1ms);
      }
      last_ = engine_->EvaluateForTest("(() => { try { return String(" + expression +
                                       "); } catch (e) { return ''; } })()");
      if (last_ == expected) return true;
    }
    return false;
  }

  testing::FakeConsole console_;
  host::Deployment deployment_;
  std::unique_ptr<ChromiumEngine> engine_;
  std::shared_ptr<proxy::ClientHandler> clientHandler_;
  std::shared_ptr<engine::Browser> browser_;
  std::string last_;
};

// The page runs with the server's origin, where the bindings take the user's
// credentials: nothing of a URL may become markup or script in it.
TEST(UnreachablePageText, UrlAndHostAreTextNeverMarkup) {
  const std::string page = UnreachablePage("plexo<b>", "https://plexo:80/x?\"><script>steal()</script>",
                                           engine::net_error::kFailed);
  EXPECT_EQ(page.find("<script>steal"), std::string::npos);
  EXPECT_EQ(page.find("plexo<b>"), std::string::npos);
  EXPECT_NE(page.find("x?&quot;&gt;&lt;script&gt;steal()&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("plexo&lt;b&gt;"), std::string::npos);
}

const std::string kCause = "document.getElementById('cause').textContent";
const std::string kServer = "document.getElementById('server').textContent";

TEST_F(UnreachablePageTest, NamesTheServerAndTheCause) {
  struct Case {
    const char* what;
    std::string host;
    bool serverUp;  // with a certificate the shell does not trust
    std::string cause;
  };
  const Case cases[] = {
      {"nothing listens", "localhost", false,
       "the server refused the connection: nothing answers on its port"},
      {"no such host", "plexo-unknown.invalid", false, "the server's host name is unknown"},
      {"untrusted certificate", "localhost", true, "the server's certificate is not trusted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<StartPageServer> server;
    if (c.serverUp) server = std::make_unique<StartPageServer>();
    Open(c.host, false);
    EXPECT_TRUE(PageShows(kCause, c.cause)) << last_;
    EXPECT_TRUE(PageShows(kServer, c.host)) << last_;
    EXPECT_TRUE(PageShows("location.href", deployment_.StartUrl())) << "the page stays at the start URL";
    engine_->Shutdown();
    engine_.reset();
  }
}

TEST_F(UnreachablePageTest, StartPageOpensOnceTheServerAnswers) {
  Open("localhost", true);
  ASSERT_TRUE(PageShows(kCause, "the server refused the connection: nothing answers on its port")) << last_;
  const StartPageServer server;
  // No action of the user's: the page tries again by itself.
  EXPECT_TRUE(PageShows("document.title", "start page")) << last_;
  EXPECT_TRUE(PageShows("location.href", deployment_.StartUrl()));
}

}  // namespace
}  // namespace plexo::chromium

int main(int argc, char** argv) {
  plexo::testing::EnterPrivateNamespaces(argc, argv);
  // Chromium's window needs an X11 display, the shell's windows the same one.
  const plexo::testing::PrivateDisplay display;
  qputenv("DISPLAY", QByteArray::fromStdString(display.name()));
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  plexo::host::InstallErrorHook(
      [](const plexo::host::UncaughtError& error) { plexo::chromium::Uncaught().push_back(error); });
  return RUN_ALL_TESTS();
}
