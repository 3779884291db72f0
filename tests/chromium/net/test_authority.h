#pragma once

#include <QString>

namespace plexo::testing {

// A certificate authority made for this test run, and a server certificate
// it signed for 127.0.0.1 and localhost; the files live in a temporary
// directory until the process ends.
struct TestAuthority {
  QString caFile;     // PEM certificate of the authority
  QString certFile;   // PEM server certificate
  QString keyFile;    // PEM server key
  QString directory;  // where they are, for further files

  // Made on first use with the openssl tool; throws if that fails.
  static const TestAuthority& Get();
};

}  // namespace plexo::testing
