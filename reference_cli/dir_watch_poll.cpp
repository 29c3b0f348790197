#include <algorithm>
#include <thread>

#include "reference_cli/dir_watch.h"

namespace reference_cli {
namespace {

// Short enough to keep delivery latency low, long enough to keep an idle listener cheap.
constexpr std::chrono::milliseconds kPollInterval{5};

}  // namespace

struct DirWatch::Impl {};

DirWatch::DirWatch(const std::vector<std::filesystem::path>&) : impl_(std::make_unique<Impl>()) {}

DirWatch::~DirWatch() = default;

void DirWatch::wait(std::chrono::milliseconds timeout) {
  std::this_thread::sleep_for(std::clamp(timeout, std::chrono::milliseconds{0}, kPollInterval));
}

}  // namespace reference_cli
