#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake/fake_engine.h"
#include "fake/fake_host.h"
#include "platform/host/error_hook.h"
#include "startup/except_hook.h"

namespace plexo::startup {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes exactly as written, which the encoding cases rely on. A file that
// can't be opened reads as empty.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ExceptHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A parameterised test's name holds "/": one directory, not a nested one
    // whose parent would be left behind.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    bundle = fs::temp_directory_path() / ("plexo-hook-" + std::to_string(::getpid()) + "-" + name);
    // Records are appended, so a directory left over from an interrupted run would spoil the
    // comparisons.
    fs::remove_all(bundle);
    fs::create_directories(bundle);
    module.MEIPASS = bundle.string();
  }
  void TearDown() override {
    host::InstallErrorHook(nullptr);
    fs::remove_all(bundle);
  }

  // The hook's exit status; the fake runtime turns the exit into a throw.
  int Run(const host::UncaughtError& error) {
    try {
      ExceptHook(error, module);
    } catch (const testing::FakeRuntime::ImmediateExit& exit) {
      return exit.status;
    }
    // A hook that returns breaks its contract. The -1 matches no expected status, so the caller's
    // check fails as well.
    ADD_FAILURE() << "the hook returned";
    return -1;
  }

  void UseEncodingSetting(std::optional<engine::SettingValue> value) {
    if (!value) return;  // engine not initialised: its settings throw
    engine.Initialize({{"string_encoding", *value}}, {});
  }

  [[nodiscard]] std::string Log() const { return ReadAll(bundle / "error.log"); }

  fs::path bundle;
  testing::FakeConsole console;
  testing::FakeRuntime runtime;
  host::SystemClock clock;
  testing::FakeRandom random;
  testing::FakeProcessList processes;
  testing::FakeScreen screen;
  testing::FakeEngine engine;
  Module module{console, runtime, clock, random, processes, screen, engine, host::Deployment::BuildDefaults(),
                false,   "",      ""};
};

// "\n[YYYY-MM-DD HH:MM:SS] <message>\n"
void ExpectRecord(const std::string& record, const std::string& message) {
  // The fixed parts are "\n[" with 2 characters, the timestamp with 19 and "] " with 2, together
  // 23. The timestamp therefore starts at 2 and the rest at 2 + 19 = 21. A shorter record would
  // make the later substr calls throw.
  ASSERT_GE(record.size(), 23U) << record;
  EXPECT_EQ(record.substr(0, 2), "\n[");
  EXPECT_TRUE(std::regex_match(record.substr(2, 19),
                               std::regex("[0-9]{4}-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9]")))
      << record.substr(2, 19);
  EXPECT_EQ(record.substr(21), "] " + message + "\n");
}

TEST_F(ExceptHookTest, LogsTheFormattedErrorPrintsItAndEndsWithOne) {
  const host::UncaughtError error{"std::runtime_error", "boom", {"Thrower() at a.cpp:3"}};
  // Entries joined with "\n": an empty line between consecutive entries.
  const std::string message =
      "Traceback (most recent call first):\n\n  Thrower() at a.cpp:3\n\nstd::runtime_error: boom\n";
  EXPECT_EQ(Run(error), 1);
  ExpectRecord(Log(), message);
  // The console gets the message with one more newline on either side and without the timestamp.
  EXPECT_EQ(console.lines, std::vector<std::string>{"\n" + message + "\n"});
  EXPECT_EQ(*engine.log, (testing::CallLog{"QuitMessageLoop", "Shutdown"}));
}

TEST_F(ExceptHookTest, EachRunAppendsOneRecord) {
  fs::path log = bundle / "error.log";
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the hook appends to it.
  std::ofstream(log, std::ios::binary) << "older content";
  // Without stack entries the message has no traceback heading, only the line with type and text.
  EXPECT_EQ(Run({"E", "first", {}}), 1);
  EXPECT_EQ(Run({"E", "second", {}}), 1);
  const std::string content = Log();
  const std::string older = "older content";
  ASSERT_EQ(content.substr(0, older.size()), older);
  const std::string records = content.substr(older.size());
  // The search starts at 1 because the first record's own "\n[" is at 0.
  const std::size_t second = records.find("\n[", 1);
  ASSERT_NE(second, std::string::npos);
  ExpectRecord(records.substr(0, second), "E: first\n");
  ExpectRecord(records.substr(second), "E: second\n");
}

