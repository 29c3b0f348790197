/*
 * Turns the command line into one call of a command function and the result into the exit status.
 * main prepares the standard streams before anything else, dispatch picks the command by its first
 * word and the argument count, and poll_listen parses the options of listen. Wrong usage returns 2
 * with the usage text on standard error; an exception from a command becomes one error line in
 * main.
 */
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "reference_cli/commands.h"
#include "reference_cli/platform.h"

namespace reference_cli {
namespace {

constexpr int kUsageStatus = 2;

constexpr std::string_view kUsage =
    "usage: vesk poll <name> listen [--setup] [--pulse-interval SECONDS]\n"
    "       vesk send <name> <sender>       (message body on standard input)\n"
    "       vesk hook-check                 (hook input JSON on standard input)\n"
    "       vesk stop <name>\n";

int usage_error(std::string_view message) {
  report_error(message);
  std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
  return kUsageStatus;
}

std::optional<std::chrono::milliseconds> parse_seconds(const std::string& text) {
  std::size_t used = 0;
  double seconds = 0;
  try {
    seconds = std::stod(text, &used);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // used falls short when something trails the number: "5s" stops after 1 of 2 characters and is
  // refused. stod also accepts "nan" and "inf", hence the finite test.
  if (used != text.size() || !std::isfinite(seconds) || seconds <= 0 || seconds > 86'400) {
    return std::nullopt;
  }
  // Rounds to whole milliseconds but never down to zero, which would leave the listener looping
  // without a wait: 1.5 gives 1500, while 0.0002 rounds to 0 and is raised to 1.
  return std::chrono::milliseconds{std::max<long long>(1, std::llround(seconds * 1000))};
}

int poll_listen(const std::vector<std::string_view>& args, const StandardStreams& streams) {
  ListenOptions options;
  // dispatch has checked that a name and "listen" follow "poll", so options start at index 3.
  for (std::size_t i = 3; i < args.size(); ++i) {
    if (args[i] == "--setup") {
      options.setup = true;
    } else if (args[i] == "--pulse-interval" && i + 1 < args.size()) {
      // The increment consumes the value so that the loop does not read it as an option. With no
      // value after it, --pulse-interval is reported as an unexpected argument.
      const auto interval = parse_seconds(std::string(args[++i]));
      if (!interval) {
        return usage_error("--pulse-interval needs a number of seconds above 0 and up to 86400");
      }
      options.pulse_interval = *interval;
    } else {
      return usage_error("unexpected argument " + shown(args[i]) + " for poll listen");
    }
  }
  return listen_command(args[1], options, streams);
}

int dispatch(const std::vector<std::string_view>& args, const StandardStreams& streams) {
  // An empty command matches no name below, so a call without arguments ends in the usage error.
  const std::string_view command = args.empty() ? std::string_view() : args[0];
  if (command == "--help" || command == "-h") {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
    return 0;
  }
  if (command == "poll" && args.size() >= 3 && args[2] == "listen") {
    return poll_listen(args, streams);
  }
  if (command == "send" && args.size() == 3) {
    return send_command(args[1], args[2], streams);
  }
  if (command == "stop" && args.size() == 2) {
    return stop_command(args[1]);
  }
  if (command == "hook-check" && args.size() == 1) {
    return hook_check_command(streams);
  }
  return usage_error("unknown command or wrong number of arguments");
}

}  // namespace
}  // namespace reference_cli

int main(int argc, char** argv) {
  const reference_cli::StandardStreams streams = reference_cli::prepare_standard_streams();
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  try {
    return reference_cli::dispatch(args, streams);
  } catch (const std::exception& error) {
    // A hook must never break its host, whatever went wrong.
    const bool hook_check = !args.empty() && args[0] == "hook-check";
    return reference_cli::report_error(error.what(), hook_check ? 0 : 1);
  }
}
