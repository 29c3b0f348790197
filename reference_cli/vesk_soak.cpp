// Soaks the reference CLI by hand: 10,000 messages from 4 senders while a hook check runs every
// few milliseconds and the listener is SIGKILLed and restarted 10 times. Every message must come
// out exactly once, except those a kill stranded between claim and print, which it names.
// Usage: vesk_soak [messages] [kills]

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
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
using harness::fixture::read_file;
using testing::VeskHome;

// Bounds three waits: one run of a vesk command, a new listener's publishing of its session, and a
// listener's ending after a kill or stop.
constexpr std::chrono::seconds kWait{30};
constexpr int kSenders = 4;
constexpr std::chrono::milliseconds kHookPause{3};

// The sender and index make each body unique, so report() can count deliveries by text alone. A
// body holds no newline, so one message is one output line.
std::string body_of(int sender, int index) {
  return "soak-" + std::to_string(sender) + "-" + std::to_string(index);
}

// Runs one keeper thread that owns the listener, one thread of hook checks and four senders
// against the same mailbox. The outputs are collected as plain text and only compared with the
// expected bodies in report(), once all threads have been joined.
class Soak {
 public:
  Soak(const VeskHome& home, int messages, int kills)
      : home_(home), messages_(messages), kills_(kills) {}

