/*
 * Runs each race under a drawn schedule of its file calls. SchedPerturbation::start checks that
 * this can work here and keeps what all runs share: the helper, the seed, the socket folder and
 * the bound on points. For each run, prepare opens a socket, draws the plan and rewrites the
 * command before the process starts; serve then answers the calls on a thread of its own; finish
 * stops that thread and reports the run's point count to the shared bound. A ScheduledRun keeps a
 * pointer into the SchedPerturbation's State, so it must not outlive it.
 */
#include "soak/running/sched_perturbation.h"

#include <atomic>
#include <charconv>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "sched/rendezvous.h"
#include "sched/seccomp.h"
#include "sched/supervisor.h"

namespace soak {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long the probe may take to install its filter and end, on a loaded machine.
constexpr auto kProbeLimit = std::chrono::seconds(10);
// How long a run's helper may take to start and hand over its listener.
constexpr auto kHandOverLimit = std::chrono::seconds(30);

// A fresh folder for the runs' sockets, reachable by this user alone.
harness::Expected<fs::path> make_socket_dir() {
  std::mt19937_64 random(std::random_device{}());
  std::error_code error;
  const fs::path temp = fs::temp_directory_path(error);
  // An error ends the loop at once, including one from looking up the temporary folder. A name
  // already taken by a folder is no error: create_directory returns false, and another number is
  // tried, so two soaks don't end up sharing a folder.
  for (int attempt = 0; !error && attempt < 100; ++attempt) {
    const fs::path dir = temp / ("race_soak_sched_" + std::to_string(random() % 1000000000));
    if (fs::create_directory(dir, error)) {
      fs::permissions(dir, fs::perms::owner_all, error);
      return dir;
    }
  }
  return harness::Unexpected{"cannot create a folder for the runs' sockets: " +
                             (error ? error.message() : std::string("every name taken"))};
}

// Runs the helper's probe: success when it installed its filter, else what it said.
harness::Expected<void> probe(const fs::path& helper) {
  process::ChildCommand command;
  command.program = helper;
  command.args = {"--probe"};
  command.stdin_mode = process::StdinMode::Empty;
  auto child = process::ChildProcess::spawn(command);
  if (!child) {
    return harness::Unexpected{"cannot start " + helper.string() + ": " + child.error().message()};
  }
  process::ChildOutput output;
  // One deadline covers both reading and waiting, so the probe gets 10 s in total and not 10 s for
  // each.
  const auto deadline = Clock::now() + kProbeLimit;
  for (;;) {
    // Output is read before the wait, since a child that fills its pipe would block and never end.
    auto more = child->read_some_outputs(output, deadline);
    if (!more || !*more || Clock::now() >= deadline) {
      break;
    }
  }
  auto ended = child->wait_until(deadline);
  if (!ended || !*ended) {
    // The wait after the kill reaps the child, so that no zombie is left behind.
    child->kill();
    (void)child->wait();
    return harness::Unexpected{helper.string() + " --probe did not end within 10 s"};
  }
  auto code = child->wait();
  if (code && *code == 0) {
    return {};
  }
  std::string said = output.err;
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) {
    said.pop_back();
  }
  // The helper's own name is cut off because start puts its own introduction before the message:
  // "sched_exec: no filter" is passed on as "no filter".
  const std::string prefix = "sched_exec: ";
  if (said.starts_with(prefix)) {
    said.erase(0, prefix.size());
  }
  return harness::Unexpected{said.empty() ? helper.string() + " --probe failed" : said};
}

// "/tmp/vesk-race-" as the race names its homes, and the same through the links resolved, as a
// folder descriptor of the CLI shows it.
std::vector<std::string> home_prefixes() {
  std::vector<std::string> prefixes;
  std::error_code error;
  const fs::path temp = fs::absolute(fs::temp_directory_path(error), error);
  prefixes.push_back((temp / "vesk-race-").string());
  // Where the temporary folder is reached through a link, both spellings are needed: with /tmp
  // linked to /var/tmp, the list holds /tmp/vesk-race- and /var/tmp/vesk-race-. If resolving
  // fails, the first stands alone.
  const fs::path resolved = fs::canonical(temp, error);
  if (!error && resolved != temp) {
    prefixes.push_back((resolved / "vesk-race-").string());
  }
  return prefixes;
}

}  // namespace

// Shared by all runs and their threads. The settings are filled in by start and only read
// afterwards; what changes later is mutable, with the refusal guarded by its lock.
struct SchedPerturbation::State {
  fs::path helper;
  fs::path socket_dir;
  std::uint64_t seed = 0;
  std::size_t depth = sched::kDefaultDepth;
  std::vector<std::string> prefixes;
  std::optional<std::size_t> replayed_run;
  mutable std::mutex refusal_lock;
  mutable std::string refusal;
  // Learns the runs' points as they finish; thread-safe.
  mutable sched::PointsBound bound;

