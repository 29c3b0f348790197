#include <array>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <thread>

#include "harness/base/text.h"
#include "harness/platform/environment.h"
#include "harness/runtime/failure.h"
#include "harness/runtime/test_table.h"
#include "process/file_io.h"
#include "process/text.h"
#include "race/cli_runner.h"
#include "race/hook_delay.h"
#include "race/locations.h"
#include "race/race_timing.h"
#include "race/sandbox_home.h"
#include "race/stream_watcher.h"

namespace {

namespace at = race::locations;
using namespace std::chrono_literals;

std::string read_session_id(const std::filesystem::path& info_path, race::StreamWatcher& watcher) {
  const auto give_up = std::chrono::steady_clock::now() + race::kInfoJsonPatience;
  harness::Result<std::string> text = process::read_utf8_file(info_path);
  bool listener_ended = false;
  while (!text && text.error() == std::errc::no_such_file_or_directory && !listener_ended &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(race::kInfoJsonRetryInterval);
    // Looked at before the file, so that a listener that published it and then ended still counts.
    listener_ended = race::stream_listener_ended(watcher);
    text = process::read_utf8_file(info_path);
  }
  if (!text) {
    if (listener_ended) {
      std::cerr << "note: " << race::stream_listener_end_note(watcher) << std::endl;
    }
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

// Waits until the listener's record holds at least `wanted` copies of the token besides the
// `elsewhere` ones, its recording has ended, or `deadline` has passed; whether it does. Wakes as
// each line is recorded.
bool wait_for_copies(const race::StreamWatcher& watcher, const std::string& token,
                     std::uint64_t elsewhere, std::uint64_t wanted,
                     std::chrono::steady_clock::time_point deadline) {
  // The first look takes what is there without waiting.
  auto until = std::chrono::steady_clock::now();
  std::size_t seen = 0;
  for (;;) {
    const race::StreamSnapshot record =
        harness::unwrap(race::wait_for_stream_output(watcher, seen, until), at::kWaitSnapshot);
    if (elsewhere + process::count_occurrences(record.text, token) >= wanted) {
      return true;
    }
    if (record.ended || std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    seen = record.text.size();
    until = deadline;
  }
}

// Either consumer showing the token ends the wait; not seeing it is judged by the count later.
// With a settle window, the listener then keeps running that much longer, so that a copy it
// delivers late is counted too; a second copy seen settles the verdict early.
void wait_for_sighting(const race::StreamWatcher& watcher, const std::string& token,
                       const std::string& hook_output, std::chrono::milliseconds settle) {
  using Clock = std::chrono::steady_clock;
  const std::uint64_t hook_count = process::count_occurrences(hook_output, token);
  if (wait_for_copies(watcher, token, hook_count, 1, Clock::now() + race::kSightingTimeout) &&
      settle.count() > 0) {
    (void)wait_for_copies(watcher, token, hook_count, 2, Clock::now() + settle);
  }
}

// The send, then the hook check after a pause; or, with an offset, both at once.
race::HookCheckOutcome send_then_hook_check(const std::filesystem::path& home,
                                            const std::string& listener_name,
                                            const std::string& race_token,
                                            const std::string& session_id,
                                            const race::HookStart& start,
                                            race::Leftovers& leftovers) {
  if (start.offset) {
    return race::run_send_and_hook_check(home, listener_name, race_token, session_id, *start.offset,
                                         race::kRunLimit, &leftovers);
  }
  race::run_send(home, listener_name, race_token, race::kRunLimit, &leftovers);
  std::this_thread::sleep_for(start.pause);
  return race::run_hook_check(home, session_id, race::kRunLimit, &leftovers);
}

void stream_and_hook_check_deliver_exactly_once() {
  // Read first: an invalid value ends the process, which must not leave a sandbox home behind.
  const harness::Environment environment = harness::process_environment();
  const race::HookStart hook_start =
      race::hook_start_from(environment("RACE_HOOK_DELAY_MS"), environment("RACE_HOOK_OFFSET_MS"));
  const auto settle = race::settle_window_from(environment("RACE_SETTLE_MS"));
  (void)race::cli_executable_from(environment(race::kCliVariable));
  const race::SandboxHome home = race::setup_sandbox_home();
  // Dropped before the home and after every run: what escaped the CLI's groups ends first.
  const race::EscapedProcessSweep sweep;
  const std::string listener_name = process::unique_name("stream_hook_race");
  race::StreamWatcher watcher = race::start_stream_watcher(home.path(), listener_name);

  std::this_thread::sleep_for(race::kListenerStartPause);
  const std::string session_id =
      read_session_id(home.path() / ".zeb" / "veskery" / listener_name / "info.json", watcher);

  const std::string race_token = "RACE_TOKEN_" + process::unique_name("body");
  race::Leftovers leftovers;
  const race::HookCheckOutcome hook = send_then_hook_check(home.path(), listener_name, race_token,
                                                           session_id, hook_start, leftovers);
  harness::check_eq_signed(hook.exit_code, 0, "hook-check must always exit 0",
                           at::kHookCheckExitCode);
  wait_for_sighting(watcher, race_token, hook.output, settle);

  const std::string stream_text =
      race::stop_stream_watcher(watcher, home.path(), listener_name, &leftovers);
  // What the hook check left behind printed on its output until then is the hook check's too.
  const std::string hook_output =
      leftovers.hook
          ? harness::decode_utf8_lossy(
                leftovers.hook->output(std::chrono::steady_clock::now() + race::kReaderJoinLimit)
                    .out)
          : hook.output;
  const std::uint64_t stream_count = process::count_occurrences(stream_text, race_token);
  const std::uint64_t hook_count = process::count_occurrences(hook_output, race_token);
  const std::uint64_t total = harness::checked_add(stream_count, hook_count, at::kTotalCount);
  harness::check_eq(total, 1,
                    "exactly-once invariant violated: stream_count=" +
                        std::to_string(stream_count) + " hook_count=" + std::to_string(hook_count) +
                        " (expected total=1)\nstream stdout: " + process::quote_text(stream_text) +
                        "\nhook stdout: " + process::quote_text(hook_output),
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
