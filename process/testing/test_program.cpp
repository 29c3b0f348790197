// The child program of the process code's own tests: each command shows one plain behaviour of a
// child (its arguments, name and environment as it received them, its input, a flood of output,
// an early close of its input, the descriptors it holds (POSIX), an exit status, a long sleep).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "harness/platform/process_start.h"

namespace {

using namespace std::chrono_literals;

// A child left running by a failing test must not outlive the test run by much.
constexpr auto kLifetime = 30s;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "<unset>" : value;
}

std::string read_stdin() {
  return {std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
}

void out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int run(const std::vector<std::string>& argv) {
  const std::vector<std::string> args(argv.begin() + 1, argv.end());
  const std::string command = args.empty() ? "" : args[0];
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
    std::this_thread::sleep_for(kLifetime);
    return 0;
  }
  if (command == "list-fds") {
    // Named before they are printed: the listing's own descriptor is among them.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      names.push_back(entry.path().filename().string());
    }
    for (const std::string& name : names) {
      out(name + "\n");
    }
    return 0;
  }
  if (command == "exit" && args.size() == 2) {
    return std::stoi(args[1]);
  }
  if (command == "sleep") {
    std::this_thread::sleep_for(kLifetime);
    return 0;
  }
  std::cerr << "test_program: unknown command\n";
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  harness::prepare_standard_streams();
  try {
    return run(harness::process_arguments(argc, argv));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "test_program: %s\n", error.what());
    return 70;
  }
}
