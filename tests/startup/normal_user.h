#pragma once

// The shell as people run it: under an account that is not root, so that
// Chromium runs with its sandbox on (as root the shell turns it off), and
// Chromium shows whatever it shows only to such users.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QProcessEnvironment>
#include <QStringList>

#include "isolation.h"

namespace plexo::testing {

// "nobody": on every Debian system, and owning no file of its own, so what
// the shell can reach as this user is what the test gave it.
constexpr uid_t kNormalUid = 65534;
constexpr gid_t kNormalGid = 65534;

// Whether this process may start programs as that user: root of the
// machine's own user namespace, or of one that maps the user's id. Not so
// for a tester who is not root (its namespace maps root alone).
[[nodiscard]] bool CanRunAsNormalUser();

// The account the shell of these tests runs under, with Chromium's sandbox
// on: the normal user where CanRunAsNormalUser, else the tester's own
// (PLEXO_TEST_AS_ROOT=1: root's, without the sandbox). Throws where the
// user could not have Chromium's sandbox (no user namespaces for it).
class ShellAccount {
 public:
  // Gives the user the bundle directory (the shell writes its error log
  // there, as into a user's own build tree) and home, settings, state and
  // runtime directories of its own: ShellEnvironment's.
  explicit ShellAccount(const Bundle& bundle);

  [[nodiscard]] bool normal() const { return normal_; }
  // The uid the shell runs under.
  [[nodiscard]] uid_t uid() const;
  // The program to start and its arguments, to run program as the account.
  [[nodiscard]] QString Program(const QString& program) const;
  [[nodiscard]] QStringList Arguments(const QString& program, const QStringList& arguments = {}) const;
  // ShellEnvironment with a runtime directory of the user's, as a login
  // session gives one; the display it names lets the user's clients in.
  [[nodiscard]] QProcessEnvironment Environment(const plexo::testing::Environment& extra) const;
  // The records of the bundle's error log (LogRecords) that tell of errors:
  // for a shell run as root (the fallback), all but the line it writes at
  // each start that Chromium's sandbox is off.
  [[nodiscard]] std::vector<std::string> ErrorsLogged(const Bundle& bundle) const;
  // A directory of the account's own, private to it (made if missing).
  void Own(const std::filesystem::path& dir) const;
  // A copy of file the user can read (such as the demo server's authority,
  // which lies in the server's private state directory): its path.
  [[nodiscard]] std::string Readable(const std::filesystem::path& file) const;

 private:
  bool normal_;
};

}  // namespace plexo::testing
