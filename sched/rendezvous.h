#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace sched {

// The meeting point where a run's helper (sched_exec) hands race_soak the listener of the filter
// it installed: a Unix socket at a path in a folder only this user can reach. Owns the socket
// and removes its file when dropped.
class Rendezvous {
 public:
  // Listens at `path`; the error says why it cannot.
  static std::variant<Rendezvous, std::string> open(const std::filesystem::path& path);

  Rendezvous(Rendezvous&& other) noexcept;
  Rendezvous& operator=(Rendezvous&&) = delete;
  ~Rendezvous();

  // Waits until `deadline`, or until `stop` is set, for process `helper` to hand over its
  // listener: the descriptor (close-on-exec), or why none came (the helper's own message when it
  // could not install the filter). A connection from any other process is refused.
  std::variant<int, std::string> accept_listener(int helper,
                                                 std::chrono::steady_clock::time_point deadline,
                                                 const std::atomic<bool>& stop);

 private:
  Rendezvous(int socket, std::filesystem::path path) : socket_(socket), path_(std::move(path)) {}
  int socket_ = -1;
  std::filesystem::path path_;
};

// The helper's side: hands `listener` to the rendezvous at `path`, or, when `listener` is
// negative, the message `error`. Returns what went wrong, if anything.
std::optional<std::string> hand_over(const std::filesystem::path& path, int listener,
                                     std::string_view error);

}  // namespace sched
