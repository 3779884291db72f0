#include "platform/system/process_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace plexo::platform {
namespace {

namespace fs = std::filesystem;

bool IsProcessDirectory(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

std::string Basename(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Readable for one's own processes only (unless root).
std::optional<std::string> ExeName(const fs::path& dir) {
  std::error_code error;
  std::string target = fs::read_symlink(dir / "exe", error).string();
  if (error) return std::nullopt;
  // A running program whose file was replaced (an update) is still that program.
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  std::string name = Basename(target);
  if (name.empty()) return std::nullopt;
  return name;
}

// Plain system calls rather than a stream: a file of a process that has just
// ended fails in read() (ESRCH, or anything else the kernel picks), and that
// must come back here as "unreadable", never as an exception.
std::optional<std::string> ReadFile(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  std::array<char, 4096> buffer{};
  bool failed = false;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      failed = got < 0;
      break;
    }
    content.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (failed) return std::nullopt;
  return content;
}

// argv[0] ends at the first NUL; kernel threads have an empty command line.
std::optional<std::string> Argv0Name(const fs::path& dir) {
  const std::optional<std::string> cmdline = ReadFile(dir / "cmdline");
  if (!cmdline) return std::nullopt;
  std::string name = Basename(std::string_view(cmdline->c_str()));
  if (name.empty()) return std::nullopt;
  return name;
}

// Cut at 15 characters by the kernel: the last resort, readable for every
// process that still exists.
std::optional<std::string> CommName(const fs::path& dir) {
  std::optional<std::string> comm = ReadFile(dir / "comm");
  if (!comm) return std::nullopt;
  if (!comm->empty() && comm->back() == '\n') comm->pop_back();
  if (comm->empty()) return std::nullopt;
  return comm;
}

// The first of the "Uid:" line's four ids (real, effective, saved, file
// system): the user who started the process, which a set-user-id program
// doesn't change. None when the status can't be read (the process ended).
std::optional<uid_t> RealUid(const fs::path& dir) {
  const std::optional<std::string> status = ReadFile(dir / "status");
  if (!status) return std::nullopt;
  constexpr std::string_view kUid = "\nUid:";
  const std::size_t at = status->find(kUid);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t digits = status->find_first_not_of(" \t", at + kUid.size());
  if (digits == std::string::npos) return std::nullopt;
  uid_t uid = 0;
  const char* first = status->data() + digits;
  const char* last = status->data() + status->size();
  const auto [end, error] = std::from_chars(first, last, uid);
  if (error != std::errc() || end == first) return std::nullopt;
  return uid;
}

// None when no source gave a name: the process ended on the way.
std::optional<std::string> ExecutableName(const fs::path& dir) {
  if (std::optional<std::string> name = ExeName(dir)) return name;
  if (std::optional<std::string> name = Argv0Name(dir)) return name;
  return CommName(dir);
}

}  // namespace

std::vector<std::string> ProcProcessList::ExecutableNames() const {
  std::vector<std::string> names;
  // Throws when the list itself can't be read: then nothing can be said about other copies.
  fs::directory_iterator it(root_);
  for (const fs::directory_entry& entry : it) {
    if (!IsProcessDirectory(entry)) continue;
    if (RealUid(entry.path()) != owner_) continue;
    if (std::optional<std::string> name = ExecutableName(entry.path())) names.push_back(std::move(*name));
  }
  return names;
}

}  // namespace plexo::platform
