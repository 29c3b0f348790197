/*
 * Runs a child until it ends or a deadline passes, and gathers its output, exit code and signal in
 * a ChildRun. run_isolated builds a command and passes it to run_child, which makes a TestChild
 * and calls finish() with a deadline counted from after the start and the writing of the input.
 * What read_stdout_until reads stays in output_, so finish() returns it as well. finish() reaps
 * the child; the destructor kills and reaps one that finish() has not.
 */
#include "process/testing/test_child.h"

#include <stdlib.h>

#include <system_error>
#include <thread>

namespace process::testing {
namespace {

ChildProcess start(ChildCommand command, const std::optional<std::string>& input) {
  if (input) {
    command.stdin_mode = StdinMode::Piped;
  }
  Result<ChildProcess> child = ChildProcess::spawn(command);
  if (!child) {
    throw std::system_error(child.error(), "spawn " + command.program.string());
  }
  if (input) {
    // A child that ends without reading gets a broken pipe here; the test sees that in its
    // output, so the write error itself is of no interest.
    std::optional<InputPipe> in = child->take_stdin();
    (void)in->write_all(*input);
  }
  return std::move(child).value();
}

}  // namespace

TestChild::TestChild(ChildCommand command, const std::optional<std::string>& input)
    : child_(start(std::move(command), input)) {}

TestChild::~TestChild() {
  if (!reaped_) {
    kill();
    (void)child_.wait();
  }
}

bool TestChild::read_stdout_until(const std::function<bool(const std::string&)>& done,
                                  Clock::time_point deadline) {
  while (!done(output_.out)) {
    if (Clock::now() >= deadline) {
      return false;
    }
    Result<bool> open = child_.read_some_outputs(output_, deadline);
    // No more output will come, or reading failed; `done` is asked once more because this last
    // call may still have added text.
    if (!open || !*open) {
      return done(output_.out);
    }
  }
  return true;
}

ChildRun TestChild::finish(Clock::time_point deadline) {
  for (;;) {
    Result<bool> open = child_.read_some_outputs(output_, deadline);
    if (!open || !*open || Clock::now() >= deadline) {
      break;
    }
  }
  // The outputs end a moment before the child does.
  bool ended = false;
  for (;;) {
    Result<bool> state = child_.try_wait();
    // A failed try_wait counts as ended, so the loop does not go on until the deadline; the wait()
    // below then settles the exit code.
    ended = !state || *state;
    if (ended || Clock::now() >= deadline) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds{200});
  }
  ChildRun run;
  run.timed_out = !ended;
  if (run.timed_out) {
    kill();
  }
  Result<int> code = child_.wait();
  reaped_ = true;
  // -1 stands for a timeout or a failed wait. After a timeout the code and signal would only
  // reflect the kill above, so neither is reported.
  run.exit_code = code && !run.timed_out ? *code : -1;
  if (!run.timed_out) {
    run.signal = child_.end_signal();
  }
  run.out = output_.out;
  run.err = output_.err;
  return run;
}

void TestChild::kill() {
  (void)child_.kill();
}

ChildRun run_child(ChildCommand command, const std::optional<std::string>& input,
                   std::chrono::milliseconds timeout) {
  TestChild child(std::move(command), input);
  return child.finish(Clock::now() + timeout);
}

ChildRun run_isolated(const std::filesystem::path& program, std::string name,
                      std::vector<std::string> args, const std::vector<std::string>& env,
                      std::chrono::milliseconds timeout) {
  ChildCommand command;
  command.program = program;
  command.args = std::move(args);
  command.stdin_mode = StdinMode::Empty;
  command.arg0 = std::move(name);
  command.inherit_env = false;
  for (const std::string& entry : env) {
    // Splits at the first '=' only: "A=b=c" gives the name "A" and the value "b=c". Without one,
    // the whole entry is the name and the value is empty.
    const std::size_t eq = entry.find('=');
    command.env.emplace_back(entry.substr(0, eq),
                             eq == std::string::npos ? std::string() : entry.substr(eq + 1));
  }
  return run_child(std::move(command), std::nullopt, timeout);
}

void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // An empty value removes the variable; the C runtime passes the change on to the process
  // environment that children get.
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

}  // namespace process::testing
