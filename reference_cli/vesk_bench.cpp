// Measures the reference CLI by hand: delivery latency from a finished `send` to the line on the
// listener's standard output, the duration of a `stop` run and of a `hook-check` run.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "harness/testing/read_file.h"
#include "process/testing/test_child.h"
#include "reference_cli/testing/vesk_home.h"

namespace reference_cli {
namespace {

namespace fs = std::filesystem;
using process::testing::Clock;
using Child = process::testing::TestChild;
using Finished = process::testing::ChildRun;
using Millis = std::chrono::duration<double, std::milli>;
using harness::fixture::read_file;
using testing::VeskHome;

// One bound serves both uses here: it is passed as the limit of a child run, and it is added to
// the current time to get the deadline of a poll, a read or a finish.
constexpr std::chrono::seconds kWait{10};

// Holds a reference to the home and copies nothing, so the `VeskHome` must outlive it; `main`
// declares the home first for that reason.
class Bench {
 public:
  explicit Bench(const VeskHome& home) : home_(home) {}

  Finished vesk(const std::vector<std::string>& args,
                const std::optional<std::string>& input = std::nullopt) const {
    return process::testing::run_child({VESK_EXECUTABLE, args, env(), process::StdinMode::Empty},
                                       input, kWait);
  }

  // Returns as soon as the child is created. The listener counts as up only once
  // `wait_for_session` has seen its id, so callers pair the two.
  std::unique_ptr<Child> start_listener(const std::string& name) const {
    return std::make_unique<Child>(
        process::ChildCommand{VESK_EXECUTABLE,
                              {"poll", name, "listen", "--setup", "--pulse-interval", "10"},
                              env(),
                              process::StdinMode::Empty},
        std::nullopt);
  }

  // Polls info.json until its id differs from `previous`. After a restart the caller passes the
  // old id, because the file of the stopped listener is still there and would otherwise end the
  // wait at once. The first call passes "".
  std::string wait_for_session(const std::string& name, const std::string& previous) const {
    const auto deadline = Clock::now() + kWait;
    const fs::path info_file = home_.mailbox(name) / "info.json";
    while (Clock::now() < deadline) {
      // With `false` as the last argument a parse error gives a discarded value instead of an
      // exception; that is no object, so the loop tries again.
      const auto info = nlohmann::json::parse(read_file(info_file), nullptr, false);
      if (info.is_object() && info.value("session_id", "") != previous) {
        return info["session_id"];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    throw std::runtime_error("no info.json for " + name);
  }

 private:
  std::vector<std::pair<std::string, std::string>> env() const { return home_.env(); }

  const VeskHome& home_;
};

// A target of 0 means the figure is for comparison only.
void report(const char* what, std::vector<double> samples, double target) {
  std::sort(samples.begin(), samples.end());
  const double median = samples[samples.size() / 2];
  const double p90 = samples[samples.size() * 9 / 10];
  std::printf("%-38s median %7.3f ms  p90 %7.3f ms  max %7.3f ms  %zu runs", what, median, p90,
              samples.back(), samples.size());
  if (target > 0) {
    std::printf(", target < %g ms", target);
  }
  std::printf("\n");
}

// The phases share one mailbox and build on each other: delivery needs the running listener, the
// stop phase replaces it each round, and the hook phase needs it gone but uses the id it published
// last.
void run(const Bench& bench) {
  constexpr int kRuns = 200;
  auto listener = bench.start_listener("bench");
  std::string session_id = bench.wait_for_session("bench", "");

  // Process start-up dominates every run below; this is its cost on this machine.
  std::vector<double> baseline;
  for (int i = 0; i < kRuns; ++i) {
    const auto started = Clock::now();
    process::testing::run_child({"/bin/true", {}, {}, process::StdinMode::Empty}, std::nullopt,
                                kWait);
    baseline.push_back(Millis(Clock::now() - started).count());
  }
  report("baseline: run /bin/true", baseline, 0);

  std::vector<double> delivery;
  std::vector<double> end_to_end;
  for (int i = 0; i < kRuns; ++i) {
    // The number makes each line unique, and the next send starts only after this line was seen,
    // so testing the end of the output cannot match an earlier message.
    const std::string line = "bench-" + std::to_string(i) + "\n";
    const auto started = Clock::now();
    bench.vesk({"send", "bench", "bench"}, line);
    // Taken after the send process has exited. A line printed before that point makes the delivery
    // figure very small; the end-to-end figure still covers the whole way.
    const auto sent = Clock::now();
    if (!listener->read_stdout_until([&](const std::string& out) { return out.ends_with(line); },
                                     sent + kWait)) {
      throw std::runtime_error("message not delivered: " + line);
    }
    delivery.push_back(Millis(Clock::now() - sent).count());
    end_to_end.push_back(Millis(Clock::now() - started).count());
  }
  report("finished send -> listener line", delivery, 20);
  report("send started -> listener line", end_to_end, 0);

  std::vector<double> stop;
  for (int i = 0; i < 30; ++i) {
    const auto started = Clock::now();
    bench.vesk({"stop", "bench"});
    stop.push_back(Millis(Clock::now() - started).count());
    // Reaping the old listener and starting the next happen outside the timed span. Waiting for a
    // new id ensures that the following stop meets a running listener and not an idle mailbox.
    listener->finish(Clock::now() + kWait);
    listener = bench.start_listener("bench");
    session_id = bench.wait_for_session("bench", session_id);
  }
  report("stop run", stop, 60);
  // From here no listener runs that could take the pending messages before the hook check does.
  bench.vesk({"stop", "bench"});
  listener->finish(Clock::now() + kWait);

  std::vector<double> hook;
  const std::string input = R"({"session_id":")" + session_id + R"("})";
  for (int i = 0; i < kRuns; ++i) {
    // Sent before the clock starts, so each timed hook check finds one message and the cost of
    // sending stays out of the figure.
    bench.vesk({"send", "bench", "bench"}, "pending\n");
    const auto started = Clock::now();
    bench.vesk({"hook-check"}, input);
    hook.push_back(Millis(Clock::now() - started).count());
  }
  report("hook-check run (one pending message)", hook, 20);
}

}  // namespace
}  // namespace reference_cli

int main() {
  try {
    // Leaving this block removes the home, also when `run` throws: unwinding destroys it before
    // the handler prints the error.
    const reference_cli::testing::VeskHome home("vesk_bench");
    reference_cli::run(reference_cli::Bench(home));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vesk_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
