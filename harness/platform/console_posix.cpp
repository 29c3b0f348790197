#include <unistd.h>

#include "harness/platform/console.h"

namespace harness {
namespace {

// There is no console here: a process behaves as a Windows process without one does.
class NoConsole final : public Console {
 public:
  std::optional<std::uint16_t> text_attributes() override { return std::nullopt; }
  void set_text_attributes(std::uint16_t) override {}
};

}  // namespace

std::unique_ptr<Console> open_stdout_console() {
  return std::make_unique<NoConsole>();
}

bool stdout_is_terminal() {
  return isatty(STDOUT_FILENO) != 0;
}

}  // namespace harness
