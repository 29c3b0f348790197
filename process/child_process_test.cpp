/*
 * Runs a small test program, and on POSIX also /bin/sh, as real child processes and checks what
 * ChildProcess promises about arguments, environment, pipes, deadlines, killing and spawn errors.
 * A test usually builds a ChildCommand with program(), launches it with start() and lets finish()
 * drain the outputs and collect the exit code; tests about timing or killing drive the child by
 * hand. The first argument picks what the test program does. Waits for something that should
 * happen are mostly bounded by 10 s, so that a hang shows as a failure.
 */
#include "process/child_process.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/testing/eventually.h"
#include "process/testing/inheritable_pipe.h"
#include "process/testing/test_child.h"
#include "process/testing/test_program.h"

namespace process {
namespace {

using testing::test_program_path;

ChildCommand program(std::vector<std::string> args, StdinMode stdin_mode = StdinMode::Empty) {
  return {test_program_path(), std::move(args), {}, stdin_mode};
}

// A function that returns a value cannot use the ASSERT macros, and without a child there is
// nothing to return, so a failed spawn records its message and aborts the whole test program.
ChildProcess start(const ChildCommand& command) {
  Result<ChildProcess> child = ChildProcess::spawn(command);
  if (!child) {
    ADD_FAILURE() << "spawn: " << child.error().message();
    std::abort();
  }
  return std::move(child).value();
}

// wait() gives -1 for a killed child, so an exit_code of -1 can also be a real result; finish()
// overwrites the default on every path.
struct Finished {
  ChildOutput output;
  int exit_code = -1;
};

// Whether the child has ended, or the question failed.
bool has_ended(ChildProcess& child) {
  // A failed query counts as an end, so that polling stops at once instead of using up its time
  // limit; the wait() that follows can then report the error.
  const Result<bool> ended = child.try_wait();
  return !ended || *ended;
}

// Reads both outputs to their ends, then waits for the child, all within 10 s.
Finished finish(ChildProcess& child) {
  // One deadline covers both the reading and the wait for the end. Dropping the child's input
  // comes first, because a child that reads to the end of its input would otherwise never finish
  // its output.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  (void)child.take_stdin();
  Finished run;
  // Three states matter here: true while a pipe is open, false once both have ended, or an error.
  // Starting at true lets the loop run its first read.
  Result<bool> open = true;
  while (open && *open && std::chrono::steady_clock::now() < deadline) {
    open = child.read_some_outputs(run.output, deadline);
  }
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(open) << open.error().message();
  EXPECT_FALSE(open && *open) << "the outputs did not end within 10 s";
  // What remains of the shared 10 s: outputs that end after 7 s leave the child 3 s to exit.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // wait() has no time limit, so the end is polled for first and a child that is still running is
  // killed; otherwise one stuck child would hang the test run.
  if (!harness::fixture::eventually([&] { return has_ended(child); }, left)) {
    ADD_FAILURE() << "the child did not end within 10 s";
    (void)child.kill();
  }
  Result<int> code = child.wait();
  EXPECT_TRUE(code) << code.error().message();
  // -2 marks a failed wait() and stays distinct from the -1 of a killed child.
  run.exit_code = code ? *code : -2;
  return run;
}

// Each argument after the first is one that a shell or careless joining would change: a space,
// nothing at all, a variable, a quote with a backslash, a wildcard and a two-byte UTF-8 character.
// On Windows the arguments travel as one line, where the empty one becomes "" and a"b\c becomes
// "a\"b\c": the quote gains a backslash, while a backslash before an ordinary letter stays single.
TEST(ChildProcess, PassesArgumentsVerbatimWithoutAShell) {
  ChildProcess child =
      start(program({"print-args", "two words", "", "$HOME", "a\"b\\c", "*", "\xC3\xA9"}));
  const Finished run = finish(child);
  // The brackets make the empty argument visible as a line of its own, so losing it would change
  // the output.
  EXPECT_EQ(run.output.out, "[two words]\n[]\n[$HOME]\n[a\"b\\c]\n[*]\n[\xC3\xA9]\n");
  EXPECT_EQ(run.exit_code, 0);
}

TEST(ChildProcess, InheritsTheEnvironmentWithOverridesInOrder) {
  // These must be set before the spawn, as the child's environment is built from this process's at
  // that moment.
  testing::set_environment_variable("RACE_TEST_INHERITED", "kept");
  testing::set_environment_variable("RACE_TEST_REPLACED", "old");
  ChildCommand command =
      program({"print-env", "RACE_TEST_INHERITED", "RACE_TEST_REPLACED", "RACE_TEST_NEW"});
  // Overrides apply in order and a later one wins, so RACE_TEST_NEW ends as "second".
  command.env = {
      {"RACE_TEST_REPLACED", "new"}, {"RACE_TEST_NEW", "first"}, {"RACE_TEST_NEW", "second"}};
  ChildProcess child = start(command);
  const Finished run = finish(child);
  // Cleared before the checks, because later tests in this process share its environment.
  testing::set_environment_variable("RACE_TEST_INHERITED", std::nullopt);
  testing::set_environment_variable("RACE_TEST_REPLACED", std::nullopt);
  EXPECT_EQ(run.output.out,
            "RACE_TEST_INHERITED=kept\nRACE_TEST_REPLACED=new\nRACE_TEST_NEW=second\n");
}

TEST(ChildProcess, CanStartWithExactlyTheGivenEnvironmentAndName) {
  testing::set_environment_variable("RACE_TEST_INHERITED", "kept");
  ChildCommand command = program({"print-env", "RACE_TEST_INHERITED", "RACE_TEST_NEW"});
  command.env = {{"RACE_TEST_NEW", "only"}};
  // The variable set above has a value in this process, so if anything were inherited the child
  // would print "kept" instead of <unset>.
  command.inherit_env = false;
  ChildProcess child = start(command);
  const Finished run = finish(child);
  testing::set_environment_variable("RACE_TEST_INHERITED", std::nullopt);
  EXPECT_EQ(run.output.out, "RACE_TEST_INHERITED=<unset>\nRACE_TEST_NEW=only\n");

  ChildProcess by_path = start(program({"print-name"}));
  EXPECT_EQ(finish(by_path).output.out, test_program_path().string() + "\n");
  // Assigning a whole new command also drops the env and inherit_env settings made above.
  command = program({"print-name"});
  // arg0 changes only the name the child sees; the program that runs is still the one at
  // test_program_path().
  command.arg0 = "renamed";
  ChildProcess renamed = start(command);
  EXPECT_EQ(finish(renamed).output.out, "renamed\n");
}

TEST(ChildProcess, FeedsPipedInputAndGivesEmptyInputAsEndOfInput) {
  ChildProcess piped = start(program({"echo-stdin"}, StdinMode::Piped));
  std::optional<InputPipe> input = piped.take_stdin();
  ASSERT_TRUE(input);
  // The pipe is handed over once; a second take gives none.
  EXPECT_FALSE(piped.take_stdin());
  // write_all() and kill() return a std::error_code, which converts to true on an error, so
  // EXPECT_FALSE means success here and below.
  EXPECT_FALSE(input->write_all("token\n"));
  // The test owns the pipe now, so finish() cannot close it; left open, the child would wait for
  // more input and its output would not end.
  input->close();
  EXPECT_EQ(finish(piped).output.out, "token\n");

  ChildProcess empty = start(program({"echo-stdin"}, StdinMode::Empty));
  EXPECT_FALSE(empty.take_stdin());
  const Finished run = finish(empty);
  EXPECT_EQ(run.output.out, "");
  EXPECT_EQ(run.exit_code, 0);
}

// Reading standard output to its end before touching standard error would deadlock: the child
// would block on a full error pipe and never reach its 1,048,576 bytes of standard output.
TEST(ChildProcess, ReadsBothOutputsAtOnce) {
  // Far more than a pipe holds, written to standard error before standard output.
  constexpr std::size_t kSize = 1 << 20;
  ChildProcess child = start(program({"flood", std::to_string(kSize)}));
  const Finished run = finish(child);
  EXPECT_EQ(run.output.out.size(), kSize);
  EXPECT_EQ(run.output.err.size(), kSize);
}

TEST(ChildProcess, ReadsSomeOutputsUntilADeadline) {
  using Clock = std::chrono::steady_clock;
  ChildProcess quiet = start(program({"sleep"}));
  ChildOutput output;
  // Reaching the deadline is not an error: the result is true, for still open, and nothing is
  // added to the output.
  EXPECT_EQ(quiet.read_some_outputs(output, Clock::now() + std::chrono::milliseconds(20)).value(),
            true);
  EXPECT_EQ(output.out + output.err, "");
  EXPECT_FALSE(quiet.kill());
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  // A true result says only that a pipe is still open, so the call is repeated until it gives
  // false; the clock bounds the loop.
  while (quiet.read_some_outputs(output, deadline).value() && Clock::now() < deadline) {
  }
  EXPECT_EQ(quiet.read_some_outputs(output, deadline).value(), false) << "both pipes ended";
  EXPECT_EQ(*quiet.wait(), -1);

  // Both pipes are read as bytes arrive, whichever the child fills first.
  constexpr std::size_t kSize = 1 << 20;
  // Reads append to output, which is still empty after the quiet child, so the sizes below count
  // this child's bytes alone.
  ChildProcess flood = start(program({"flood", std::to_string(kSize)}));
  // With the greatest time point as deadline there is no time limit; the loop ends when both pipes
  // do.
  while (flood.read_some_outputs(output, Clock::time_point::max()).value()) {
  }
  EXPECT_EQ(output.out.size(), kSize);
  EXPECT_EQ(output.err.size(), kSize);
  EXPECT_EQ(*flood.wait(), 0);
}

TEST(ChildProcess, WriteToAClosedInputFailsWithoutSignal) {
  ChildProcess child = start(program({"close-stdin-and-wait"}, StdinMode::Piped));
  std::optional<InputPipe> input = child.take_stdin();
  std::optional<OutputPipe> out = child.take_stdout();
  ASSERT_TRUE(input && out);
  std::array<char, 16> buffer{};
  std::string seen;
  // A read may return part of the line, such as "clo" and then "sed\n", so the pieces are joined
  // until the newline arrives.
  while (seen.find('\n') == std::string::npos) {
    Result<std::size_t> got = out->read(buffer);
    // Zero bytes mean the end of the output; without this check a child that ended early would
    // keep the loop running forever.
    ASSERT_TRUE(got && *got > 0);
    seen.append(buffer.data(), *got);
  }
  // This line tells that the child has closed its input. A write before that could still fit into
  // the pipe's buffer and succeed.
  ASSERT_EQ(seen, "closed\n");
  // On POSIX, writing to a pipe without a reader raises SIGPIPE, which by default ends the
  // process, here the test itself; the failure has to come back as an error code instead.
  const std::error_code error = input->write_all("anything");
  EXPECT_TRUE(error == std::errc::broken_pipe) << error.message();
  EXPECT_FALSE(child.kill());
  EXPECT_EQ(*child.wait(), -1);
}

TEST(ChildProcess, TryWaitKillAndWait) {
  ChildProcess child = start(program({"sleep"}));
  EXPECT_EQ(child.try_wait().value(), false);
  EXPECT_FALSE(child.kill());
  Result<int> code = child.wait();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, -1);
  // The end is remembered, so try_wait(), kill() and wait() can all be called again after a wait()
  // and give consistent answers.
  EXPECT_EQ(child.try_wait().value(), true);
  EXPECT_FALSE(child.kill()) << "killing an ended child is harmless";
  EXPECT_EQ(*child.wait(), -1);

