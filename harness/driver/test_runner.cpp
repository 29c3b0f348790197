#include "harness/driver/test_runner.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>

#include "harness/driver/result_settling.h"
#include "harness/runtime/bencher.h"
#include "harness/runtime/capture.h"
#include "harness/runtime/panic_payload.h"

namespace harness {
namespace {

// The calling thread's capture for the lifetime of the object, unless capture is off.
class ScopedCapture {
 public:
  explicit ScopedCapture(bool enabled) {
    if (enabled) {
      buffer_ = std::make_shared<CaptureBuffer>();
      previous_ = set_current_capture(buffer_);
    }
  }
  ~ScopedCapture() {
    if (buffer_) {
      set_current_capture(std::move(previous_));
    }
  }
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

  // What the test printed; a thread it started that prints later prints into nothing.
  std::string take_output() { return buffer_ ? buffer_->take() : std::string(); }

 private:
  std::shared_ptr<CaptureBuffer> buffer_;
  std::shared_ptr<CaptureBuffer> previous_;
};

// Calls the body; the payload of the failure it raised, or nothing when it returned.
template <class F>
std::optional<PanicPayload> call_catching(F&& body) {
  try {
    body();
    return std::nullopt;
  } catch (...) {
    PanicPayload payload = current_panic_payload();
    if (!payload.text) {
      report_foreign_exception(payload);
    }
    return payload;
  }
}

}  // namespace

CompletedTest run_test_body(const TestEntry& entry, const RunSettings& settings) {
  CompletedTest done{entry.desc, TestResult::passed(), std::nullopt, {}};
  std::optional<PanicPayload> raised;
  {
    ScopedCapture capture(!settings.no_capture);
    const auto start = std::chrono::steady_clock::now();
    raised = call_catching([&] {
      if (entry.is_benchmark()) {
        Bencher bencher(Bencher::Mode::Once);
        entry.bench(bencher);
      } else {
        entry.test();
      }
    });
    if (settings.time_limits) {
      done.exec_time = Duration::from_chrono(std::chrono::steady_clock::now() - start);
    }
    // The report writes to the console unbuffered: what the test left in the stream buffers
    // (everything without capture, C stdio always) must come out before its result line.
    std::cout.flush();
    std::fflush(stdout);
    done.stdout_bytes = capture.take_output();
  }
  done.result = settle_result(entry.desc, raised, done.exec_time, settings.time_limits);
  return done;
}

CompletedTest run_benchmark(const TestEntry& entry, const RunSettings& settings) {
  CompletedTest done{entry.desc, TestResult::failed(), std::nullopt, {}};
  ScopedCapture capture(!settings.no_capture);
  Bencher bencher(Bencher::Mode::Measure);
  const std::optional<PanicPayload> raised = call_catching([&] { entry.bench(bencher); });
  if (!raised) {
    done.result = TestResult::benchmarked(bencher.summary().value_or(BenchSummary{}));
  }
  done.stdout_bytes = capture.take_output();
  return done;
}

}  // namespace harness
