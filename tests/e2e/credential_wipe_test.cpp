// The user's password in the shell's memory: present while it is the
// credential in use, found nowhere in the shell's process once the page has
// handed over other credentials. The real executable against a product
// server of the test's own on port 80 of private namespaces; the whole
// address space of the running shell is read through /proc/PID/mem.
// Chromium's processes are not looked at: their copies are Chromium's.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "isolation.h"
#include "net/test_authority.h"
#include "normal_user.h"
#include "sanitizer.h"

namespace plexo::testing {
namespace {

// An instrumented shell's address space is mostly AddressSanitizer's shadow,
// terabytes of it: reading it all takes longer than the test may run. The
// ordinary run covers the scan.
constexpr bool kMemoryCanBeScanned = !kUnderAddressSanitizer;

using namespace std::chrono_literals;

QByteArray ReadAll(const QString& file) {
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) throw std::runtime_error("can't read " + file.toStdString());
  return in.readAll();
}

// The product server on 127.0.0.1:80. Every answer carries a Digest
// challenge, so the shell works the password into a response at once. The
// start page hands over the user's credentials, asks for /held (which waits
// until the test lets it go), then hands over empty ones and asks for /wiped.
// The password is spelled backwards in the page: the page's own bytes pass
// through the shell too, and must not count as a copy.
class LoginServer {
 public:
  explicit LoginServer(std::string reversedPassword) : reversed_(std::move(reversedPassword)) {
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setLocalCertificate(QSslCertificate(ReadAll(TestAuthority::Get().certFile), QSsl::Pem));
    ssl.setPrivateKey(QSslKey(ReadAll(TestAuthority::Get().keyFile), QSsl::Ec, QSsl::Pem));
    ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(ssl);
    QObject::connect(&server_, &QSslServer::pendingConnectionAvailable, &server_, [this] { Accept(); });
    if (!server_.listen(QHostAddress::LocalHost, 80)) throw std::runtime_error("can't listen on port 80");
  }

  [[nodiscard]] bool Saw(const std::string& path) const { return paths_.contains(path); }
  [[nodiscard]] std::string Paths() const {
    std::string all;
    for (const auto& path : paths_) all += " " + path;
    return all;
  }
  void LetHeldGo() {
    release_ = true;
    for (const auto& answer : held_) answer();
    held_.clear();
  }

 private:
  void Accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      auto head = std::make_shared<QByteArray>();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
        *head += socket->readAll();
        if (!head->contains("\r\n\r\n")) return;
        const QByteArray line = head->left(head->indexOf("\r\n"));
        const std::string path = line.split(' ').value(1).toStdString();
        head->clear();
        paths_.insert(path);
        const QPointer<QTcpSocket> alive(socket);
        auto answer = [this, alive, path] {
          if (alive) Answer(*alive, path);
        };
        if (path == "/held" && !release_) {
          held_.emplace_back(answer);
        } else {
          answer();
        }
      });
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
  }

  void Answer(QTcpSocket& socket, const std::string& path) {
    QByteArray body = "ok";
    QByteArray type = "text/plain";
    if (path == "/newSplashNav.html") {
      type = "text/html";
      body = QByteArray::fromStdString(R"(<!doctype html><title>login</title><script>
        (async () => {
          const password = ')" + reversed_ +
                                       R"('.split('').reverse().join('');
          await table.consume('analyst', password);
          await fetch('/held');
          await table.consume('', '');
          await fetch('/wiped');
        })().catch(e => fetch('/failed?' + encodeURIComponent(String(e))));
        </script>)");
    }
    socket.write("HTTP/1.1 200 OK\r\nContent-Type: " + type +
                 "\r\nWWW-Authenticate: digest nonce=\"n0nce\", realm=\"plexo\", qop=\"auth\", "
                 "opaque=\"0paque==\"\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
  }

  QSslServer server_;
  std::string reversed_;
  std::set<std::string> paths_;
  std::vector<std::function<void()>> held_;
  bool release_ = false;
};

// The bytes before a hit tell whose copy it is (a JSON payload, a joined
// digest input, ...): printable ones as they are, the others as dots.
std::string Before(std::vector<char>::const_iterator begin, std::vector<char>::const_iterator hit) {
  constexpr std::ptrdiff_t kContext = 64;
  std::string text;
  for (auto at = hit - std::min(kContext, hit - begin); at != hit; ++at) {
    text += (*at >= ' ' && *at <= '~') ? *at : '.';
  }
  return text;
}

