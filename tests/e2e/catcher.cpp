/*
 * Records which process opened each TCP connection or sent each DNS query, while steering name
 * lookups to loopback addresses. The constructor lays its own name files over those in /etc, opens
 * the listeners and the DNS stub, then starts a timer that reads the kernel's socket table.
 * Connections are found by Poll and queries by AnswerQueries; both match a socket's inode to the
 * processes holding it and append to one contact list, which Summary groups and counts. Timer,
 * listeners and stub all depend on a running Qt event loop.
 */
#include "catcher.h"

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include <QHostAddress>
#include <QNetworkDatagram>

#include "isolation.h"

namespace plexo::testing {
namespace {

namespace fs = std::filesystem;

// Hosts Chromium was seen calling by itself, or is known to call: network
// time, component updates, safe browsing, optimization hints, sign-in,
// suggestions, push messaging.
const char* const kKnownHosts[] = {
    "clients1.google.com",
    "clients2.google.com",
    "clients4.google.com",
    "update.googleapis.com",
    "clientservices.googleapis.com",
    "safebrowsing.googleapis.com",
    "optimizationguide-pa.googleapis.com",
    "content-autofill.googleapis.com",
    "accounts.google.com",
    "www.google.com",
    "google.com",
    "www.googleapis.com",
    "redirector.gvt1.com",
    "edgedl.me.gvt1.com",
    "dl.google.com",
    "www.gstatic.com",
    "mtalk.google.com",
    "android.clients.google.com",
};
// A connection to the catch-all address on another port meets no listener here, so Poll records it
// only if its owner is still found.
constexpr quint16 kCatchAllPorts[] = {80, 443, 5228};
const char* const kDnsStubAddress = "127.0.0.3";
constexpr int kListening = 0x0A;

// The inode is the link between a row of the table and a process: the same number appears in the
// target of the descriptor's link under /proc/PID/fd.
struct SocketEntry {
  std::string local, remote;
  int localPort = 0, remotePort = 0, state = 0;
  unsigned long inode = 0;
};

// "0100007F:0050" (IPv4, as the kernel prints it) as "127.0.0.1:80"; IPv6
// addresses stay in the kernel's hex.
std::string Address(const std::string& hex, int* port) {
  const auto colon = hex.find(':');
  *port = std::stoi(hex.substr(colon + 1), nullptr, 16);
  const std::string host = hex.substr(0, colon);
  if (host.size() != 8) return "[" + host + "]:" + std::to_string(*port);
  // The kernel prints the address as one machine word, so on a little-endian machine the first
  // octet is the lowest byte: 0100007F gives 7F, 00, 00, 01 from the bottom up, which is
  // 127.0.0.1.
  const unsigned long value = std::stoul(host, nullptr, 16);
  std::ostringstream out;
  out << (value & 0xff) << '.' << ((value >> 8) & 0xff) << '.' << ((value >> 16) & 0xff) << '.'
      << ((value >> 24) & 0xff) << ':' << *port;
  return out.str();
}

std::vector<SocketEntry> SocketTable(const std::string& name) {
  std::vector<SocketEntry> entries;
  std::istringstream in(ReadFile("/proc/net/" + name));
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    // slot, local, remote, state, queues, timer, retransmits, uid, timeout
    std::array<std::string, 9> columns;
    SocketEntry entry;
    for (std::string& column : columns) fields >> column;
    // The inode is the tenth field; a line too short to have one is dropped before its addresses
    // are parsed.
    if (!(fields >> entry.inode)) continue;
    entry.local = Address(columns[1], &entry.localPort);
    entry.remote = Address(columns[2], &entry.remotePort);
    entry.state = std::stoi(columns[3], nullptr, 16);
    entries.push_back(entry);
  }
  return entries;
}

// The processes holding each of the sockets, through their descriptors.
std::map<unsigned long, std::set<pid_t>> OwnersOf(const std::set<unsigned long>& inodes) {
  std::map<unsigned long, std::set<pid_t>> owners;
  std::error_code ignored;
  for (const fs::directory_entry& process : fs::directory_iterator("/proc", ignored)) {
    const std::string name = process.path().filename().string();
    // Only the all-digit entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that has exited, or whose descriptors may not be read, fails to open here and
    // gives an empty range instead of an exception.
    for (const fs::directory_entry& fd : fs::directory_iterator(process.path() / "fd", ignored)) {
      std::array<char, 64> target{};
      const ssize_t length = ::readlink(fd.path().c_str(), target.data(), target.size() - 1);
      if (length <= 0) continue;
      // readlink adds no terminating zero, so the text is built from the returned length.
      const std::string text(target.data(), static_cast<std::size_t>(length));
      if (text.rfind("socket:[", 0) != 0) continue;
      // Skips the eight characters of the prefix, and stoul stops at the bracket: "socket:[48213]"
      // gives 48213.
      const unsigned long inode = std::stoul(text.substr(8));
      if (inodes.contains(inode)) owners[inode].insert(static_cast<pid_t>(std::stol(name)));
    }
  }
  return owners;
}

std::string Describe(const std::set<pid_t>& owners) {
  if (owners.empty()) return "(gone before it was traced)";
  std::string text;
  for (const pid_t pid : owners) text += (text.empty() ? "" : " + ") + DescribeProcess(pid);
  return text;
}

void Write(const fs::path& file, const std::string& text) {
  std::ofstream out(file);
  out << text;
  // Flushing before the check brings out errors of buffered writes; a file that failed to open
  // ends up here too.
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

// The DNS name in a query (labels from offset 12), and the offset after it.
std::string QueryName(const QByteArray& query, int* end) {
  std::string name;
  int at = 12;
  while (at < query.size()) {
    const int length = static_cast<unsigned char>(query[at]);
    ++at;
    if (length == 0) break;
    // A label is at most 63 bytes long, so larger length bytes, compression pointers among them,
    // are rejected, as is a label running past the datagram.
    if (length > 63 || at + length > query.size()) return {};
    if (!name.empty()) name += '.';
    name.append(query.constData() + at, static_cast<std::size_t>(length));
    at += length;
  }
  *end = at;
  return name;
}

}  // namespace

std::string DescribeProcess(pid_t pid) {
  const fs::path dir = fs::path("/proc") / std::to_string(pid);
  std::string comm = ReadFile(dir / "comm");
  comm = comm.substr(0, comm.find('\n'));
  std::string text = "pid " + std::to_string(pid) + " " + comm;
  std::istringstream arguments(ReadFile(dir / "cmdline"));
  // The kernel separates the arguments with zero bytes, hence the delimiter.
  for (std::string argument; std::getline(arguments, argument, '\0');) {
    if (argument.rfind("--type=", 0) == 0 || argument.rfind("--utility-sub-type=", 0) == 0) {
      text += " " + argument;
    }
  }
  return text;
}

Catcher::Catcher() {
  dir_ = "/tmp/catcher-" + std::to_string(::getpid());
  fs::create_directories(dir_);
  std::string hosts = "127.0.0.1 localhost\n::1 localhost\n";
  for (const char* host : kKnownHosts) hosts += std::string(kCatchAllAddress) + " " + host + "\n";
  Write(fs::path(dir_) / "hosts", hosts);
  Write(fs::path(dir_) / "resolv.conf",
        std::string("nameserver ") + kDnsStubAddress + "\noptions attempts:1\n");
  for (const char* file : {"hosts", "resolv.conf"}) {
    std::string source = dir_ + "/" + file;
    const std::string target = std::string("/etc/") + file;
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      throw std::runtime_error("cannot bind " + source.append(" over ").append(target));
    }
    // Noted only after the mount succeeded, so the destructor unmounts just what was mounted here.
    mounted_.push_back(target);
  }
  for (const quint16 port : kCatchAllPorts) {
    auto server = std::make_unique<QTcpServer>();
    if (!server->listen(QHostAddress(QString::fromLatin1(kCatchAllAddress)), port)) {
      throw std::runtime_error("the catcher cannot listen on port " + std::to_string(port) + ": " +
                               server->errorString().toStdString());
    }
    QTcpServer* raw = server.get();
    QObject::connect(raw, &QTcpServer::newConnection, this, [this, raw] { Accept(*raw); });
    listeners_.push_back(std::move(server));
  }
  if (!dns_.bind(QHostAddress(QString::fromLatin1(kDnsStubAddress)), 53)) {
    throw std::runtime_error("the catcher's DNS stub cannot listen: " + dns_.errorString().toStdString());
  }
  QObject::connect(&dns_, &QUdpSocket::readyRead, this, [this] { AnswerQueries(); });
  QObject::connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });
  poll_.start(5);
}

