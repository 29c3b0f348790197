#include "harness/runtime/thread_info.h"

#include <thread>
#include <utility>

namespace harness {
namespace {

// Static initialisation runs on the thread that enters main.
const std::thread::id kMainThread = std::this_thread::get_id();

// A plain pointer, for the reason given at the capture's: a thread_local with a destructor can
// block the exit of a MinGW-w64 process.
thread_local std::string* tls_thread_name = nullptr;

}  // namespace

std::string current_thread_name() {
  if (tls_thread_name != nullptr) {
    return *tls_thread_name;
  }
  return std::this_thread::get_id() == kMainThread ? "main" : "<unnamed>";
}

void set_current_thread_name(std::string_view name) {
  // A reused worker is renamed for every test; assigning in place keeps the allocation.
  if (tls_thread_name != nullptr) {
    tls_thread_name->assign(name);
  } else {
    tls_thread_name = new std::string(name);
  }
}

void forget_current_thread_name() {
  delete std::exchange(tls_thread_name, nullptr);
}

}  // namespace harness
