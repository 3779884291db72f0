#pragma once

// Every network contact made inside the test's network namespace, with the
// process that made it. Inside a private mount namespace, /etc/hosts and
// /etc/resolv.conf are replaced by the catcher's own: the hosts Chromium is
// known to call by itself (time and update checks and the like) name a
// catch-all address, and every other name is answered by the catcher's DNS
// stub with that address too. There, on the web ports, listeners accept
// and hold every connection without a word. Besides, every TCP connection
// anywhere in the namespace (such as to the product server) is seen in the
// kernel's socket table and traced to its process through /proc/PID/fd.
// Not counted: a connection refused at once to an address and port nobody
// listens on (it carries nothing; no name resolves there but the catch-all
// one, and "localhost", whose ::1 is tried before 127.0.0.1).

#include <sys/types.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

namespace plexo::testing {

struct Contact {
  std::string what;              // "tcp 127.0.0.1:51234 -> 127.0.0.1:80", "dns clients2.google.com"
  std::set<pid_t> owners;        // the processes holding the socket; empty when it was gone
  std::string ownerDescription;  // as DescribeProcess said when it was seen
};

class Catcher : public QObject {
 public:
  Catcher();
  ~Catcher() override;
  Catcher(const Catcher&) = delete;
  Catcher& operator=(const Catcher&) = delete;

  // Looks at the socket table now (it is looked at every few milliseconds too).
  void Poll();
  // Every contact so far: TCP connections (their connecting end), DNS queries,
  // connections the catch-all listeners took.
  [[nodiscard]] const std::vector<Contact>& contacts() const { return contacts_; }
  // Connections per process, one "count description" a line, the shell named as such.
  [[nodiscard]] std::string Summary(pid_t shell) const;

 private:
  void Accept(QTcpServer& server);
  void AnswerQueries();

  std::string dir_;
  std::vector<std::string> mounted_;
  std::vector<std::unique_ptr<QTcpServer>> listeners_;
  std::vector<std::unique_ptr<QTcpSocket>> held_;
  QUdpSocket dns_;
  QTimer poll_;
  std::set<unsigned long> seenInodes_;
  std::vector<Contact> contacts_;
};

// The address every caught name resolves to.
inline constexpr const char* kCatchAllAddress = "127.0.0.2";

// What a process is, for a report: its name and Chromium's process type
// (--type=..., --utility-sub-type=...).
[[nodiscard]] std::string DescribeProcess(pid_t pid);

}  // namespace plexo::testing
