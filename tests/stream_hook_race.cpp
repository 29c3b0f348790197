#include <array>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <thread>

#include "harness/platform/environment.h"
#include "harness/runtime/failure.h"
#include "harness/runtime/test_table.h"
#include "race/cli_runner.h"
#include "race/file_io.h"
#include "race/hook_delay.h"
#include "race/locations.h"
#include "race/sandbox_home.h"
#include "race/stream_watcher.h"
#include "race/text.h"

namespace {

namespace at = race::locations;
using namespace std::chrono_literals;

// The listener gets this long to publish info.json; there is no readiness signal to wait for.
constexpr auto kListenerStartPause = 500ms;
// A listener slowed down by a loaded machine gets this much longer, looked at this often.
constexpr auto kInfoJsonPatience = 10s;
constexpr auto kInfoJsonRetryInterval = 50ms;
constexpr auto kSightingTimeout = 2s;
constexpr auto kSightingPollInterval = 100ms;

std::string read_session_id(const std::filesystem::path& info_path) {
  const auto give_up = std::chrono::steady_clock::now() + kInfoJsonPatience;
  harness::Result<std::string> text = race::read_utf8_file(info_path);
  while (!text && text.error() == std::errc::no_such_file_or_directory &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(kInfoJsonRetryInterval);
    text = race::read_utf8_file(info_path);
  }
  if (!text) {
    harness::fail_with_error("info.json missing", text.error(), at::kReadInfoJson);
  }
  nlohmann::json info;
  try {
    info = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::parse_error& error) {
    // Drop the library's "[json.exception.parse_error.101] " tag; the rest describes the error.
    std::string_view description = error.what();
    if (const std::size_t tag_end = description.find("] "); tag_end != std::string_view::npos) {
      description.remove_prefix(tag_end + 2);
    }
    harness::raise_failure("info.json parse: " + std::string(description), at::kParseInfoJson);
  }
  const auto member = info.is_object() ? info.find("session_id") : info.end();
  if (member == info.end() || !member->is_string()) {
    harness::fail_missing("session_id field missing", at::kSessionIdField);
  }
  return member->get<std::string>();
}

void stream_and_hook_check_deliver_exactly_once() {
  // Read first: an invalid value ends the process, which must not leave a sandbox home behind.
  const auto send_to_hook_pause =
      race::hook_delay_from(harness::process_environment()("RACE_HOOK_DELAY_MS"));
  const race::SandboxHome home = race::setup_sandbox_home();
  const std::string listener_name = race::unique_name("stream_hook_race");
  race::StreamWatcher watcher = race::start_stream_watcher(home.path(), listener_name);

  std::this_thread::sleep_for(kListenerStartPause);
  const std::string session_id =
      read_session_id(home.path() / ".zeb" / "veskery" / listener_name / "info.json");

  const std::string race_token = "RACE_TOKEN_" + race::unique_name("body");
  race::run_send(home.path(), listener_name, race_token);
  std::this_thread::sleep_for(send_to_hook_pause);
  const race::HookCheckOutcome hook = race::run_hook_check(home.path(), session_id);
  harness::check_eq_signed(hook.exit_code, 0, "hook-check must always exit 0",
                           at::kHookCheckExitCode);

  // Either consumer showing the token ends the wait; not seeing it is judged by the count below.
  const auto deadline = std::chrono::steady_clock::now() + kSightingTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string seen =
        harness::unwrap(race::snapshot_stream_output(watcher), at::kWaitSnapshot);
    if (seen.find(race_token) != std::string::npos ||
        hook.output.find(race_token) != std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(kSightingPollInterval);
  }

  const std::string stream_text = race::stop_stream_watcher(watcher, home.path(), listener_name);
  const std::uint64_t stream_count = race::count_occurrences(stream_text, race_token);
  const std::uint64_t hook_count = race::count_occurrences(hook.output, race_token);
  const std::uint64_t total = harness::checked_add(stream_count, hook_count, at::kTotalCount);
  harness::check_eq(total, 1,
                    "exactly-once invariant violated: stream_count=" +
                        std::to_string(stream_count) + " hook_count=" + std::to_string(hook_count) +
                        " (expected total=1)\nstream stdout: " + race::quote_text(stream_text) +
                        "\nhook stdout: " + race::quote_text(hook.output),
                    at::kExactlyOnce);
}

constexpr std::array kTable{
    harness::test("stream_and_hook_check_deliver_exactly_once",
                  &stream_and_hook_check_deliver_exactly_once)
        .kind(harness::TestKind::Integration)
        .source("tests\\stream_hook_race.cpp", 117, 4, 117, 46),
};

}  // namespace

harness::TestTable harness::product_test_table() {
  return kTable;
}
