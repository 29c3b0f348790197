// A stand-in for the vesk CLI that the race machinery's tests drive. It speaks the four runs of
// the race test through files in ZEB_HOME and shows the faults named, separated by commas, in
// the FAKE_VESK_FAULT environment variable. With FAKE_VESK_LOG set, every run appends a line
// naming its command, its process id, the variables the test sets, and its input. A few extra
// commands serve the child-process tests.
//
// Two faults show up only in some runs, for race_soak's tests: "twice_sometimes" makes one
// listener in ten deliver twice, and "slow_claim" leaves each message open to the hook check for
// 20 to 40 ms after it arrives.
#include <unistd.h>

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
#include <random>
#include <string>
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

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "<unset>" : value;
}

const std::string kFault = std::getenv("FAKE_VESK_FAULT") ? std::getenv("FAKE_VESK_FAULT") : "";

bool fault_is(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (("," + kFault + ",").find("," + std::string(name) + ",") != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::string read_stdin() {
  return {std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& text) {
  const fs::path partial = path.string() + ".partial";
  std::ofstream(partial, std::ios::binary) << text;
  fs::rename(partial, path);
}

void out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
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
  };
  std::ofstream(log_path, std::ios::app) << entry.dump() << "\n";
}

fs::path listener_dir(const std::string& name) {
  return fs::path(env("ZEB_HOME")) / "veskery" / name;
}

std::int64_t system_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// SplitMix64's finaliser, as a pseudo-random draw from a run's number.
std::uint64_t mix(std::uint64_t value) {
  value += 0x9e3779b97f4a7c15u;
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9u;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebu;
  return value ^ (value >> 31);
}

// Whether this listener is one of the tenth that deliver twice. Each listener takes the next
// free run number in FAKE_VESK_RUN_DIR, so that a soak of N runs holds the same failures
// whatever their order; without that folder the draw is random.
bool draws_double_delivery() {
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
  const fs::path dir = listener_dir(name);
  fs::create_directories(dir);
  if (fault_is({"stderr_flood"})) {
    // Far more than a pipe holds: nobody reads it, so a pipe would stall the listener here.
    const std::string noise(1 << 20, 'e');
    std::fwrite(noise.data(), 1, noise.size(), stderr);
    std::fflush(stderr);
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
  if (fault_is({"crlf"})) {
    out("first\r\n");
  } else if (fault_is({"invalid_utf8"})) {
    out("\xff\xfe\n");
  } else if (fault_is({"lines_then_exit"})) {
    out("one\r\ntwo\nthree");
    write_file(dir / "stopped", "");
    return 0;
  }
  const bool delivers = !fault_is({"hook", "neither", "hook_ignores_stdin", "hook_fails"});
  const bool twice =
      fault_is({"twice"}) || (fault_is({"twice_sometimes"}) && draws_double_delivery());
  bool delivered = false;
  const auto give_up = std::chrono::steady_clock::now() + kListenerLifetime;
  while (std::chrono::steady_clock::now() < give_up) {
    if (delivers && !delivered && fs::exists(dir / "inbox")) {
      const std::string token = read_file(dir / "inbox");
      if (twice) {
        out(token + " " + token + "\n");
      } else if (fault_is({"crlf"})) {
        out(token + "\r\ntail");
      } else {
        out(token + "\n");
      }
      delivered = true;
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
      write_file(dir / "stopped", "");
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
    std::this_thread::sleep_for(kHang);
  }
  if (fault_is({"send_boom"})) {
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
  if (fault_is({"hook_hangs"})) {
    std::this_thread::sleep_for(kHang);
  }
  const nlohmann::json parsed = nlohmann::json::parse(input, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || parsed.size() != 1 ||
      !parsed.contains("session_id") || parsed["session_id"] != env("VESK_SESSION_ID")) {
    std::cerr << "hook input does not match VESK_SESSION_ID";
    return 4;
  }
  if (fault_is({"hook_fails"})) {
    return 7;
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
  if (fault_is({"hook", "both", "crlf", "invalid_utf8"})) {
    for (const auto& entry : fs::directory_iterator(fs::path(env("ZEB_HOME")) / "veskery")) {
      if (fs::exists(entry.path() / "inbox")) {
        out("delivered: " + read_file(entry.path() / "inbox") + "\n");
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

  // Child-process tests.
  if (command == "print-args") {
    for (std::size_t i = 1; i < args.size(); ++i) {
      out("[" + args[i] + "]\n");
    }
    return 0;
  }
  if (command == "print-name") {
    out(argv[0] + "\n");
    return 0;
  }
  if (command == "print-env") {
    for (std::size_t i = 1; i < args.size(); ++i) {
      out(args[i] + "=" + env(args[i].c_str()) + "\n");
    }
    return 0;
  }
  if (command == "echo-stdin") {
    out(read_stdin());
    return 0;
  }
  if (command == "flood" && args.size() == 2) {
    // Standard error first: a reader that drains standard output alone would wait forever.
    const std::string bytes(std::stoul(args[1]), 'x');
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    out(bytes);
    return 0;
  }
  if (command == "close-stdin-and-wait") {
    std::fclose(stdin);
    out("closed\n");
    std::this_thread::sleep_for(kListenerLifetime);
    return 0;
  }
  if (command == "exit" && args.size() == 2) {
    return std::stoi(args[1]);
  }
  if (command == "sleep") {
    std::this_thread::sleep_for(kListenerLifetime);
    return 0;
  }
  std::cerr << "fake_vesk: unknown command\n";
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  harness::prepare_standard_streams();
  try {
    return run(harness::process_arguments(argc, argv));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fake_vesk: %s\n", error.what());
    return 70;
  }
}
