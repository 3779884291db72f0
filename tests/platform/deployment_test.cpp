#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/deployment.h"

namespace plexo::host {
namespace {

namespace fs = std::filesystem;

// Sets or clears environment variables for one test and puts them back after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class SettingsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("plexo-settings-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "config/plexoradian");
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void Write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }
  [[nodiscard]] fs::path SystemFile() const { return dir_ / "system.conf"; }
  [[nodiscard]] fs::path UserFile() const { return dir_ / "config/plexoradian/plexoradian.conf"; }
  [[nodiscard]] std::string ConfigHome() const { return (dir_ / "config").string(); }

  fs::path dir_;
};

// Which source a value comes from, for each combination of sources that set it.
TEST_F(SettingsFiles, EnvironmentWinsThenUserFileThenSystemFileThenBuildDefault) {
  struct Case {
    bool system, user, env;
    std::string expected;
  };
  const Case cases[] = {
      {false, false, false, Deployment::BuildDefaults().serverHost},
      {true, false, false, "system.example"},
      {true, true, false, "user.example"},
      {false, true, false, "user.example"},
      {true, true, true, "env.example"},
      {true, false, true, "env.example"},
  };
  ScopedEnv configHome("XDG_CONFIG_HOME", ConfigHome());
  for (const Case& c : cases) {
    fs::remove(SystemFile());
    fs::remove(UserFile());
    if (c.system) Write(SystemFile(), "PLEXORADIAN_SERVER_HOST=system.example\n");
    if (c.user) Write(UserFile(), "PLEXORADIAN_SERVER_HOST=user.example\n");
    ScopedEnv env("PLEXORADIAN_SERVER_HOST",
                  c.env ? std::optional<std::string>("env.example") : std::nullopt);
    EXPECT_EQ(Deployment::Load(SystemFile().string()).serverHost, c.expected)
        << "system " << c.system << " user " << c.user << " env " << c.env;
  }
}

TEST_F(SettingsFiles, EachSettingIsReadAndOnlyTheNamedOnesChange) {
  ScopedEnv configHome("XDG_CONFIG_HOME", ConfigHome());
  ScopedEnv proxy("PLEXORADIAN_USE_SYSTEM_PROXY", std::nullopt);
  ScopedEnv marker("PLEXORADIAN_MARKER_HEADER_VALUE", "from-env");
  Write(SystemFile(),
        "\xEF\xBB\xBF# deployment of the plant, saved with a byte order mark\n"
        "\n"
        "  PLEXORADIAN_SERVER_HOST = plant.example  \n"
        "PLEXORADIAN_IGNORE_CERT_ERRORS=1\r\n"
        "PLEXORADIAN_CA_FILE=/etc/ssl/plant=ca.pem\n"
        "PLEXORADIAN_USE_SYSTEM_PROXY=0\n");
  // An empty value is a value: the user's file clears the system's CA file.
  Write(UserFile(), "PLEXORADIAN_CA_FILE=\nPLEXORADIAN_IGNORE_CERT_ERRORS=0\n");
  const Deployment loaded = Deployment::Load(SystemFile().string());
  const Deployment defaults = Deployment::BuildDefaults();
  EXPECT_EQ(loaded.serverHost, "plant.example");
  EXPECT_FALSE(loaded.ignoreCertErrors);
  EXPECT_EQ(loaded.caFile, "");
  EXPECT_FALSE(loaded.useSystemProxy);
  EXPECT_EQ(loaded.markerHeaderName, defaults.markerHeaderName);
  EXPECT_EQ(loaded.markerHeaderValue, "from-env");

  Write(UserFile(), "");
  EXPECT_EQ(Deployment::Load(SystemFile().string()).caFile, "/etc/ssl/plant=ca.pem");
}

TEST_F(SettingsFiles, MissingFilesAreNoSettingsButBadOnesStopTheStart) {
  ScopedEnv configHome("XDG_CONFIG_HOME", ConfigHome());
  EXPECT_EQ(Deployment::Load((dir_ / "absent.conf").string()).serverHost,
            Deployment::BuildDefaults().serverHost);

  struct Case {
    std::string text;
    std::string message;  // what the error must say, after "<file>:<line>: "
  };
  const Case cases[] = {
      {"PLEXORADIAN_SERVER_HOST\n", ":1: not a NAME=value line: PLEXORADIAN_SERVER_HOST"},
      {"\n# fine\nPLEXORADIAN_SERVR_HOST=x\n", ":3: unknown setting \"PLEXORADIAN_SERVR_HOST\""},
      {"=x\n", ":1: unknown setting \"\""},
      {"# c\nPLEXORADIAN_IGNORE_CERT_ERRORS=yes\n",
       ":2: PLEXORADIAN_IGNORE_CERT_ERRORS must be 0 or 1, not \"yes\""},
      {"PLEXORADIAN_USE_SYSTEM_PROXY=\n", ":1: PLEXORADIAN_USE_SYSTEM_PROXY must be 0 or 1, not \"\""},
      // Quoted text is cut, and what a terminal would act on is escaped.
      {"x\x1b]0;title\x07" + std::string(100, 'y') + "\n",
       ":1: not a NAME=value line: x\\x1B]0;title\\x07" + std::string(49, 'y') + "..."},
  };
  for (const Case& c : cases) {
    Write(UserFile(), c.text);
    try {
      (void)Deployment::Load(SystemFile().string());
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const SettingsError& e) {
      EXPECT_EQ(std::string(e.what()), UserFile().string() + c.message);
    }
  }
}