  int run() {
    std::thread keeper([this] {
      try {
        keep_listener();
      } catch (const std::exception& error) {
        // An exception that left the thread function would end the whole process, so its text is
        // kept and run() throws it again after the joins.
        keeper_error_ = error.what();
      }
    });
    std::thread checker([this] { check_hooks(); });
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
      senders.emplace_back([this, s] { send_all(s); });
    }
    for (std::thread& sender : senders) {
      sender.join();
    }
    // Set only after all senders are joined, since both other threads take it to mean that no
    // further message will come.
    sending_done_ = true;
    checker.join();
    keeper.join();
    if (!keeper_error_.empty()) {
      throw std::runtime_error(keeper_error_);
    }
    // What arrived after the last stop waits for the next consumer.
    hook_outputs_ += hook_check(session()).out;
    return report();
  }

 private:
  std::vector<std::pair<std::string, std::string>> env() const { return home_.env(); }
  fs::path mailbox() const { return home_.mailbox("soak"); }

  Finished vesk(const std::vector<std::string>& args, const std::string& input = "") const {
    return process::testing::run_child({VESK_EXECUTABLE, args, env(), process::StdinMode::Empty},
                                       input, kWait);
  }
  Finished hook_check(const std::string& session_id) const {
    return vesk({"hook-check"}, R"({"session_id":")" + session_id + R"("})");
  }

  // Returns a copy under the lock, because the keeper replaces the id on every restart while the
  // checker reads it.
  std::string session() {
    std::lock_guard lock(mutex_);
    return session_id_;
  }

  // Returns once info.json names both a new session id and this child's pid. A killed listener can
  // leave its own info.json behind, and the two conditions keep that from passing for the new one.
  // Text that does not parse gives a value that is no object, so the loop tries again until the
  // deadline.
  std::unique_ptr<Child> start_listener() {
    auto child = std::make_unique<Child>(
        process::ChildCommand{VESK_EXECUTABLE,
                              {"poll", "soak", "listen", "--setup", "--pulse-interval", "10"},
                              env(),
                              process::StdinMode::Empty},
        std::nullopt);
    const std::string previous = session();
    const auto deadline = Clock::now() + kWait;
    for (;;) {
      const auto info = nlohmann::json::parse(read_file(mailbox() / "info.json"), nullptr, false);
      if (info.is_object() && info.value("session_id", "") != previous &&
          info.value("pid", std::int64_t{0}) == child->pid()) {
        std::lock_guard lock(mutex_);
        session_id_ = info["session_id"];
        return child;
      }
      if (Clock::now() >= deadline) {
        throw std::runtime_error("the listener published no session");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
  }

  // Owns the listener: kills and restarts it as the sending goes past each kill point, stops it
  // at the end, and keeps every run's output.
  void keep_listener() {
    auto listener = start_listener();
    int killed = 0;
    for (;;) {
      // Spreads the kills evenly over the sending: with 10,000 messages and 10 kills they fall due
      // at 909, 1818 and so on up to 9090 sent.
      const int kill_at = (killed + 1) * messages_ / (kills_ + 1);
      const bool kill_now = killed < kills_ && sent_ >= kill_at;
      // A due kill goes before the stop. When sending is done, sent_ has reached every kill point,
      // so kills still outstanding are carried out one per pass, and only then is the listener
      // stopped. That is why report() can print kills_ as the number done.
      if (kill_now || sending_done_) {
        if (kill_now) {
          listener->kill();
        } else {
          const Finished stop = vesk({"stop", "soak"});
          if (stop.exit_code != 0) {
            std::fprintf(stderr, "vesk_soak: stop failed: %s", stop.err.c_str());
          }
        }
        const Finished ended = listener->finish(Clock::now() + kWait);
        // Each run's output stays separate, so that a line cut by a kill is not joined to the
        // first line of the next run.
        listener_outputs_.push_back(ended.out);
        if (!ended.err.empty()) {
          std::fprintf(stderr, "vesk_soak: listener said: %s", ended.err.c_str());
        }
        if (!kill_now) {
          return;
        }
        ++killed;
        listener = start_listener();
        continue;
      }
      // The condition never holds, so this is a pause of up to 20 ms that keeps reading the
      // listener's output meanwhile.
      listener->read_stdout_until([](const std::string&) { return false; },
                                  Clock::now() + std::chrono::milliseconds{20});
    }
  }

  void check_hooks() {
    while (!sending_done_) {
      const Finished result = hook_check(session());
      // A hook check can exit with 0 although it could not deliver, so its error text is searched
      // too.
      if (result.exit_code != 0 || result.err.find("cannot") != std::string::npos) {
        std::fprintf(stderr, "vesk_soak: hook-check: %d %s", result.exit_code, result.err.c_str());
      }
      hook_outputs_ += result.out;
      ++hook_checks_;
      std::this_thread::sleep_for(kHookPause);
    }
  }

  void send_all(int sender) {
    // The senders share the indexes by stride: sender 1 sends 1, 5, 9 and so on. report() walks
    // the same pattern to rebuild the bodies.
    for (int i = sender; i < messages_; i += kSenders) {
      const Finished result = vesk({"send", "soak", "soaker"}, body_of(sender, i) + "\n");
      if (result.exit_code != 0) {
        std::fprintf(stderr, "vesk_soak: send failed: %s", result.err.c_str());
        ++send_failures_;
      }
      // Failed sends count as well, or the later kill points might not be reached.
      ++sent_;
    }
  }

  int report() {
    std::map<std::string, int> seen;
    std::size_t cut_lines = 0;
    // Counts only lines that end in a newline; "a\nb\ncu" adds one each for "a" and "b" and one
    // cut line.
    auto count_lines = [&](const std::string& text) {
      std::size_t start = 0;
      for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        ++seen[text.substr(start, end - start)];
      }
      cut_lines += start < text.size() ? 1 : 0;
    };
    for (const std::string& out : listener_outputs_) {
      count_lines(out);
    }
    // Has to run before the hook outputs are counted, since both go into the same map.
    const std::size_t by_listeners = [&] {
      std::size_t lines = 0;
      for (const auto& [body, count] : seen) {
        lines += static_cast<std::size_t>(count);
      }
      return lines;
    }();
    count_lines(hook_outputs_);

    std::map<std::string, std::string> stranded;  // body -> file in claimed/
    for (const auto& entry : fs::directory_iterator(mailbox() / "claimed")) {
      const std::string content = read_file(entry.path());
      // The body follows the first line of the stored file, which holds the sender's name.
      stranded[content.substr(content.find('\n') + 1)] = entry.path().filename().string();
    }
    int once = 0;
    std::vector<std::string> duplicated;
    std::vector<std::string> lost;
    for (int s = 0; s < kSenders; ++s) {
      for (int i = s; i < messages_; i += kSenders) {
        const std::string body = body_of(s, i);
        const int count = seen[body];
        // Bodies that were sent are removed, so whatever remains in the map afterwards is a line
        // nobody sent.
        seen.erase(body);
        // A claimed file does not prove that its message went unseen: the kill may have come after
        // the print. Such a body still counts as delivered once, while one with no print is
        // stranded rather than lost.
        if (const auto file = stranded.find(body); file != stranded.end()) {
          file->second += count == 0 ? " (not printed)" : " (printed before the kill)";
        }
        if (count == 1) {
          ++once;
        } else if (count > 1) {
          duplicated.push_back(body + " x" + std::to_string(count));
        } else if (!stranded.contains(body)) {
          lost.push_back(body);
        }
      }
    }
    std::size_t unknown_lines = 0;
    for (const auto& [line, count] : seen) {
      unknown_lines += static_cast<std::size_t>(count);
    }
    const std::size_t inbox_left = static_cast<std::size_t>(
        std::distance(fs::directory_iterator(mailbox() / "inbox"), fs::directory_iterator()));

    std::printf("messages sent                %d (send failures %d)\n", messages_,
                send_failures_.load());
    std::printf("listener runs                %zu (%d SIGKILLed)\n", listener_outputs_.size(),
                kills_);
    std::printf("hook-check runs              %d\n", hook_checks_.load());
    std::printf("lines from listeners         %zu\n", by_listeners);
    std::printf("delivered exactly once       %d\n", once);
    std::printf("duplicated                   %zu\n", duplicated.size());
    std::printf("lost (not stranded)          %zu\n", lost.size());
    std::printf("stranded in claimed/         %zu\n", stranded.size());
    std::printf("cut lines (killed mid-line)  %zu\n", cut_lines);
    std::printf("lines never sent             %zu\n", unknown_lines);
    std::printf("left in inbox/               %zu\n", inbox_left);
    for (const auto& [body, file] : stranded) {
      std::printf("  stranded: %s in claimed/%s\n", body.c_str(), file.c_str());
    }
    for (const std::string& body : duplicated) {
      std::printf("  duplicated: %s\n", body.c_str());
    }
    for (const std::string& body : lost) {
      std::printf("  lost: %s\n", body.c_str());
    }
    // Stranded messages and cut lines are reported but do not fail the soak, as a SIGKILL can
    // cause both.
    const bool sound = duplicated.empty() && lost.empty() && unknown_lines == 0 &&
                       inbox_left == 0 && send_failures_ == 0;
    return sound ? 0 : 1;
  }

  // Held by reference, so the home must outlive the Soak; main() declares it first.
  const VeskHome& home_;
  int messages_;
  int kills_;
  std::atomic<int> sent_{0};
  std::atomic<int> send_failures_{0};
  std::atomic<int> hook_checks_{0};
  std::atomic<bool> sending_done_{false};
  std::mutex mutex_;
  std::string session_id_;
  // Written by one thread each and read after the joins.
  std::vector<std::string> listener_outputs_;
  // Appended to by the checker, then once more by run(), which needs no lock because the checker
  // is joined by then.
  std::string hook_outputs_;
  std::string keeper_error_;
};

}  // namespace
}  // namespace reference_cli

int main(int argc, char** argv) {
  const int messages = argc > 1 ? std::atoi(argv[1]) : 10'000;
  const int kills = argc > 2 ? std::atoi(argv[2]) : 10;
  // atoi gives 0 for text that is no number, so such a message count ends here with the usage line
  // and exit code 2; 1 stands for a failed soak or an exception.
  if (messages < 1 || kills < 0) {
    std::fprintf(stderr, "usage: vesk_soak [messages] [kills]\n");
    return 2;
  }
  int status = 0;
  try {
    const reference_cli::testing::VeskHome home("vesk_soak");
    const auto started = std::chrono::steady_clock::now();
    status = reference_cli::Soak(home, messages, kills).run();
    std::printf("took                         %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vesk_soak: %s\n", error.what());
    status = 1;
  }
  return status;
}
