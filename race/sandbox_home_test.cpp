#include "race/sandbox_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "harness/testing/read_file.h"
#include "race/cli_runner.h"

namespace race {
namespace {

namespace fs = std::filesystem;

using harness::fixture::read_file;

TEST(AgentHostSettingsText, WritesThePathIntoBothPlaces) {
  struct Case {
    const char* name;
    std::string path;
    std::string text;
  };
  const Case cases[] = {
      {"plain", "/opt/vesk/bin/vesk",
       R"({"env":{"VESK":"/opt/vesk/bin/vesk","LIVE":"/opt/vesk/bin/vesk live"},"hooks":{}})"},
      {"backslashes become slashes", R"(C:\tools\vesk.exe)",
       R"({"env":{"VESK":"C:/tools/vesk.exe","LIVE":"C:/tools/vesk.exe live"},"hooks":{}})"},
      {"quote and control escaped", "/a\"b\n/vesk",
       R"({"env":{"VESK":"/a\"b\n/vesk","LIVE":"/a\"b\n/vesk live"},"hooks":{}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = agent_host_settings_text(c.path);
    EXPECT_EQ(text, c.text);
    const nlohmann::json parsed = nlohmann::json::parse(text);
    // Only backslashes differ between input and parsed value: the quote and the line feed of the
    // third case are escaped in the text and come back unchanged from the parser.
    std::string slashed = c.path;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    EXPECT_EQ(parsed["env"]["VESK"], slashed);
    EXPECT_EQ(parsed["env"]["LIVE"], slashed + " live");
  }
}

TEST(SetupSandboxHome, WritesExactlyTheTwoFilesAndRemovesEverythingWhenDropped) {
  replace_cli_executable_for_testing(fs::path(R"(/opt/vesk\bin/vesk)"));
  fs::path path;
  {
    const SandboxHome home = setup_sandbox_home();
    const SandboxHome other = setup_sandbox_home();
    replace_cli_executable_for_testing(std::nullopt);
    path = home.path();
    EXPECT_TRUE(path.is_absolute());
    EXPECT_NE(path, other.path());
#ifndef _WIN32  // Windows keeps the folder private through the access list of the user's temp.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);
#endif

    std::set<fs::path> entries;
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
      entries.insert(fs::relative(entry.path(), path));
    }
    EXPECT_EQ(entries, (std::set<fs::path>{".claude", ".claude/settings.json",
                                           ".claude/LIVE_AGENT_IDS.json"}));
    EXPECT_EQ(
        read_file(path / ".claude/settings.json"),
        R"({"env":{"VESK":"/opt/vesk/bin/vesk","LIVE":"/opt/vesk/bin/vesk live"},"hooks":{}})");
    EXPECT_EQ(read_file(path / ".claude/LIVE_AGENT_IDS.json"), R"({"ids":[],"last_used":""})");

    // What the children write is removed too.
    fs::create_directories(path / ".zeb/veskery/x");
    std::ofstream(path / ".zeb/veskery/x/info.json") << "{}";
  }
  EXPECT_FALSE(fs::exists(path));
}

#ifndef _WIN32  // Folder permissions that keep their owner out are a POSIX matter.
TEST(SetupSandboxHome, RemovesFoldersWhosePermissionsAChildRemoved) {
  fs::path path;
  {
    const SandboxHome home = setup_sandbox_home();
    path = home.path();
    fs::create_directories(path / "locked/inner");
    std::ofstream(path / "locked/inner/file") << "x";
    fs::permissions(path / "locked/inner", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(path / "locked", fs::perms::none);
  }
  // Run as root, nothing keeps the owner out and the removal succeeds either way.
  EXPECT_FALSE(fs::exists(path)) << "the sandbox home outlived its handle";
}
#endif

}  // namespace
}  // namespace race
