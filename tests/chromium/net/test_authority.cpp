/*
 * Makes a throwaway certificate authority and a server certificate signed by it, by running the
 * openssl tool in a temporary directory. Get() starts the work on first use and later returns the
 * same paths. Make() depends on its order: the signing step reads the keys, request and extension
 * file that the steps before it left there. A step that fails throws, and the next Get() starts
 * Make() again.
 */
#include "test_authority.h"

#include <memory>
#include <stdexcept>

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace plexo::testing {
namespace {

void RunOpenssl(const QString& directory, const QStringList& arguments) {
  QProcess openssl;
  openssl.setWorkingDirectory(directory);
  // Merged, so that the error text below includes what openssl writes to stderr.
  openssl.setProcessChannelMode(QProcess::MergedChannels);
  openssl.start("openssl", arguments);
  if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit ||
      openssl.exitCode() != 0) {
    throw std::runtime_error("openssl " + arguments.join(' ').toStdString() +
                             " failed: " + openssl.readAll().toStdString());
  }
}

void WriteFile(const QString& path, const QByteArray& content) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
    throw std::runtime_error("can't write " + path.toStdString());
  }
}

TestAuthority Make(const QTemporaryDir& dir) {
  const QString d = dir.path();
  const QStringList ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  RunOpenssl(d,
             QStringList{"req", "-x509"} + ecKey +
                 QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                             "/CN=Plexoradian Test Authority", "-addext", "basicConstraints=critical,CA:TRUE",
                             "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  RunOpenssl(d, QStringList{"req"} + ecKey +
                    QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"});
  WriteFile(d + "/server.ext",
            "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
            "basicConstraints=CA:FALSE\n"
            "keyUsage=critical,digitalSignature\n"
            "extendedKeyUsage=serverAuth\n");
  // Signing doesn't copy extensions from a request by default, so the names a client checks come
  // from server.ext.
  RunOpenssl(d, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                 "-out", "server.pem", "-days", "2", "-extfile", "server.ext"});
  return TestAuthority{d + "/ca.pem", d + "/server.pem", d + "/server.key", d};
}

}  // namespace

const TestAuthority& TestAuthority::Get() {
  // Declared before authority, so it is destroyed after it; its destructor removes the files.
  static const auto dir = std::make_unique<QTemporaryDir>();
  static const TestAuthority authority = Make(*dir);
  return authority;
}

}  // namespace plexo::testing