  ChildProcess exits = start(program({"exit", "3"}));
  // The polling result is not checked, since the wait() below blocks until the end anyway and
  // checks the code.
  harness::fixture::eventually([&] { return exits.try_wait().value(); }, std::chrono::seconds(10),
                               std::chrono::milliseconds(5));
  EXPECT_EQ(exits.wait().value(), 3);
}

TEST(ChildProcess, WaitUntilEndsAtTheChildsEndOrTheDeadline) {
  using Clock = std::chrono::steady_clock;
  ChildProcess sleeper = start(program({"sleep"}));
  // False means the deadline came first; the child is untouched and can still be killed or waited
  // for.
  EXPECT_EQ(sleeper.wait_until(Clock::now() + std::chrono::milliseconds(20)).value(), false);
  EXPECT_FALSE(sleeper.kill());
  EXPECT_EQ(sleeper.wait_until(Clock::now() + std::chrono::seconds(10)).value(), true);
  EXPECT_EQ(sleeper.wait().value(), -1);

  ChildProcess exits = start(program({"exit", "4"}));
  EXPECT_EQ(exits.wait_until(Clock::now() + std::chrono::seconds(10)).value(), true);
  EXPECT_EQ(exits.wait().value(), 4);
}

// A child gets its own pipe ends and nothing else: one started while another thread starts
// children must not hold their pipes open, or their output would not end when they do.
TEST(ChildProcess, ChildrenStartedAtOnceHoldOnlyTheirOwnPipes) {
  using Clock = std::chrono::steady_clock;
  // Only the starter thread touches this vector until join() returns, so it needs no lock; the
  // stop flag is shared and therefore atomic.
  std::vector<ChildProcess> sleepers;
  std::atomic<bool> stop{false};
  std::thread starter([&] {
    // The limit of 40 bounds how many processes pile up if the loop below is slow.
    while (!stop && sleepers.size() < 40) {
      sleepers.push_back(start(program({"sleep"})));
    }
  });
  for (int i = 0; i < 20; ++i) {
    ChildProcess echo = start(program({"echo-stdin"}, StdinMode::Piped));
    // The taken pipe is a temporary that closes at the end of this statement, which gives the
    // child its end of input.
    EXPECT_FALSE(echo.take_stdin()->write_all("x"));
    ChildOutput output;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    bool open = true;
    while (open && Clock::now() < deadline) {
      open = echo.read_some_outputs(output, deadline).value();
    }
    EXPECT_FALSE(open) << "the output of child " << i << " never ended";
    EXPECT_EQ(output.out, "x");
    // The child may or may not have exited by now, so its code could be 0 or -1; only the success
    // of wait() is checked.
    EXPECT_FALSE(echo.kill());
    EXPECT_TRUE(echo.wait());
  }
  stop = true;
  starter.join();
  for (ChildProcess& sleeper : sleepers) {
    EXPECT_FALSE(sleeper.kill());
    EXPECT_TRUE(sleeper.wait());
  }
}

// A handle of this process that any child could inherit, as a pipe end of a child that another
// thread is starting, stays out of a child: once this process closes its copy, no process holds
// that pipe end although the child still runs.
TEST(ChildProcess, GivesTheChildNoOtherHandleOfThisProcess) {
  // The pipe must exist before the child starts, or there would be nothing to inherit.
  testing::InheritablePipe pipe;
  testing::TestChild child(program({"sleep"}), std::nullopt);
  // Shows that the probe can see an open write end; otherwise a false below would prove nothing.
  ASSERT_TRUE(pipe.write_end_held()) << "this process's own write end does not show";
  pipe.close_write_end();
  // The look comes before the check that the child runs. A child that had ended would hold no
  // handles, and the result would be false whatever it had inherited.
  const bool held = pipe.write_end_held();
  ASSERT_TRUE(testing::process_running(child.pid())) << "the child ended before the look";
  EXPECT_FALSE(held) << "the child inherited a pipe end it was not given";
}

#ifndef _WIN32  // A shell and its background child, and the signal that ended it.
TEST(ChildProcess, KillReachesTheWholeGroupOfItsOwn) {
  using Clock = std::chrono::steady_clock;
  // The shell's background sleep holds the output pipe: it ends only when the sleep ends too.
  ChildCommand command{"/bin/sh", {"-c", "sleep 60 & echo started; wait"}, {}, StdinMode::Empty};
  command.own_group = true;
  ChildProcess child = start(command);
  ChildOutput output;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  // The shell echoes only after launching its background sleep, so once this text arrives there is
  // a second process for the kill to reach.
  while (output.out.empty() && child.read_some_outputs(output, deadline).value() &&
         Clock::now() < deadline) {
  }
  ASSERT_EQ(output.out, "started\n");
  EXPECT_FALSE(child.kill());
  EXPECT_EQ(child.wait().value(), -1);
  EXPECT_EQ(child.end_signal(), SIGKILL);
  // A surviving sleep would hold the pipe for 60 s, well beyond the 10 s deadline, so it cannot
  // pass for a killed one.
  while (child.read_some_outputs(output, deadline).value() && Clock::now() < deadline) {
  }
  EXPECT_FALSE(child.read_some_outputs(output, deadline).value())
      << "the shell's own child outlived the kill";
}

TEST(ChildProcess, KillEndsTheGroupOfAChildThatHasAlreadyExited) {
  using Clock = std::chrono::steady_clock;
  // The shell exits at once; its background sleep holds the output pipe.
  ChildCommand command{"/bin/sh", {"-c", "sleep 60 & echo started"}, {}, StdinMode::Empty};
  command.own_group = true;
  ChildProcess child = start(command);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  // finish() would not do here: it reads the outputs to their end first, and the background sleep
  // keeps them open.
  harness::fixture::eventually([&] { return has_ended(child); }, std::chrono::seconds(10));
  ASSERT_EQ(child.try_wait().value(), true);
  EXPECT_EQ(child.wait().value(), 0);
  EXPECT_FALSE(child.kill());
  ChildOutput output;
  while (child.read_some_outputs(output, deadline).value() && Clock::now() < deadline) {
  }
  EXPECT_FALSE(child.read_some_outputs(output, deadline).value())
      << "the background sleep outlived the kill";
  EXPECT_EQ(output.out, "started\n");
  // The child keeps its own end.
  EXPECT_EQ(child.wait().value(), 0);
  // The child exited by itself before the kill, so no signal is reported for it.
  EXPECT_EQ(child.end_signal(), std::nullopt);
}

TEST(ChildProcess, GivesTheChildOnlyItsThreeStandardDescriptors) {
  // A descriptor this process holds without close-on-exec, as one inherited from its parent; high,
  // so that the child's own listing never takes its number.
  const int leaked = ::fcntl(STDERR_FILENO, F_DUPFD, 50);
  ASSERT_GE(leaked, 50);
  ChildProcess child = start(program({"list-fds"}));
  const Finished run = finish(child);
  ::close(leaked);
  std::vector<std::string> fds;
  std::istringstream lines(run.output.out);
  for (std::string line; std::getline(lines, line);) {
    fds.push_back(line);
  }
  for (const char* standard : {"0", "1", "2"}) {
    EXPECT_NE(std::find(fds.begin(), fds.end(), standard), fds.end()) << standard;
  }
  EXPECT_EQ(std::find(fds.begin(), fds.end(), std::to_string(leaked)), fds.end())
      << "the child inherited descriptor " << leaked << ": " << run.output.out;
  // Its own listing's descriptor is the only other one.
  EXPECT_LE(fds.size(), 4u) << run.output.out;
}

TEST(EndAdoptedProcesses, EndsTheOrphansOfAChildThatHasEnded) {
  // Has to come before the child starts, so that this process is already the one to receive
  // orphans when the shell exits.
  ASSERT_FALSE(adopt_orphans());
  // The shell exits at once; its background sleep, no longer anyone's child, comes to us.
  ChildCommand command{
      "/bin/sh", {"-c", "sleep 60 </dev/null >/dev/null 2>&1 & echo $!"}, {}, StdinMode::Empty};
  ChildProcess child = start(command);
  // The sleep's streams all point to /dev/null, so it does not hold the output pipe and finish()
  // returns as soon as the shell is done.
  const Finished run = finish(child);
  // The shell prints the sleep's process id; stoll stops at the newline, so "1234\n" gives 1234.
  const std::int64_t orphan = std::stoll(run.output.out);
  // Proves the orphan was alive beforehand, so that its absence later is the work of
  // end_adopted_processes().
  ASSERT_TRUE(testing::process_running(orphan));
  const std::vector<std::int64_t> ended = end_adopted_processes();
  EXPECT_NE(std::find(ended.begin(), ended.end(), orphan), ended.end());
  EXPECT_FALSE(testing::process_exists(orphan)) << "the orphan was not ended and reaped";
}
#endif

TEST(ChildProcess, DiscardsStandardErrorWhenAsked) {
  constexpr std::size_t kSize = 1 << 20;
  ChildCommand command = program({"flood", std::to_string(kSize)});
  command.discard_stderr = true;
  ChildProcess child = start(command);
  // Discarded errors have no pipe, so there is none to take, yet the child can still write its
  // full 1 MiB to standard error without blocking.
  EXPECT_FALSE(child.take_stderr());
  const Finished run = finish(child);
  EXPECT_EQ(run.output.out.size(), kSize);
  EXPECT_EQ(run.output.err, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(child.end_signal(), std::nullopt);
}

TEST(ChildProcess, SpawnReportsErrors) {
  struct Case {
    const char* name;
    ChildCommand command;
    std::errc error;
  };
  // Strings with a NUL inside are built with an explicit length, as the plain constructor would
  // stop at the NUL: "print-args", the NUL and "x" make 10 + 1 + 1 = 12.
  const Case cases[] = {
      {"missing program",
       {"/nonexistent/vesk", {}, {}, StdinMode::Empty},
       std::errc::no_such_file_or_directory},
      {"not searched on PATH",
       {"sh", {"-c", "true"}, {}, StdinMode::Empty},
       std::errc::no_such_file_or_directory},
      {"NUL in an argument", program({std::string("print-args\0x", 12)}),
       std::errc::invalid_argument},
      {"NUL in a variable",
       {test_program_path(), {}, {{"A", std::string("b\0c", 3)}}, StdinMode::Empty},
       std::errc::invalid_argument},
      {"NUL in a variable's name",
       {test_program_path(), {}, {{std::string("A\0B", 3), "c"}}, StdinMode::Empty},
       std::errc::invalid_argument},
      // It would set a variable named A, to B=c.
      {"= in a variable's name",
       {test_program_path(), {}, {{"A=B", "c"}}, StdinMode::Empty},
       std::errc::invalid_argument},
      {"NUL in the program name",
       [] {
         // program() takes no arg0, so a lambda called on the spot sets it while the table is
         // being built.
         ChildCommand command = program({"print-name"});
         command.arg0 = std::string("a\0b", 3);
         return command;
       }(),
       std::errc::invalid_argument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ChildProcess> child = ChildProcess::spawn(c.command);
    ASSERT_FALSE(child);
    // Comparing with std::errc goes through the portable error condition, so one table serves the
    // differing system codes of each platform.
    EXPECT_TRUE(child.error() == c.error) << child.error().message();
  }
}

}  // namespace
}  // namespace process