// Only a regular file of at most 1 MiB is read, and nothing else blocks or
// reads without end; each refusal names the file.
TEST_F(SettingsFiles, OnlyRegularFilesUpToTheLimitAreRead) {
  const fs::path file = dir_ / "plexoradian.conf";
  const auto refusal = [&file]() -> std::string {
    try {
      (void)ReadSettingsFile(file.string());
    } catch (const SettingsError& e) {
      return e.what();
    }
    return "accepted";
  };
  // Right at the limit: still a settings file.
  std::string atLimit = "PLEXORADIAN_SERVER_HOST=limit.example\n";
  atLimit += std::string(kMaxSettingsFileBytes - atLimit.size(), '#');
  Write(file, atLimit);
  EXPECT_EQ(ReadSettingsFile(file.string()).at("PLEXORADIAN_SERVER_HOST"), "limit.example");
  Write(file, atLimit + "#");
  EXPECT_EQ(refusal(), file.string() + ": larger than 1 MiB, not a settings file");

  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(refusal(), file.string() + ": not a regular file but a FIFO");
  fs::remove(file);
  fs::create_symlink("/dev/zero", file);
  EXPECT_EQ(refusal(), file.string() + ": not a regular file but a character device");
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_EQ(refusal(), file.string() + ": not a regular file but a directory");
  fs::remove(file);
  fs::create_symlink(dir_ / "nowhere", file);  // a dangling link is no file
  EXPECT_TRUE(ReadSettingsFile(file.string()).empty());
}

TEST(DeploymentSwitches, EnvironmentSwitchesAreCheckedToo) {
  ScopedEnv proxy("PLEXORADIAN_USE_SYSTEM_PROXY", "off");
  try {
    (void)Deployment::Resolve({{"environment", EnvironmentSettings()}});
    ADD_FAILURE() << "accepted";
  } catch (const SettingsError& e) {
    EXPECT_STREQ(e.what(), "environment: PLEXORADIAN_USE_SYSTEM_PROXY must be 0 or 1, not \"off\"");
  }
  ScopedEnv on("PLEXORADIAN_USE_SYSTEM_PROXY", "1");
  EXPECT_TRUE(Deployment::Resolve({{"environment", EnvironmentSettings()}}).useSystemProxy);
}

// The body limit, in whole MiB within what Chromium is known to take.
TEST(DeploymentBodyLimit, WholeMebibytesInRangeOnly) {
  EXPECT_EQ(Deployment::BuildDefaults().maxBodyBytes, std::uint64_t{1024} << 20);
  const struct {
    const char* value;
    std::uint64_t bytes;  // 0: refused
  } cases[] = {
      {"32", std::uint64_t{32} << 20},
      {"1", std::uint64_t{1} << 20},
      {"2000", std::uint64_t{2000} << 20},
      {"2001", 0},
      {"0", 0},
      {"", 0},
      {"-1", 0},
      {"+5", 0},
      {"64M", 0},
      {"1e3", 0},
      {" 8", 0},
      {"99999999999999999999999", 0},
  };
  for (const auto& c : cases) {
    const std::vector<SettingSource> sources = {
        {"plexoradian.conf", {{"PLEXORADIAN_MAX_BODY_MIB", c.value}}}};
    if (c.bytes == 0) {
      try {
        (void)Deployment::Resolve(sources);
        ADD_FAILURE() << "accepted \"" << c.value << "\"";
      } catch (const std::runtime_error& e) {
        EXPECT_NE(
            std::string(e.what()).find("plexoradian.conf: PLEXORADIAN_MAX_BODY_MIB must be a whole number "
                                       "of MiB from 1 to 2000"),
            std::string::npos)
            << e.what();
      }
    } else {
      EXPECT_EQ(Deployment::Resolve(sources).maxBodyBytes, c.bytes) << c.value;
    }
  }
}

TEST(UserSettingsFile, XdgConfigHomeOrHomeConfig) {
  struct Case {
    std::optional<std::string> configHome, home;
    std::string expected;
  };
  const Case cases[] = {
      {"/srv/cfg", "/home/ann", "/srv/cfg/plexoradian/plexoradian.conf"},
      {std::nullopt, "/home/ann", "/home/ann/.config/plexoradian/plexoradian.conf"},
      {"", "/home/ann", "/home/ann/.config/plexoradian/plexoradian.conf"},
      {"relative/cfg", "/home/ann", "/home/ann/.config/plexoradian/plexoradian.conf"},
      {std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    ScopedEnv configHome("XDG_CONFIG_HOME", c.configHome);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(UserSettingsFile(), c.expected) << c.configHome.value_or("(unset)");
  }
}

}  // namespace
}  // namespace plexo::host
