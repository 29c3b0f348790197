// A stand-in for the vesk CLI that the race machinery's tests drive. It speaks the four runs of
// the race test through files in ZEB_HOME and shows the faults named, separated by commas, in
// the FAKE_VESK_FAULT environment variable; it refuses a fault it does not know (exit 64). With
// FAKE_VESK_LOG set, every run appends a line naming its command, its process id, the variables
// the test sets, and its input, and some faults append a mark ("command":"mark") as they act.
//
// "slow_runs" makes the send and the hook check take 300 ms each and log their ends too.
//
// Faults that leave a process behind in the run's group, which logs itself as "background":
// "<run>_leaves_holder" keeps the run's outputs open, "<run>_leaves_sleeper" does not (POSIX
// only: they fork).
//
// Faults that print a copy from a process other than the listener or hook check itself (POSIX
// only): "poll_prints_at_stop" forks at the stop a child that prints the token 100 ms later;
// "poll_leftover_repeats" exits after delivering, leaving a child that prints it again 200 ms
// later; "poll_daemonizes" forks a worker that listens while the listener exits, and prints a
// second copy at the stop; "hook_leftover_prints" exits at once, leaving a child that prints the
// token FAKE_VESK_LATER_MS (default 400) ms later. Faults whose processes escape: "poll_escapes"
// delivers from a worker that left the group with setsid and lingers, silent, holding the
// listener's output; "freezes_race" stops (SIGSTOP) the race that started the listener once it
// has delivered. Those processes log themselves as "background".
//
// "stdout_flood" makes the listener print FAKE_VESK_FLOOD_MIB (40 unless set) mebibytes of lines
// first.
//
// Faults that show up only in some runs, for race_soak's tests: "twice_sometimes" makes one
// listener in ten deliver twice, "lose_sometimes" one in ten deliver nothing (such a run lasts
// longer than a pass: the race waits for a sighting that never comes), "slow_claim" leaves each
// message open to the hook check for 20 to 40 ms after it arrives, and "nonatomic_claim" claims
// by looking first and marking 1 ms later (and every command takes about 60 ms to start): a window
// that only a hook check overlapping the send, or a perturbed CLI, can reach. "many_file_calls" is
// correct but slow under a perturbation: its listener makes 200 file calls (100 opens and writes of
// a journal) before it takes each message, and when asked to stop meanwhile it ends and leaves the
// message waiting, lost to nobody; slowed enough, it delivers nothing before the race stops it.
// "raw_claim" claims as a statically linked program
// would, through system calls of its own (Linux; elsewhere through the C library): the listener and
// the hook check each look for the mark, make it, then print; nothing the C library could delay
// lies in between.
#include <fcntl.h>
#ifndef _WIN32
#include <signal.h>
#endif
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness/platform/process_start.h"
#include "harness/testing/read_file.h"

namespace {

namespace fs = std::filesystem;
using harness::fixture::read_file;
using namespace std::chrono_literals;

// A listener left running by a failing test must not outlive the test run by much.
constexpr auto kListenerLifetime = 30s;
// A run that hangs; the test must kill it long before.
constexpr auto kHang = 120s;
// "nonatomic_claim": the start-up of each command, and the gap between seeing a message and
// marking it claimed.
constexpr auto kStartUp = 60ms;
constexpr auto kClaimGap = 1ms;
// "many_file_calls": the journal entries the listener writes for each delivery.
constexpr int kJournalEntries = 100;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "<unset>" : value;
}