Catcher::~Catcher() {
  // A lazy unmount succeeds even while some process still has the file open.
  for (const std::string& target : mounted_) ::umount2(target.c_str(), MNT_DETACH);
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

void Catcher::Poll() {
  std::vector<SocketEntry> entries = SocketTable("tcp");
  // A socket of the IPv6 family is listed only in tcp6, even when it carries IPv4 traffic, so both
  // tables are needed.
  for (SocketEntry& entry : SocketTable("tcp6")) entries.push_back(std::move(entry));
  std::set<int> listening;
  std::set<std::string> listeners;  // "address:port", as Address gives them
  for (const SocketEntry& entry : entries) {
    if (entry.state != kListening) continue;
    listening.insert(entry.localPort);
    listeners.insert(entry.local);
  }
  // Whether anyone listens where the connection went: on its address, or on
  // every address (an IPv6 one takes IPv4 too).
  const auto answered = [&](const SocketEntry& entry) {
    // Address leaves IPv6 in hex, so a listener on every IPv6 address at port 80 appears as 32
    // zeros in brackets followed by ":80".
    const std::string port = ":" + std::to_string(entry.remotePort);
    return listeners.contains(entry.remote) || listeners.contains("[" + std::string(32, '0') + "]" + port) ||
           listeners.contains("0.0.0.0" + port);
  };
  // The connecting end of each connection: the end whose own port nobody
  // listens on (the accepting end has the listener's port).
  std::vector<SocketEntry> fresh;
  std::set<unsigned long> inodes;
  for (const SocketEntry& entry : entries) {
    if (entry.state == kListening || entry.inode == 0 || listening.contains(entry.localPort)) continue;
    // Counts a connection once however many polls see it. The mark is set before the owner is
    // looked up, so a socket passed over below is not tried again.
    if (!seenInodes_.insert(entry.inode).second) continue;
    fresh.push_back(entry);
    inodes.insert(entry.inode);
  }
  // Most of the cost is in walking /proc, so a tick without new sockets ends here; otherwise one
  // walk serves all the new ones.
  if (fresh.empty()) return;
  const std::map<unsigned long, std::set<pid_t>> owners = OwnersOf(inodes);
  for (const SocketEntry& entry : fresh) {
    const auto found = owners.find(entry.inode);
    // Closed before its owner was found, towards an address and port nobody
    // listens on: refused at once on the loopback, it carried nothing (like
    // the attempts this table never shows). A program that tries ::1 before
    // 127.0.0.1 for "localhost" makes one for each connection it opens.
    if (found == owners.end() && !answered(entry)) continue;
    Contact contact{"tcp " + entry.local + " -> " + entry.remote,
                    found != owners.end() ? found->second : std::set<pid_t>{}, ""};
    // Described now, because the process may have exited by the time a report is made.
    contact.ownerDescription = Describe(contact.owners);
    contacts_.push_back(std::move(contact));
  }
}

// Each accepted socket passes from its server to held_, which is declared after listeners_ and
// therefore destroyed first; the other way round, a server would delete its child sockets while
// held_ still pointed at them.
void Catcher::Accept(QTcpServer& server) {
  Poll();
  // Held open without a word: the caller waits (and is seen) instead of
  // trying elsewhere at once.
  while (QTcpSocket* socket = server.nextPendingConnection()) held_.emplace_back(socket);
}

void Catcher::AnswerQueries() {
  // Drains the queue, since readyRead is not emitted again for datagrams left unread.
  while (dns_.hasPendingDatagrams()) {
    const QNetworkDatagram datagram = dns_.receiveDatagram();
    const QByteArray query = datagram.data();
    // A DNS header alone is 12 bytes.
    if (query.size() < 12) continue;
    int end = 0;
    const std::string name = QueryName(query, &end);
    // The name is followed by two bytes of type and two of class.
    if (end + 4 > query.size()) continue;
    const int type =
        (static_cast<unsigned char>(query[end]) << 8) | static_cast<unsigned char>(query[end + 1]);
    // The sender, by its socket's port, before the answer lets it close.
    std::set<unsigned long> inodes;
    for (const char* table : {"udp", "udp6"}) {
      for (const SocketEntry& entry : SocketTable(table)) {
        // The table also lists sockets of unconnected senders, so the local port is what
        // identifies the resolver's socket.
        if (entry.localPort == datagram.senderPort()) inodes.insert(entry.inode);
      }
    }
    std::set<pid_t> owners;
    for (const auto& [inode, pids] : OwnersOf(inodes)) owners.insert(pids.begin(), pids.end());
    contacts_.push_back({"dns " + name + " (type " + std::to_string(type) + ")", owners, Describe(owners)});
    // Every name is the catch-all address (A); no other records.
    QByteArray answer = query.left(end + 4);
    // The answer starts as a copy of the header and question, which keeps the query's ID for the
    // resolver to match. These two bytes turn it into a response without an error code.
    answer[2] = static_cast<char>(0x81);
    answer[3] = static_cast<char>(0x80);
    answer[6] = 0;
    // Another type, such as AAAA (28), gets a successful answer with no records, so the name
    // exists but offers only its IPv4 address.
    answer[7] = type == 1 ? 1 : 0;
    // Anything after the question was cut off above, so the counts of the later sections must be
    // zero.
    answer[8] = answer[9] = answer[10] = answer[11] = 0;
    if (type == 1) {
      const QByteArray record("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x05\x00\x04\x7f\x00\x00\x02", 16);
      answer += record;
    }
    dns_.writeDatagram(answer, datagram.senderAddress(), datagram.senderPort());
  }
}

std::string Catcher::Summary(pid_t shell) const {
  std::map<std::string, int> counts;
  for (const Contact& contact : contacts_) {
    const std::string kind = contact.what.substr(0, contact.what.find(' '));
    // Only a socket held by the shell alone counts as the shell's; one shared with another process
    // keeps the joined description of both.
    const std::string who = contact.owners == std::set<pid_t>{shell}
                                ? "the shell (" + contact.ownerDescription + ")"
                                : contact.ownerDescription;
    // The kind is the first word of the contact, so addresses and names are dropped: two queries
    // by one process become a single line starting "2 dns from".
    ++counts[kind + " from " += who];
  }
  std::string text;
  for (const auto& [who, count] : counts) text += std::to_string(count) + " " + who + "\n";
  return text.empty() ? "no contacts\n" : text;
}

}  // namespace plexo::testing
