#include "platform/system/process_list.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// The process ended (or belongs to someone else) while it was being read.
struct Gone {};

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

std::optional<std::string> ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (errno == ENOENT || errno == ESRCH) throw Gone{};
    return std::nullopt;
  }
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    if (errno == ESRCH) throw Gone{};
    return std::nullopt;
  }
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

// Cut at 15 characters by the kernel: the last resort.
std::string CommName(const fs::path& dir) {
  std::string comm = ReadFile(dir / "comm").value_or(std::string());
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

std::string ExecutableName(const fs::path& dir) {
  if (std::optional<std::string> name = ExeName(dir)) return *name;
  if (std::optional<std::string> name = Argv0Name(dir)) return *name;
  return CommName(dir);
}

}  // namespace

std::vector<std::string> ProcProcessList::ExecutableNames() const {
  std::vector<std::string> names;
  // Throws when /proc itself can't be read: then nothing can be said about other copies.
  fs::directory_iterator it("/proc");
  for (const fs::directory_entry& entry : it) {
    if (!IsProcessDirectory(entry)) continue;
    try {
      names.push_back(ExecutableName(entry.path()));
    } catch (const Gone&) {
      // Ended between the listing and the reading: no longer running.
    }
  }
  return names;
}

}  // namespace plexo::platform
