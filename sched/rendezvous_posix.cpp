/*
 * Passes a file descriptor from one process to another over a Unix stream socket. The receiving
 * side binds and listens in open; accept_listener then waits for a connection, checks the peer's
 * process id and reads one message. The sending side, hand_over, connects and sends that message,
 * whose first byte tells whether a descriptor travels with it as ancillary data or error text
 * follows. The socket must be listening before the sender connects. The receiver's waits are cut
 * into short slices so that the stop flag is noticed.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sched/rendezvous.h"

namespace sched {
namespace {

using Clock = std::chrono::steady_clock;

// How long one wait lasts at most, so that a stop request is seen promptly.
constexpr std::chrono::milliseconds kSlice{20};
// A message tells which it is: 'L' with the listener attached, 'E' with the helper's error.
constexpr char kListenerTag = 'L';
constexpr char kErrorTag = 'E';
constexpr std::size_t kMaxMessage = 4096;

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

std::optional<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The terminating zero must fit too: with Linux's 108-byte sun_path, the longest path accepted
  // has 107 bytes.
  if (text.size() >= sizeof(address.sun_path)) {
    return std::nullopt;
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Waits for `fd` to become readable until `deadline` or `stop`: false when it did not.
bool wait_readable(int fd, Clock::time_point deadline, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    const auto now = Clock::now();
    if (now >= deadline) {
      return false;
    }
    // With 50 ms left the waits are 20, 20 and about 10 ms. The last part of a millisecond is
    // rounded up below, since a timeout of 0 would make poll return at once and the loop spin
    // until the deadline.
    const auto slice = std::min<Clock::duration>(deadline - now, kSlice);
    pollfd watched{fd, POLLIN, 0};
    const int ready =
        ::poll(&watched, 1, int(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
    if (ready > 0) {
      return true;
    }
    if (ready < 0 && errno != EINTR) {
      return false;
    }
  }
  return false;
}

class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::variant<Rendezvous, std::string> Rendezvous::open(const std::filesystem::path& path) {
  const auto address = address_of(path);
  if (!address) {
    return "the socket path " + path.string() + " is too long";
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return errno_text("cannot create a socket");
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
      ::listen(fd, 4) != 0) {
    // The text is built before close, which may overwrite errno.
    std::string error = errno_text("cannot listen at " + path.string());
    ::close(fd);
    return error;
  }
  return Rendezvous(fd, path);
}

Rendezvous::Rendezvous(Rendezvous&& other) noexcept
    : socket_(other.socket_), path_(std::move(other.path_)) {
  // The moved-from object must give up the socket, or its destructor would close it and delete the
  // file under the new owner.
  other.socket_ = -1;
}

Rendezvous::~Rendezvous() {
  if (socket_ >= 0) {
    ::close(socket_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
}

std::variant<int, std::string> Rendezvous::accept_listener(int helper, Clock::time_point deadline,
                                                           const std::atomic<bool>& stop) {
  for (;;) {
    if (!wait_readable(socket_, deadline, stop)) {
      return std::string(stop.load() ? "the run ended before its helper handed over the listener"
                                     : "the helper did not hand over the listener in time");
    }
    const OwnedFd peer(::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC));
    if (peer.get() < 0) {
      continue;
    }
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    // The kernel records the peer's process id when it connects, so the message plays no part in
    // this check. A refused peer is closed by its OwnedFd, and the loop waits on with the same
    // deadline.
    if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        credentials.pid != helper) {
      continue;
    }
    if (!wait_readable(peer.get(), deadline, stop)) {
      return std::string("the helper connected but sent nothing in time");
    }
    char message[kMaxMessage];
    iovec data{message, sizeof(message)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
    // The flag makes the received descriptor close-on-exec as it arrives, leaving no moment in
    // which another thread's exec could inherit it.
    const ssize_t got = ::recvmsg(peer.get(), &header, MSG_CMSG_CLOEXEC);
    int listener = -1;
    for (cmsghdr* part = CMSG_FIRSTHDR(&header); part != nullptr;
         part = CMSG_NXTHDR(&header, part)) {
      if (part->cmsg_level == SOL_SOCKET && part->cmsg_type == SCM_RIGHTS) {
        std::memcpy(&listener, CMSG_DATA(part), sizeof(int));
      }
    }
    if (got >= 1 && message[0] == kListenerTag && listener >= 0) {
      return listener;
    }
    // A descriptor that came without the listener tag already belongs to this process, so it is
    // closed here to avoid a leak.
    if (listener >= 0) {
      ::close(listener);
    }
    if (got >= 1 && message[0] == kErrorTag) {
      // The length comes from the bytes received, as no terminator is sent: "Ebad" arrives as 4
      // bytes and yields "bad".
      return std::string(message + 1, std::size_t(got - 1));
    }
    return std::string("the helper's message was not understood");
  }
}

std::optional<std::string> hand_over(const std::filesystem::path& path, int listener,
                                     std::string_view error) {
  const auto address = address_of(path);
  if (!address) {
    return "the socket path " + path.string() + " is too long";
  }
  const OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    return errno_text("cannot create a socket");
  }
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
    return errno_text("cannot connect to " + path.string());
  }
  // The tag also serves as the ordinary data byte that a stream socket needs to carry ancillary
  // data.
  std::string message(1, listener >= 0 ? kListenerTag : kErrorTag);
  if (listener < 0) {
    // Leaves room for the tag, so that the whole message fits the receiver's single 4096-byte
    // read.
    message += error.substr(0, kMaxMessage - 1);
  }
  iovec data{message.data(), message.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header{};
  header.msg_iov = &data;
  header.msg_iovlen = 1;
  if (listener >= 0) {
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
    cmsghdr* part = CMSG_FIRSTHDR(&header);
    part->cmsg_level = SOL_SOCKET;
    part->cmsg_type = SCM_RIGHTS;
    part->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(part), &listener, sizeof(int));
  }
  // The receiver gets its own duplicate of the descriptor, so the caller still owns `listener`.
  // With MSG_NOSIGNAL a vanished peer gives an error here instead of a SIGPIPE that would end the
  // process.
  if (::sendmsg(fd.get(), &header, MSG_NOSIGNAL) != ssize_t(message.size())) {
    return errno_text("cannot send the listener");
  }
  return std::nullopt;
}

}  // namespace sched