// Every fault this fake shows. A name outside the list ends the run before it does anything, so
// that a misspelt fault fails its test rather than running a sound CLI. "stream" is none: the
// listener delivers and nothing else does.
constexpr std::string_view kKnownFaults[] = {
    "both",
    "cannot_start",
    "crlf",
    "freezes_race",
    "hook",
    "hook_fails",
    "hook_hangs",
    "hook_ignores_stdin",
    "hook_leaves_holder",
    "hook_leaves_sleeper",
    "hook_leftover_prints",
    "info_absent",
    "info_late",
    "info_not_json",
    "info_number",
    "invalid_utf8",
    "late_listener",
    "lines_then_exit",
    "lose_sometimes",
    "many_file_calls",
    "neither",
    "nonatomic_claim",
    "nul_session",
    "poll_daemonizes",
    "poll_escapes",
    "poll_leaves_holder",
    "poll_leaves_sleeper",
    "poll_leftover_repeats",
    "poll_prints_at_stop",
    "pulse",
    "quote_session",
    "raw_claim",
    "send_boom",
    "send_hangs",
    "send_leaves_holder",
    "send_leaves_sleeper",
    "slow_claim",
    "slow_runs",
    "stderr_flood",
    "stdout_flood",
    "stop_hangs",
    "stop_ignored",
    "stream",
    "twice",
    "twice_sometimes",
};

bool is_known_fault(std::string_view name) {
  return std::find(std::begin(kKnownFaults), std::end(kKnownFaults), name) !=
         std::end(kKnownFaults);
}

// The faults FAKE_VESK_FAULT names, empty names left out.
std::vector<std::string> named_faults() {
  std::vector<std::string> names;
  std::stringstream list(std::getenv("FAKE_VESK_FAULT") ? std::getenv("FAKE_VESK_FAULT") : "");
  for (std::string name; std::getline(list, name, ',');) {
    if (!name.empty()) {
      names.push_back(name);
    }
  }
  return names;
}

const std::vector<std::string> kFaults = named_faults();

bool fault_is(std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) {
    if (!is_known_fault(name)) {
      throw std::logic_error("asks for fault " + std::string(name) + ", which is not in its list");
    }
    if (std::find(kFaults.begin(), kFaults.end(), name) != kFaults.end()) {
      return true;
    }
  }
  return false;
}