  explicit State(std::optional<std::size_t> points_bound) : bound(points_bound) {}
  // Copying is ruled out because the destructor removes the folder, which a second copy would
  // still be using.
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    std::error_code ignored;
    fs::remove_all(socket_dir, ignored);
  }
};

harness::Expected<SchedPerturbation> SchedPerturbation::start(
    const fs::path& helper, std::uint64_t seed, std::size_t depth,
    std::optional<std::size_t> points_bound, std::optional<std::size_t> replayed_run) {
  // The checks go from cheap to costly, and nothing is left on disk if one of the first two fails.
  if (auto problem = sched::kernel_support_problem()) {
    return harness::Unexpected{"--perturb sched cannot work here: " + *problem};
  }
  if (auto probed = probe(helper); !probed) {
    return harness::Unexpected{"--perturb sched cannot install its filter: " + probed.message()};
  }
  auto dir = make_socket_dir();
  if (!dir) {
    return harness::Unexpected{dir.message()};
  }
  // A run's socket is named by its number: if the longest name cannot listen, no run could.
  auto trial = sched::Rendezvous::open(*dir / "18446744073709551615.sock");
  if (auto* problem = std::get_if<std::string>(&trial)) {
    std::error_code ignored;
    // No State owns the folder yet, so it has to be removed by hand here; from the next step on,
    // State's destructor does it.
    fs::remove_all(*dir, ignored);
    return harness::Unexpected{"--perturb sched cannot open the runs' sockets: " + *problem};
  }
  auto state = std::make_unique<State>(points_bound);
  state->helper = helper;
  state->socket_dir = *dir;
  state->seed = seed;
  state->depth = depth;
  state->prefixes = home_prefixes();
  state->replayed_run = replayed_run;
  return SchedPerturbation(std::move(state));
}

SchedPerturbation::SchedPerturbation(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defaulted here and not in the header because unique_ptr can
// delete a State only where its definition is known. State lives on the heap, so a move leaves its
// address unchanged and the runs' pointers to it stay good.
SchedPerturbation::SchedPerturbation(SchedPerturbation&&) noexcept = default;
SchedPerturbation& SchedPerturbation::operator=(SchedPerturbation&&) noexcept = default;
SchedPerturbation::~SchedPerturbation() = default;

std::string SchedPerturbation::description() const {
  return "sched: " + std::to_string(state_->depth) + " change point" +
         (state_->depth == 1 ? "" : "s") +
         " per run among the CLI's file calls in the sandbox home, each held at most " +
         std::to_string(sched::kDefaultHoldBound.count()) + " ms (seccomp user notification)";
}

EnvironmentList SchedPerturbation::replay_entries(std::size_t run,
                                                  const sched::RunPlan& plan) const {
  // Records the bound that this run's plan was drawn with, not the current one, which may have
  // moved on as other runs finished. Replaying with another bound could draw a different schedule.
  return {{std::string(kSchedSeedVariable), std::to_string(state_->seed)},
          {std::string(kSchedRunVariable), std::to_string(run)},
          {std::string(kSchedPointsVariable), std::to_string(plan.points_bound)},
          {std::string(kSchedDepthVariable), std::to_string(state_->depth)}};
}

void SchedPerturbation::refuse(const std::string& why) const {
  const std::lock_guard lock(state_->refusal_lock);
  // An empty text stands for no refusal, so an empty `why` changes nothing.
  if (state_->refusal.empty()) {
    state_->refusal = why;
  }
}

std::string SchedPerturbation::refusal() const {
  const std::lock_guard lock(state_->refusal_lock);
  return state_->refusal;
}

std::optional<ReplayedSchedule> replayed_schedule(const EnvironmentList& variables) {
  // Reads a variable as a whole decimal number. The first entry of that name decides, and anything
  // left over spoils it: "12" gives 12, while "12x", "-1", an empty value or a number too large
  // for 64 bits gives nullopt.
  const auto whole = [&](std::string_view name) -> std::optional<std::uint64_t> {
    for (const auto& [key, value] : variables) {
      std::uint64_t number = 0;
      if (key == name) {
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), number);
        if (error != std::errc() || end != value.data() + value.size()) {
          return std::nullopt;
        }
        return number;
      }
    }
    return std::nullopt;
  };
  const auto seed = whole(kSchedSeedVariable);
  const auto run = whole(kSchedRunVariable);
  const auto points = whole(kSchedPointsVariable);
  const auto depth = whole(kSchedDepthVariable);
  // All four must be present and in range, because they come from a line that may have been edited
  // by hand. A seed of 0 is allowed, but runs count from 1; 100000 points are accepted and 100001
  // are not.
  if (!seed || !run || !points || !depth || *run == 0 || *points == 0 || *points > 100000 ||
      *depth == 0 || *depth > sched::kMaxDepth) {
    return std::nullopt;
  }
  return ReplayedSchedule{*seed, static_cast<std::size_t>(*run), static_cast<std::size_t>(*points),
                          static_cast<std::size_t>(*depth)};
}

