#include "harness/runtime/thread_info.h"

#include <optional>
#include <thread>

namespace harness {
namespace {

// Static initialisation runs on the thread that enters main.
const std::thread::id kMainThread = std::this_thread::get_id();

thread_local std::optional<std::string> tls_thread_name;

}  // namespace

std::string current_thread_name() {
  if (tls_thread_name) {
    return *tls_thread_name;
  }
  return std::this_thread::get_id() == kMainThread ? "main" : "<unnamed>";
}

void set_current_thread_name(std::string_view name) {
  // A reused worker is renamed for every test; assigning in place keeps the allocation.
  if (tls_thread_name) {
    tls_thread_name->assign(name);
  } else {
    tls_thread_name.emplace(name);
  }
}

}  // namespace harness