std::string read_stdin() {
  return {std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
}

// "raw_claim": every file this process writes, through system calls of its own.
bool write_file_raw(const fs::path& partial, const fs::path& path, const std::string& text) {
#ifdef __linux__
  const long fd = ::syscall(SYS_openat, AT_FDCWD, partial.c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::syscall(SYS_write, fd, text.data(), text.size());
    ::syscall(SYS_close, fd);
  }
  ::syscall(SYS_renameat2, AT_FDCWD, partial.c_str(), AT_FDCWD, path.c_str(), 0);
  return true;
#else
  (void)partial;
  (void)path;
  (void)text;
  return false;
#endif
}

void write_file(const fs::path& path, const std::string& text) {
  // A name of its own, so that two processes writing one file (a double claim) both complete it.
  const fs::path partial = path.string() + "." + std::to_string(getpid()) + ".partial";
  if (fault_is({"raw_claim"}) && write_file_raw(partial, path, text)) {
    return;
  }
  std::ofstream(partial, std::ios::binary) << text;
  fs::rename(partial, path);
}

void out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::int64_t system_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void log_run(const std::string& command, const std::string& input) {
  const char* log_path = std::getenv("FAKE_VESK_LOG");
  if (log_path == nullptr) {
    return;
  }
  nlohmann::json entry = {
      {"command", command},
      {"pid", static_cast<long long>(::getpid())},
      {"HOME", env("HOME")},
      {"USERPROFILE", env("USERPROFILE")},
      {"ZEB_HOME", env("ZEB_HOME")},
      {"VESK_SESSION_ID", env("VESK_SESSION_ID")},
      {"stdin", input},
      {"at_ms", system_now_ms()},
  };
  std::ofstream(log_path, std::ios::app) << entry.dump() << "\n";
}

// Logs, with FAKE_VESK_LOG set, that `fault` has just acted, when it is one this run shows: the
// mark by which a test that passes knows its fault took effect.
void mark_shown(std::string_view fault) {
  const char* log_path = std::getenv("FAKE_VESK_LOG");
  if (log_path == nullptr || !fault_is({fault})) {
    return;
  }
  const nlohmann::json entry = {
      {"command", "mark"},
      {"fault", fault},
      {"pid", static_cast<long long>(::getpid())},
      {"at_ms", system_now_ms()},
  };
  std::ofstream(log_path, std::ios::app) << entry.dump() << "\n";
}

// For the "<run>_leaves_holder" and "<run>_leaves_sleeper" faults: a process left behind in this
// run's group that lives far longer than any run, holding this run's outputs or not.
void maybe_leave_background(const std::string& run) {
  const bool holds = fault_is({run + "_leaves_holder"});
  if (!holds && !fault_is({run + "_leaves_sleeper"})) {
    return;
  }
#ifndef _WIN32  // fork has no counterpart there; the tests of these faults are POSIX-only.
  std::fflush(nullptr);
  // The run goes on once the process it leaves has logged itself, so that the test knows of it.
  int logged[2];
  if (::pipe(logged) != 0) {
    return;
  }
  if (::fork() == 0) {
    if (!holds) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    log_run("background", "");
    ::close(logged[1]);
    std::this_thread::sleep_for(kHang);
    std::_Exit(0);
  }
  ::close(logged[1]);
  char ignored = 0;
  [[maybe_unused]] const ssize_t got = ::read(logged[0], &ignored, 1);
  ::close(logged[0]);
#endif
}

// Prints `text` from a child left behind, `delay` from now; the caller goes on at once.
void print_later(const std::string& text, std::chrono::milliseconds delay) {
#ifndef _WIN32
  std::fflush(nullptr);
  if (::fork() == 0) {
    log_run("background", "");
    std::this_thread::sleep_for(delay);
    out(text);
    std::_Exit(0);
  }
#else
  (void)text;
  (void)delay;
#endif
}

std::chrono::milliseconds later_ms() {
  const char* value = std::getenv("FAKE_VESK_LATER_MS");
  return std::chrono::milliseconds(value == nullptr ? 400 : std::stoi(value));
}

// "poll_daemonizes" and "poll_escapes": the listening goes on in a forked worker, which returns
// true; the listener itself returns false and then ends as its fault says.
bool becomes_worker(const fs::path& dir) {
#ifndef _WIN32
  std::fflush(nullptr);
  if (::fork() == 0) {
    if (fault_is({"poll_escapes"})) {
      ::setsid();
    }
    log_run("background", "");
    return true;
  }
  if (fault_is({"poll_escapes"})) {
    const auto give_up = std::chrono::steady_clock::now() + kListenerLifetime;
    while (!fs::exists(dir / "stop") && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(10ms);
    }
  }
#else
  (void)dir;
#endif
  return false;
}

// "many_file_calls": opens and writes a journal entry at a time, through the C library's calls
// that a preloaded perturbation delays. False when asked to stop before the end.
bool write_journal(const fs::path& dir) {
#ifndef _WIN32
  for (int i = 0; i < kJournalEntries; ++i) {
    if (fs::exists(dir / "stop")) {
      return false;
    }
    const int fd =
        ::open((dir / "journal").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      [[maybe_unused]] const ssize_t wrote = ::write(fd, "delivered\n", 10);
      ::close(fd);
    }
  }
#else
  (void)dir;
#endif
  return true;
}

fs::path listener_dir(const std::string& name) {
  return fs::path(env("ZEB_HOME")) / "veskery" / name;
}

// SplitMix64's finaliser, as a pseudo-random draw from a run's number.
std::uint64_t mix(std::uint64_t value) {
  value += 0x9e3779b97f4a7c15u;
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9u;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebu;
  return value ^ (value >> 31);
}

// Whether this listener is one of the tenth that deliver twice or lose the message. Each listener
// takes the next free run number in FAKE_VESK_RUN_DIR, so that a soak of N runs holds the same
// failures whatever their order; without that folder the draw is random.
bool draws_one_in_ten() {
  const char* run_dir = std::getenv("FAKE_VESK_RUN_DIR");
  if (run_dir == nullptr) {
    return std::random_device()() % 10 == 0;
  }
  std::uint64_t number = 0;
  while (!fs::create_directory(fs::path(run_dir) / std::to_string(number))) {
    ++number;
  }
  return mix(number) % 10 == 0;
}

int poll(const std::string& name) {
  log_run("poll", "");
  if (fault_is({"cannot_start"})) {
    std::cerr << "vesk: cannot start\n";
    return 3;
  }
  maybe_leave_background("poll");
  const fs::path dir = listener_dir(name);
  fs::create_directories(dir);
  if (fault_is({"stderr_flood"})) {
    // Far more than a pipe holds: nobody reads it, so a pipe would stall the listener here.
    const std::string noise(1 << 20, 'e');
    std::fwrite(noise.data(), 1, noise.size(), stderr);
    std::fflush(stderr);
    mark_shown("stderr_flood");
  }
  if (fault_is({"info_late"})) {
    std::this_thread::sleep_for(1500ms);
  }
  if (!fault_is({"info_absent"})) {
    std::string info = R"({"session_id":"sess-)" + name + R"(","pid":1})";
    if (fault_is({"info_not_json"})) {
      info = "not json";
    } else if (fault_is({"info_number"})) {
      info = R"({"session_id":42})";
    } else if (fault_is({"nul_session"})) {
      info = R"({"session_id":"a\u0000b"})";
    } else if (fault_is({"quote_session"})) {
      info = R"({"session_id":"se\"ss\\id\u0001"})";
    }
    write_file(dir / "info.json", info);
  }
  if (fault_is({"stdout_flood"})) {
    // FAKE_VESK_FLOOD_MIB (40 unless set) mebibytes of lines before anything else.
    const char* mib = std::getenv("FAKE_VESK_FLOOD_MIB");
    const int lines = (mib != nullptr ? std::atoi(mib) : 40) * 1024;
    const std::string line(1023, 'o');
    for (int i = 0; i < lines; ++i) {
      out(line + "\n");
    }
  }
  if (fault_is({"poll_daemonizes", "poll_escapes"}) && !becomes_worker(dir)) {
    return 0;
  }
  if (fault_is({"crlf"})) {
    out("first\r\n");
  } else if (fault_is({"invalid_utf8"})) {
    out("\xff\xfe\n");
  } else if (fault_is({"lines_then_exit"})) {
    out("one\r\ntwo\nthree");
    write_file(dir / "stopped", "");
    return 0;
  }
  const bool delivers = !fault_is({"hook", "neither", "hook_ignores_stdin", "hook_fails"}) &&
                        !(fault_is({"lose_sometimes"}) && draws_one_in_ten());
  const bool twice = fault_is({"twice"}) || (fault_is({"twice_sometimes"}) && draws_one_in_ten());
  // "late_listener": the hook check leaves what it prints unclaimed, and the listener looks at
  // its mailbox only a second after the hook check ran, so it delivers the same message again,
  // after the first sighting.
  const bool late = fault_is({"late_listener"});
  std::optional<std::chrono::steady_clock::time_point> look_at;
  bool delivered = false;
  const auto give_up = std::chrono::steady_clock::now() + kListenerLifetime;
  while (std::chrono::steady_clock::now() < give_up) {
    if (late && !look_at && fs::exists(dir / "hook_ran")) {
      look_at = std::chrono::steady_clock::now() + 1s;
    }
    const bool looks = !late || (look_at && std::chrono::steady_clock::now() >= *look_at);
    if (delivers && !delivered && looks && fs::exists(dir / "inbox")) {
      if (fault_is({"many_file_calls"}) && !write_journal(dir)) {
        write_file(dir / "stopped", "");
        return 0;
      }
      mark_shown("many_file_calls");
      const std::string token = read_file(dir / "inbox");
      if (token.empty()) {
        // A token is never empty: the read failed (on Windows, a file can be caught while another
        // process opens it), so the next round reads it again.
        std::this_thread::sleep_for(10ms);
        continue;
      }
      if (fault_is({"raw_claim"})) {
        delivered = true;
        if (!fs::exists(dir / "claimed")) {
          write_file(dir / "claimed", "");
          out(token + "\n");
        }
      } else if (fault_is({"nonatomic_claim"})) {
        // Seen unmarked, marked a moment later: a hook check may see it unmarked meanwhile.
        delivered = true;
        if (!fs::exists(dir / "claimed")) {
          std::this_thread::sleep_for(kClaimGap);
          out(token + "\n");
          write_file(dir / "claimed", "");
          mark_shown("nonatomic_claim");
        }
      } else if (twice) {
        out(token + " " + token + "\n");
        mark_shown("twice");
        mark_shown("twice_sometimes");
      } else if (fault_is({"crlf"})) {
        out(token + "\r\ntail");
      } else {
        out(token + "\n");
      }
      delivered = true;
      if (fault_is({"poll_leftover_repeats"})) {
        print_later(token + "\n", 200ms);
        write_file(dir / "stopped", "");
        return 0;
      }
#ifndef _WIN32
      if (fault_is({"freezes_race"})) {
        ::kill(::getppid(), SIGSTOP);
      }
#endif
    }
    if (fault_is({"pulse"})) {
      // Like a listener that keeps its state fresh: it re-creates whatever was removed.
      fs::create_directories(dir);
      std::ofstream(dir / "pulse") << "alive";
    } else if (!fs::exists(dir)) {
      // The sandbox home is gone when a failing test left this listener running.
      return 0;
    }
    if (fs::exists(dir / "stop") && !fault_is({"stop_ignored"})) {
      if (fault_is({"poll_prints_at_stop"})) {
        print_later(read_file(dir / "inbox") + "\n", 100ms);
      } else if (fault_is({"poll_daemonizes"})) {
        out(read_file(dir / "inbox") + "\n");
      }
      write_file(dir / "stopped", "");
      if (fault_is({"poll_escapes"})) {
        std::this_thread::sleep_for(kHang);
      }
      return 0;
    }
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

int send(const std::string& name) {
  const std::string input = read_stdin();
  log_run("send", input);
  if (fault_is({"send_hangs"})) {
    mark_shown("send_hangs");
    std::this_thread::sleep_for(kHang);
  }
  maybe_leave_background("send");
  if (fault_is({"slow_runs"})) {
    // Long enough for the hook check to start while this still runs.
    std::this_thread::sleep_for(300ms);
    log_run("send ended", "");
  }
  if (fault_is({"send_boom"})) {
    mark_shown("send_boom");
    std::cerr << "boom";
    return 3;
  }
  std::string token = input;
  if (!token.empty() && token.back() == '\n') {
    token.pop_back();
  }
  if (fault_is({"slow_claim"})) {
    // The listener claims the message 20 to 40 ms after it arrives. The moment travels with the
    // message, so that the window does not stretch when the listener is scheduled late.
    std::mt19937 random(std::random_device{}());
    const int claim_after = std::uniform_int_distribution<int>(20, 40)(random);
    write_file(listener_dir(name) / "claim_at", std::to_string(system_now_ms() + claim_after));
    mark_shown("slow_claim");
  }
  write_file(listener_dir(name) / "inbox", token);
  return 0;
}

int hook_check() {
  if (fault_is({"hook_ignores_stdin"})) {
    log_run("hook-check", "");
    return 0;
  }
  const std::string input = read_stdin();
  log_run("hook-check", input);
  maybe_leave_background("hook");
  if (fault_is({"slow_runs"})) {
    std::this_thread::sleep_for(300ms);
    log_run("hook-check ended", "");
  }
  if (fault_is({"hook_hangs"})) {
    mark_shown("hook_hangs");
    std::this_thread::sleep_for(kHang);
  }
  const nlohmann::json parsed = nlohmann::json::parse(input, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || parsed.size() != 1 ||
      !parsed.contains("session_id") || parsed["session_id"] != env("VESK_SESSION_ID")) {
    std::cerr << "hook input does not match VESK_SESSION_ID";
    return 4;
  }
  if (fault_is({"hook_fails"})) {
    // Longer than the note quotes, ending with the error itself, as a traceback does.
    std::cerr << "Traceback (most recent call last):\n"
              << std::string(5000, '.') << "\n"
              << "RuntimeError: mailbox locked\n";
    return 7;
  }
  if (fault_is({"hook_leftover_prints"})) {
    for (const auto& entry : fs::directory_iterator(fs::path(env("ZEB_HOME")) / "veskery")) {
      if (fs::exists(entry.path() / "inbox")) {
        print_later("delivered: " + read_file(entry.path() / "inbox") + "\n", later_ms());
      }
    }
  }
  if (fault_is({"slow_claim"})) {
    // Before the listener's claim the message is still there for the taking.
    for (const auto& entry : fs::directory_iterator(fs::path(env("ZEB_HOME")) / "veskery")) {
      if (fs::exists(entry.path() / "inbox") &&
          system_now_ms() < std::stoll(read_file(entry.path() / "claim_at"))) {
        out("delivered: " + read_file(entry.path() / "inbox") + "\n");
      }
    }
  }
  if (fault_is({"raw_claim"})) {
    for (const auto& entry : fs::directory_iterator(fs::path(env("ZEB_HOME")) / "veskery")) {
      if (!fs::exists(entry.path() / "inbox")) {
        continue;
      }
      const std::string token = read_file(entry.path() / "inbox");
      if (!fs::exists(entry.path() / "claimed")) {
        write_file(entry.path() / "claimed", "");
        out(token + "\n");
      }
    }
  }
  if (fault_is({"nonatomic_claim"})) {
    for (const auto& entry : fs::directory_iterator(fs::path(env("ZEB_HOME")) / "veskery")) {
      if (fs::exists(entry.path() / "inbox") && !fs::exists(entry.path() / "claimed")) {
        out(read_file(entry.path() / "inbox") + "\n");
        write_file(entry.path() / "claimed", "");
        mark_shown("nonatomic_claim");
      }
    }
  }
  if (fault_is({"hook", "both", "crlf", "invalid_utf8", "late_listener"})) {
    for (const auto& entry : fs::directory_iterator(fs::path(env("ZEB_HOME")) / "veskery")) {
      if (fs::exists(entry.path() / "inbox")) {
        out("delivered: " + read_file(entry.path() / "inbox") + "\n");
        for (const char* fault : {"hook", "both", "crlf", "invalid_utf8", "late_listener"}) {
          mark_shown(fault);
        }
      }
      if (fault_is({"late_listener"})) {
        write_file(entry.path() / "hook_ran", "");
      }
    }
  }
  return 0;
}

int stop(const std::string& name) {
  log_run("stop", read_stdin());
  const fs::path dir = listener_dir(name);
  write_file(dir / "stop", "");
  if (fault_is({"stop_hangs"})) {
    mark_shown("stop_hangs");
    std::this_thread::sleep_for(kHang);
  }
  // Return once the listener has acted on it, as a real stop would.
  const auto give_up = std::chrono::steady_clock::now() + 2s;
  while (!fault_is({"stop_ignored"}) && !fs::exists(dir / "stopped") &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(1ms);
  }
  return 0;
}

int run(const std::vector<std::string>& argv) {
  if (fault_is({"nonatomic_claim", "raw_claim"})) {
    std::this_thread::sleep_for(kStartUp);
  }
  const std::vector<std::string> args(argv.begin() + 1, argv.end());
  const std::string command = args.empty() ? "" : args[0];
  if (command == "poll" && args.size() == 6 && args[2] == "listen" && args[3] == "--setup" &&
      args[4] == "--pulse-interval" && args[5] == "10") {
    return poll(args[1]);
  }
  if (command == "send" && args.size() == 3 && args[2] == "racesender") {
    return send(args[1]);
  }
  if (command == "hook-check" && args.size() == 1) {
    return hook_check();
  }
  if (command == "stop" && args.size() == 2) {
    return stop(args[1]);
  }

  std::cerr << "fake_vesk: unknown command\n";
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  harness::prepare_standard_streams();
  for (const std::string& name : kFaults) {
    if (!is_known_fault(name)) {
      std::fprintf(stderr, "fake_vesk: unknown fault %s\n", name.c_str());
      return 64;
    }
  }
  try {
    return run(harness::process_arguments(argc, argv));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fake_vesk: %s\n", error.what());
    return 70;
  }
}