// The server thread writes `result` while it runs, so other threads may read it only after join.
// `stop` is atomic because it is the one member both sides use in the meantime.
struct ScheduledRun::State {
  const SchedPerturbation::State* soak = nullptr;
  std::optional<sched::Rendezvous> rendezvous;
  sched::RunSchedule result;
  std::atomic<bool> stop = false;
  std::thread server;

  // Body of the server thread: waits for the helper to hand over its listener, then answers the
  // run's calls until supervise returns. Each failure is left as text in result.problem, since a
  // thread has no caller to return it to.
  void serve(std::int64_t helper) {
    auto listener = rendezvous->accept_listener(int(helper), Clock::now() + kHandOverLimit, stop);
    if (auto* problem = std::get_if<std::string>(&listener)) {
      // A run stopped before its helper spoke was not scheduled, which is no fault of the helper.
      result.problem = stop.load() ? "" : std::move(*problem);
      return;
    }
    auto source = sched::open_listener_source(std::get<int>(listener));
    if (!source) {
      result.problem = "cannot read the filter's listener";
      return;
    }
    sched::Schedule schedule(result.plan);
    const sched::SuperviseSettings settings{int(helper), soak->prefixes};
    // An empty problem means that the supervision went well, and only then does the run count as
    // served. The counts are taken either way.
    result.problem = sched::supervise(*source, settings, schedule, stop);
    result.counts = schedule.counts();
    result.served = result.problem.empty();
  }

  // `stop` is raised before joining so that a thread still waiting for the helper or supervising
  // is told to end. A second call does no harm: after finish, the destructor finds nothing left to
  // join.
  void join() {
    stop = true;
    if (server.joinable()) {
      server.join();
    }
  }
};

// Must be called before the command is started, as it changes what is started. If the socket can't
// be opened, the command is left as it was.
harness::Expected<ScheduledRun> ScheduledRun::prepare(const SchedPerturbation& perturbation,
                                                      std::size_t run,
                                                      process::ChildCommand& command) {
  const SchedPerturbation::State& soak = perturbation.state();
  const fs::path socket = soak.socket_dir / (std::to_string(run) + ".sock");
  auto opened = sched::Rendezvous::open(socket);
  if (auto* problem = std::get_if<std::string>(&opened)) {
    return harness::Unexpected{std::move(*problem)};
  }
  auto state = std::make_unique<State>();
  state->soak = &soak;
  state->rendezvous.emplace(std::move(std::get<sched::Rendezvous>(opened)));
  // In a replay, each run takes the plan of the replayed run but keeps its own number for the
  // socket: when run 7 is replayed, runs 1 and 2 both follow plan 7 through 1.sock and 2.sock.
  state->result.plan =
      sched::plan_run(soak.seed, soak.replayed_run.value_or(run), soak.bound.current(), soak.depth);
  // The helper gets the socket, then the race executable and its arguments: sched_exec <socket>
  // <race> -Z unstable-options --format json. The old program has to be copied into the arguments
  // before it is overwritten below.
  std::vector<std::string> args = {socket.string(), command.program.string()};
  args.insert(args.end(), command.args.begin(), command.args.end());
  command.args = std::move(args);
  command.program = soak.helper;
  return ScheduledRun(std::move(state));
}

ScheduledRun::ScheduledRun(std::unique_ptr<State> state) : state_(std::move(state)) {}
ScheduledRun::ScheduledRun(ScheduledRun&&) noexcept = default;
ScheduledRun& ScheduledRun::operator=(ScheduledRun&&) noexcept = default;
ScheduledRun::~ScheduledRun() {
  // A moved-from object has no state and nothing to stop.
  if (state_) {
    state_->join();
  }
}

void ScheduledRun::serve(std::int64_t helper) {
  // The thread captures the State's address and not `this`, so the ScheduledRun may be moved while
  // it is being served.
  State* state = state_.get();
  state->server = std::thread([state, helper] { state->serve(helper); });
}

sched::RunSchedule ScheduledRun::finish() {
  state_->join();
  // Only a run served to its end teaches the bound; a count cut short by a problem could be too
  // low and would mislead later plans.
  if (state_->result.served) {
    state_->soak->bound.record(state_->result.counts.points);
  }
  return state_->result;
}

std::vector<std::string> sched_statement(const std::vector<sched::RunSchedule>& runs) {
  return sched::statement_lines(sched::soak_figures(runs), sched::kDefaultHoldBound);
}

}  // namespace soak
