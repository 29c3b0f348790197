// The helper hands over a seccomp listener, which Windows does not have.
#include "sched/rendezvous.h"

namespace sched {

// Fails for any path, so no Rendezvous comes out of it here.
std::variant<Rendezvous, std::string> Rendezvous::open(const std::filesystem::path&) {
  return std::string("handing over a seccomp listener needs Linux");
}

Rendezvous::Rendezvous(Rendezvous&& other) noexcept
    : socket_(other.socket_), path_(std::move(other.path_)) {
  other.socket_ = -1;
}

// There is no socket to close and no file to remove, as open creates neither.
Rendezvous::~Rendezvous() = default;

// Returns at once, without waiting for the deadline or reading the stop flag.
std::variant<int, std::string> Rendezvous::accept_listener(int,
                                                           std::chrono::steady_clock::time_point,
                                                           const std::atomic<bool>&) {
  return std::string("handing over a seccomp listener needs Linux");
}

// A returned text means failure; nullopt would tell the caller that the listener was delivered.
std::optional<std::string> hand_over(const std::filesystem::path&, int, std::string_view) {
  return std::string("handing over a seccomp listener needs Linux");
}

}  // namespace sched