struct EncodingCase {
  const char* what;
  std::optional<engine::SettingValue> setting;  // none: the engine's settings can't be read
  std::string message;                          // bytes, as the error carries them
  std::optional<std::string> logged;            // bytes in the log; none: the write fails
  std::string printed;
};

// GoogleTest finds this function through the parameter's namespace and uses it to show a case by
// its name instead of its raw bytes.
void PrintTo(const EncodingCase& c, std::ostream* out) { *out << c.what; }

class ExceptHookEncoding : public ExceptHookTest, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(ExceptHookEncoding, LogsInTheAppEncodingAndPrintsAscii) {
  const EncodingCase& c = GetParam();
  UseEncodingSetting(c.setting);
  EXPECT_EQ(Run({"E", c.message, {}}), 1);
  if (c.logged) {
    ExpectRecord(Log(), "E: " + *c.logged + "\n");
    EXPECT_EQ(console.lines, std::vector<std::string>{"\nE: " + c.printed + "\n\n"});
  } else {
    // The record fails as a whole when a character can't be encoded; the warning comes first and
    // the message is still printed.
    EXPECT_EQ(console.lines, (std::vector<std::string>{"cefpython: WARNING: failed writing to error file: " +
                                                           (bundle / "error.log").string(),
                                                       "\nE: " + c.printed + "\n\n"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExceptHookEncoding,
    ::testing::Values(
        EncodingCase{"utf8_non_ascii", std::string("utf-8"),
                     "Gr\xc3\xbc\xc3\x9f"
                     "e \xe2\x82\xac \xf0\x9f\x98\x80",
                     "Gr\xc3\xbc\xc3\x9f"
                     "e \xe2\x82\xac \xf0\x9f\x98\x80",
                     "Gr??e ? ?"},
        EncodingCase{"settings_unreadable", std::nullopt, "\xc3\xa9", "\xc3\xa9", "?"},
        EncodingCase{"undecodable_bytes", std::string("utf-8"), "bad \xff byte", "bad \xef\xbf\xbd byte",
                     "bad ? byte"},
        EncodingCase{"latin1", std::string("latin1"), "caf\xe9", "caf\xe9", "caf?"},
        EncodingCase{"unknown_encoding_name", std::string("no-such-encoding"), "\xc3\xa9", "\xc3\xa9", "?"},
        EncodingCase{"encoding_not_text", engine::SettingValue(true), "\xc3\xa9", "\xc3\xa9", "?"},
        EncodingCase{"not_representable", std::string("ascii"), "caf\xc3\xa9", std::nullopt, "caf??"}),
    [](const ::testing::TestParamInfo<EncodingCase>& info) { return std::string(info.param.what); });

TEST_F(ExceptHookTest, MissingBundleDirectoryWarnsAndStillEnds) {
  // The hook doesn't create a missing bundle directory, so the write fails and only the console
  // carries the message.
  module.MEIPASS = (bundle / "missing").string();
  EXPECT_EQ(Run({"E", "boom", {}}), 1);
  EXPECT_EQ(console.lines, (std::vector<std::string>{"cefpython: WARNING: failed writing to error file: " +
                                                         (bundle / "missing/error.log").string(),
                                                     "\nE: boom\n\n"}));
  EXPECT_EQ(*engine.log, (testing::CallLog{"QuitMessageLoop", "Shutdown"}));
}

// An installed shell's bundle directory is not the user's to write: the
// record must still be kept, and the console must say where.
TEST_F(ExceptHookTest, RecordGoesToTheStateDirectoryWhenTheBundleRefusesIt) {
  const std::string warning = "cefpython: WARNING: failed writing to error file: ";
  // Lies inside the test's own directory, so TearDown removes it too. None of its parents exist at
  // first, so the hook has to create the whole chain.
  const fs::path state = bundle / "home/.local/state/plexoradian";
  const fs::path stateLog = state / "error.log";
  struct Case {
    const char* what;
    bool bundleWritable;
    bool stateBlocked;  // a file stands where the state directory would be made
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"bundle writable: the state directory stays untouched", true, false, {"\nE: boom\n\n"}},
      {"bundle refuses: the state directory is made and takes the record",
       false,
       false,
       {warning + (bundle / "ro/error.log").string(),
        "cefpython: error written to " + stateLog.string() + " instead", "\nE: boom\n\n"}},
      {"both refuse: a warning for each",
       false,
       true,
       {warning + (bundle / "ro/error.log").string(), warning + stateLog.string(), "\nE: boom\n\n"}},
  };
  runtime.stateDirectory = state.string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(bundle / "home");
    if (c.stateBlocked) {
      fs::create_directories(state.parent_path());
      // A plain file in this place makes creating the directory fail whatever rights the test runs
      // with.
      std::ofstream(state) << "not a directory";
    }
    // "ro" is never created, so opening a log in it fails even for a user whom permissions
    // wouldn't stop.
    module.MEIPASS = (bundle / (c.bundleWritable ? "" : "ro")).string();
    console.lines.clear();
    EXPECT_EQ(Run({"E", "boom", {}}), 1);
    EXPECT_EQ(console.lines, c.lines);
    if (c.bundleWritable || c.stateBlocked) {
      EXPECT_FALSE(fs::is_regular_file(stateLog));
      continue;
    }
    ExpectRecord(ReadAll(stateLog), "E: boom\n");
    // Read, write and search for the owner and nothing for anyone else, since error records may
    // hold private details. The mask leaves out special bits such as set-group-id.
    EXPECT_EQ(fs::status(state).permissions() & fs::perms::all, fs::perms::owner_all);
    // Later records are appended, as in the bundle directory.
    EXPECT_EQ(Run({"E", "again", {}}), 1);
    EXPECT_NE(ReadAll(stateLog).find("] E: again\n"), std::string::npos);
  }
  // The log isn't cleared between cases: three cases plus the second run in the middle one make
  // four pairs.
  EXPECT_EQ(*engine.log, (testing::CallLog{"QuitMessageLoop", "Shutdown", "QuitMessageLoop", "Shutdown",
                                           "QuitMessageLoop", "Shutdown", "QuitMessageLoop", "Shutdown"}));
}

TEST_F(ExceptHookTest, BundleDirectoryIsUsedAsGiven) {
  // The joined path then holds a double separator, which the file system treats as a single one.
  module.MEIPASS = bundle.string() + "/";
  EXPECT_EQ(Run({"E", "boom", {}}), 1);
  ExpectRecord(ReadAll(bundle / "error.log"), "E: boom\n");
  EXPECT_TRUE(console.lines.size() == 1) << "no warning for a doubled separator";
}

// Reporting a failure of the shutdown as a success (or not ending at all)
// would be worse than a rough end: the status stays 1.
TEST_F(ExceptHookTest, FailuresAfterTheLogStillEndWithOne) {
  engine.failShutdownWith = "engine already gone";
  EXPECT_EQ(Run({"E", "boom", {}}), 1);

  console.failWrites = true;
  // With the shutdown working again, the console is the only thing that fails in the second run.
  // Clearing the call log below leaves just that run's calls to compare.
  engine.failShutdownWith.clear();
  engine.log->clear();
  EXPECT_EQ(Run({"E", "boom", {}}), 1);
  EXPECT_EQ(*engine.log, (testing::CallLog{"QuitMessageLoop", "Shutdown"}));
}

TEST_F(ExceptHookTest, InstalledHookReceivesUncaughtErrors) {
  InstallExceptHook(module);
  try {
    throw std::runtime_error("escaped");
  } catch (...) {
    try {
      // Goes through the installed hook and not through Run, so it also covers turning a live
      // exception into its type name and text.
      host::ReportUncaught(std::current_exception());
      ADD_FAILURE() << "the hook returned";
    } catch (const testing::FakeRuntime::ImmediateExit& exit) {
      EXPECT_EQ(exit.status, 1);
    }
  }
  // Searched for and not compared whole, because stack entries may come before this line.
  EXPECT_NE(Log().find("std::runtime_error: escaped\n"), std::string::npos) << Log();
}

}  // namespace
}  // namespace plexo::startup
