/*
 * Checks chosen_cli_path against a table of choices, each paired with what it must give: a path,
 * an empty optional or an error message. The cases follow the order of precedence, from the
 * explicit option through the variable to the build's own CLI.
 */
#include "soak/commands/cli_choice.h"

#include <gtest/gtest.h>

#include "harness/testing/temp_dir.h"

namespace soak {
namespace {

namespace fs = std::filesystem;

TEST(ChosenCliPath, TakesTheOptionThenTheVariableThenTheBuildsOwn) {
  // Only this directory gets a file of the reference name; `elsewhere` stays empty, which is what
  // makes the same build path win there and lose here.
  const harness::fixture::TempDir installed;
  (void)installed.write(kReferenceCliFileName, "");
  const harness::fixture::TempDir elsewhere;
  // fs::absolute works from the current directory without needing the file to exist.
  const fs::path build = fs::absolute("build/reference_cli/vesk");
  const fs::path given = fs::absolute("given/vesk");
  struct Case {
    const char* name;
    CliChoice choice;
    // One comparison covers all three outcomes, since a path and "none" share the first
    // alternative.
    std::variant<std::optional<fs::path>, std::string> chosen;
  };
  const Case cases[] = {
      {"the option, made absolute",
       {"given/vesk", given.string(), false, installed.path(), {build, true}},
       std::optional(given)},
      {"the variable",
       {std::nullopt, given.string(), false, std::nullopt, {build, true}},
       std::optional(given)},
      {"a variable that is not absolute",
       {std::nullopt, "vesk", true, std::nullopt, {build, true}},
       std::string("RACE_VESK_CLI must be an absolute path, got 'vesk'")},
      {"an --exe of its own",
       {std::nullopt, std::nullopt, false, installed.path(), {build, true}},
       std::optional<fs::path>()},
      {"installed beside race_soak",
       {std::nullopt, std::nullopt, true, installed.path(), {build, true}},
       std::optional(installed.path() / kReferenceCliFileName)},
      {"in the build tree",
       {std::nullopt, std::nullopt, true, elsewhere.path(), {build, true}},
       std::optional(build)},
      // A build for another CLI never swaps it for a reference vesk that happens to be there.
      {"a build for another CLI",
       {std::nullopt, std::nullopt, true, installed.path(), {given, false}},
       std::optional(given)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chosen_cli_path(c.choice), c.chosen);
  }
}

}  // namespace
}  // namespace soak