// Where the text occurs in the process's readable memory, as "address
// (mapping) after: bytes before it" entries.
std::vector<std::string> Occurrences(pid_t pid, const std::string& text) {
  std::vector<std::string> found;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) throw std::runtime_error("can't open the shell's memory");
  std::string line;
  std::vector<char> chunk;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range;
    std::string perms;
    std::string offset;
    std::string device;
    std::string inode;
    std::string name;
    fields >> range >> perms >> offset >> device >> inode;
    std::getline(fields >> std::ws, name);
    if (perms[0] != 'r' || name == "[vvar]" || name == "[vsyscall]") continue;
    const std::uint64_t start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    const std::uint64_t end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    // Read in pieces that overlap by the text's length, so nothing at a seam is missed.
    constexpr std::uint64_t kPiece = 16 << 20;
    for (std::uint64_t at = start; at < end; at += kPiece) {
      const std::uint64_t size = std::min<std::uint64_t>(end - at, kPiece + text.size());
      chunk.resize(size);
      const ssize_t got = ::pread(mem, chunk.data(), size, static_cast<off_t>(at));
      if (got <= 0) break;
      const auto stop = chunk.begin() + got;
      for (auto hit = std::search(chunk.begin(), stop, text.begin(), text.end()); hit != stop;
           hit = std::search(hit + 1, stop, text.begin(), text.end())) {
        std::ostringstream where;
        where << std::hex << "0x" << (at + (hit - chunk.begin())) << " ("
              << (name.empty() ? "anonymous" : name) << ") after: " << Before(chunk.begin(), hit);
        if (std::find(found.begin(), found.end(), where.str()) == found.end()) found.push_back(where.str());
      }
    }
  }
  ::close(mem);
  return found;
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// With keepFreed, the shell runs on an allocator that never reuses freed
// memory: a copy let go without being overwritten is then found every time.
// Without it, the shell runs as users run it; such a copy is found only
// when the heap has not reused its block by the time of the scan.
void ExpectThePasswordGoneOnceReplaced(bool keepFreed) {
  // Unique to this run: found in the shell, it can only be the page's password.
  std::random_device random;
  std::string password = "pw-";
  for (int i = 0; i < 45; ++i) password += "abcdefghijklmnopqrstuvwxyz"[random() % 26];
  const std::string reversed(password.rbegin(), password.rend());
  // A freed block's first bytes become the allocator's own links: its tail
  // is what is left of a copy that was let go without being overwritten.
  const std::string tail = password.substr(password.size() / 2);

  LoginServer server(reversed);
  const PrivateDisplay display;
  const Bundle bundle;
  // As a user runs it; the test, root, reads its memory.
  const ShellAccount account(bundle);
  Environment environment = {
      {"DISPLAY", display.name()},
      {"PLEXORADIAN_SERVER_HOST", "localhost"},
      {"PLEXORADIAN_CA_FILE", account.Readable(TestAuthority::Get().caFile.toStdString())}};
  if (keepFreed) environment["LD_PRELOAD"] = account.Readable(PLEXO_KEEP_FREED);
  const QString program = QString::fromStdString(bundle.executable().string());
  Child shell(account.Program(program), account.Arguments(program), account.Environment(environment));
  ASSERT_TRUE(PumpUntil([&] { return server.Saw("/held") || !shell.running(); }))
      << "asked for:" << server.Paths() << "\n"
      << shell.out();
  ASSERT_TRUE(shell.running()) << shell.out();
  // The scan finds the password while it is the credential in use: it looks
  // where the copies are.
  const auto held = Occurrences(shell.pid(), tail);
  EXPECT_FALSE(held.empty()) << "the scan does not see the held password";

  server.LetHeldGo();
  ASSERT_TRUE(PumpUntil([&] { return server.Saw("/wiped") || !shell.running(); })) << shell.out();
  ASSERT_TRUE(shell.running()) << shell.out();
  const std::vector<std::string> left = Occurrences(shell.pid(), tail);
  EXPECT_TRUE(left.empty()) << left.size() << " copies left:\n" << ::testing::PrintToString(left);
}

TEST(CredentialWipe, ThePasswordIsGoneFromTheShellOnceReplaced) {
  if (!kMemoryCanBeScanned) GTEST_SKIP() << "an instrumented shell's memory is too large to scan";
  ExpectThePasswordGoneOnceReplaced(false);
}

TEST(CredentialWipe, NoCopyOfThePasswordIsFreedUnwiped) {
  if (!kMemoryCanBeScanned) GTEST_SKIP() << "an instrumented shell's memory is too large to scan";
  ExpectThePasswordGoneOnceReplaced(true);
}

}  // namespace
}  // namespace plexo::testing

int main(int argc, char** argv) {
  plexo::testing::EnterPrivateNamespaces(argc, argv);
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
