/*
 * Runs the real vesk executable as child processes in a throw-away home and checks exit codes,
 * both output streams and the files left behind. A typical test starts a listener, waits until its
 * session id shows up in info.json, sends messages from further processes, then stops the listener
 * and compares everything it printed. Messages that no listener took are fetched with a hook
 * check, which finds the mailbox through that session id. The wait for the id matters: before it,
 * a listener may not be ready, and after a restart the old id is still in the file. Each test has
 * a home of its own, so mailbox names can repeat.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "harness/testing/eventually.h"
#include "harness/testing/read_file.h"
#include "harness/testing/text_lines.h"
#include "process/testing/test_child.h"
#include "process/text.h"
#include "reference_cli/testing/vesk_home.h"

namespace reference_cli {
namespace {

namespace fs = std::filesystem;
using process::testing::Clock;
using Child = process::testing::TestChild;
using Finished = process::testing::ChildRun;
using harness::fixture::complete_lines;
using harness::fixture::eventually;
using harness::fixture::read_file;
using harness::fixture::write_file;
using testing::kVeskWait;

std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Every path below `root`, relative, sorted: a picture of the state to compare.
std::vector<std::string> tree_listing(const fs::path& root) {
  std::vector<std::string> entries;
  // A root that cannot be opened yields the end iterator and so an empty listing; the error code
  // covers only this opening, not the later steps.
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(root, ignored);
       it != fs::recursive_directory_iterator(); ++it) {
    entries.push_back(fs::relative(it->path(), root).string());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The bodies of the message files in a mailbox folder (file: sender line, then the body).
std::vector<std::string> bodies_in(const fs::path& folder) {
  std::vector<std::string> bodies;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string content = read_file(entry.path());
    // "tester\nhello" gives "hello". Without a line feed `find` returns npos, and npos + 1 wraps
    // to 0, so the whole content is kept.
    bodies.push_back(content.substr(content.find('\n') + 1));
  }
  return bodies;
}

// The test framework builds a new fixture object for each test, and with it a new empty home, so
// no test sees the mailboxes of another.
class VeskCli : public ::testing::Test {
 protected:
  std::vector<std::pair<std::string, std::string>> env(const std::string& session_id = "") const {
    std::vector<std::pair<std::string, std::string>> variables = home_.env();
    // The variable is passed even when the id is empty. The hook check treats an empty value like
    // an unset one, which the "blank, no env" case below relies on.
    variables.emplace_back("VESK_SESSION_ID", session_id);
    return variables;
  }

  Finished vesk(const std::vector<std::string>& args,
                const std::optional<std::string>& input = std::nullopt,
                const std::string& env_session_id = "") const {
    return process::testing::run_child(
        {VESK_EXECUTABLE, args, env(env_session_id), process::StdinMode::Empty}, input, kVeskWait);
  }

  // `send` drops one trailing line feed from the body, so "x" and "x\n" are stored alike.
  Finished send(const std::string& name, const std::string& body) const {
    return vesk({"send", name, "tester"}, body);
  }

  Finished hook_check(const std::string& session_id) const {
    // The id is pasted into the JSON without escaping. That suits the hex ids of listeners; ids
    // with quotes or control characters need hand-written input, as in the error line test.
    return vesk({"hook-check"}, R"({"session_id":")" + session_id + R"("})");
  }

  // The default `--setup` lets the listener create its mailbox. Without it `poll` refuses an
  // unknown name, so a test may pass an empty list only once the mailbox exists.
  std::unique_ptr<Child> start_listener(const std::string& name,
                                        std::vector<std::string> options = {"--setup"}) const {
    std::vector<std::string> args{"poll", name, "listen"};
    args.insert(args.end(), options.begin(), options.end());
    return std::make_unique<Child>(
        process::ChildCommand{VESK_EXECUTABLE, args, env(), process::StdinMode::Empty},
        std::nullopt);
  }

  fs::path mailbox(const std::string& name) const { return home_.mailbox(name); }

  // The session id of the listener's info.json once it differs from `previous`; "" at the deadline.
  std::string wait_for_session(const std::string& name, const std::string& previous = "") const {
    std::string session;
    // The outcome of the wait is not returned; on a timeout `session` just stays empty. Callers
    // therefore compare the result with "" before they go on.
    eventually(
        [&] {
          const auto info =
              nlohmann::json::parse(read_file(mailbox(name) / "info.json"), nullptr, false);
          // The order of the tests matters: a failed parse gives a value that is no object, and
          // the member is looked up only once it is known to exist and to be text. Each false
          // makes `eventually` try again until the time is up.
          if (!info.is_object() || !info.contains("session_id") ||
              !info["session_id"].is_string() || info["session_id"] == previous) {
            return false;
          }
          session = info["session_id"];
          return true;
        },
        kVeskWait);
    return session;
  }

  // Stops the listener through `stop`, then collects everything it printed.
  Finished stop_listener(const std::string& name, Child& listener) const {
    const Finished stop = vesk({"stop", name});
    // An EXPECT, since the ASSERT macros return without a value and so do not fit a function that
    // returns one. The output is still collected when the stop fails.
    EXPECT_EQ(stop.exit_code, 0) << stop.err;
    return listener.finish(Clock::now() + kVeskWait);
  }

  // Destroyed after the test body has ended, and so after the listeners, which are local variables
  // of the tests.
  testing::VeskHome home_{"vesk_cli_test"};
};

TEST_F(VeskCli, ListenerStreamsBodiesVerbatimAndStopsCleanly) {
  // Sending first creates the mailbox and leaves a message waiting, which the listener has to
  // print ahead of the later ones.
  ASSERT_EQ(send("box", "sent before the listener\n").exit_code, 0);
  // A short pulse beats many times during the test and must never show on standard output.
  auto listener = start_listener("box", {"--setup", "--pulse-interval", "0.01"});
  ASSERT_NE(wait_for_session("box"), "");
  // Sending takes one line feed off and the listener puts one on. "no line feed" thus gains one,
  // "two line feeds\n\n" is stored with one and printed with two, and "\n" is stored as an empty
  // body and printed as an empty line. The last body checks that a tab and a UTF-8 letter pass
  // unchanged.
  for (const char* body : {"no line feed", "two line feeds\n\n", "\n", "tab\there, \xc3\xbc"}) {
    ASSERT_EQ(send("box", body).exit_code, 0) << body;
  }
  const std::string expected =
      "sent before the listener\nno line feed\ntwo line feeds\n\n\ntab\there, \xc3\xbc\n";
  // Waits for the length only, so that wrong text of the right length fails in the comparison
  // below, which shows both strings, and not as a plain timeout. Comparing again after the exit
  // also catches surplus output.
  EXPECT_TRUE(listener->read_stdout_until(
      [&](const std::string& out) { return out.size() >= expected.size(); },
      Clock::now() + kVeskWait));

  const Finished ended = stop_listener("box", *listener);
  EXPECT_EQ(ended.exit_code, 0);
  EXPECT_EQ(ended.out, expected);
  EXPECT_EQ(ended.err, "");
  // Shows that the heartbeat did run, so the exact match of the output above says something about
  // it.
  EXPECT_TRUE(fs::exists(mailbox("box") / "pulse"));
}

TEST_F(VeskCli, PublishesSessionAndHookCheckDeliversPendingMessages) {
  auto listener = start_listener("box");
  const std::string session_id = wait_for_session("box");
  ASSERT_EQ(session_id.size(), 32u);
  EXPECT_EQ(session_id.find_first_not_of("0123456789abcdef"), std::string::npos);
  const auto info = nlohmann::json::parse(read_file(mailbox("box") / "info.json"));
  EXPECT_EQ(info["pid"], listener->pid());
  // The listener has to be gone before the next send, or it would take the message itself. Its
  // info.json stays behind, which is how the hook check can still map the id to the mailbox.
  EXPECT_EQ(stop_listener("box", *listener).exit_code, 0);

  // Messages wait while no listener runs, and the hook check of its session takes them.
  ASSERT_EQ(send("box", "from stdin json\n").exit_code, 0);
  const Finished by_input = hook_check(session_id);
  EXPECT_EQ(by_input.exit_code, 0);
  EXPECT_EQ(by_input.out, "from stdin json\n");
  EXPECT_EQ(by_input.err, "");

  ASSERT_EQ(send("box", "from the environment").exit_code, 0);
  // Empty standard input makes the hook check fall back to the id in the environment.
  const Finished by_env = vesk({"hook-check"}, "", session_id);
  EXPECT_EQ(by_env.exit_code, 0);
  EXPECT_EQ(by_env.out, "from the environment\n");

  // Both messages were consumed, and an empty mailbox is no error: the check exits with 0 and
  // prints nothing on either stream.
  const Finished nothing_left = hook_check(session_id);
  EXPECT_EQ(nothing_left.exit_code, 0);
  EXPECT_EQ(nothing_left.out, "");
  EXPECT_EQ(nothing_left.err, "");
}

TEST_F(VeskCli, RejectsBadListenerNamesAndCreatesNothing) {
  // Used only by the Windows cases, hence the attribute for the other platforms.
  [[maybe_unused]] const char* kDeviceName =
      "listener name must not be a Windows device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 "
      "to LPT9)";
  struct Case {
    const char* name;
    const char* shown;  // as the error line quotes it
    const char* problem;
  };
  // `shown` differs from `name` where the error line escapes: a single backslash appears doubled,
  // and a quote or line feed gets a backslash form. Two names fail for their slash or backslash
  // and test the escaping along the way.
  const Case cases[] = {
      {"", "", "listener name is empty"},
      {".", ".", "listener name must not be \".\" or \"..\""},
      {"..", "..", "listener name must not be \".\" or \"..\""},
      {"a/b", "a/b", "listener name must not hold '/', '\\' or NUL"},
      {"/tmp", "/tmp", "listener name must not hold '/', '\\' or NUL"},
      {"a\\b", "a\\\\b", "listener name must not hold '/', '\\' or NUL"},
      {"a/\"b\"\n", "a/\\\"b\\\"\\n", "listener name must not hold '/', '\\' or NUL"},
#ifdef _WIN32  // Names that Windows takes for a device, with any extension and in any case.
      {"CON", "CON", kDeviceName},
      {"nul", "nul", kDeviceName},
      {"Aux.json", "Aux.json", kDeviceName},
      {"prn.", "prn.", kDeviceName},
      {"com1", "com1", kDeviceName},
      {"LPT9.tar.gz", "LPT9.tar.gz", kDeviceName},
      {"con .txt", "con .txt", kDeviceName},
#endif
  };
  for (const Case& c : cases) {
    const std::string expected_err =
        "vesk: invalid listener name \"" + std::string(c.shown) + "\": " + c.problem + "\n";
    // All three commands must reject the name with the same line. `poll` gets `--setup` and `send`
    // a body, so each of these two would create a mailbox if the name check came too late.
    const std::vector<std::string> runs[] = {
        {"send", c.name, "tester"}, {"poll", c.name, "listen", "--setup"}, {"stop", c.name}};
    for (const auto& args : runs) {
      SCOPED_TRACE(args[0] + " \"" + c.name + "\"");
      const Finished result = vesk(args, "body\n");
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, expected_err);
    }
  }
  // Not even the state folder may appear, which shows that the name is checked before any
  // directory is made.
  EXPECT_EQ(tree_listing(home_.path()), std::vector<std::string>{});
}

TEST_F(VeskCli, UnknownListenerIsReported) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  const Case cases[] = {
      {{"stop", "ghost"}, "vesk: unknown listener \"ghost\"\n"},
      {{"poll", "ghost", "listen"},
       "vesk: unknown listener \"ghost\" (start it with --setup to create it)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Finished result = vesk(c.args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, c.err);
  }
  // Asking for an unknown listener must not create its mailbox as a side effect.
  EXPECT_EQ(tree_listing(home_.path()), std::vector<std::string>{});

  // A known listener that is not running is already stopped.
  ASSERT_EQ(send("idle", "waiting").exit_code, 0);
  const Finished idle = vesk({"stop", "idle"});
  EXPECT_EQ(idle.exit_code, 0);
  EXPECT_EQ(idle.err, "vesk: listener \"idle\" is not running\n");
}

// Values from the command line or the hook input reach error lines escaped and, when long, cut.
TEST_F(VeskCli, ErrorLinesShowValuesEscapedAndShortened) {
  const std::string long_id(70, 's');
  // 63 + 2 + 4 = 69 bytes. A cut after 64 bytes would split the two-byte letter, so the text must
  // end after 63, while the reported length stays that of the full value.
  const std::string split_utf8 = std::string(63, 'u') + "\xc3\xbc" + "tail";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string err_line;
  };
  // In the last case "\abell" is the bell character, byte 7, followed by "bell", which is why the
  // line shows \x07 before the word.
  const Case cases[] = {
      {"control characters",
       {"stop", "tab\there\x1b[0m\x7f"},
       "",
       "vesk: unknown listener \"tab\\there\\x1b[0m\\x7f\"\n"},
      {"long session id",
       {"hook-check"},
       R"({"session_id":")" + long_id + R"("})",
       "vesk: hook-check: no listener has session \"" + long_id.substr(0, 64) +
           "\"... (70 bytes)\n"},
      {"cut before a UTF-8 sequence",
       {"hook-check"},
       R"({"session_id":")" + split_utf8 + R"("})",
       "vesk: hook-check: no listener has session \"" + split_utf8.substr(0, 63) +
           "\"... (69 bytes)\n"},
      {"escaped in JSON",
       {"hook-check"},
       R"({"session_id":"a\nb\"c"})",
       "vesk: hook-check: no listener has session \"a\\nb\\\"c\"\n"},
      {"argument",
       {"poll", "box", "listen", "\abell"},
       "",
       "vesk: unexpected argument \"\\x07bell\" for poll listen\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Finished result = vesk(c.args, c.input);
    // Compares the first line with its line feed and leaves any further output aside. Without a
    // line feed npos + 1 wraps to 0, so the text is empty and the case fails.
    EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1), c.err_line);
  }
}

// Stopping needs no readable info.json. A request that an earlier listener left behind does not
// stop the next one, and each stop run writes a request of its own.
TEST_F(VeskCli, StopNeedsNoInfoJsonAndLeftoverRequestsAreIgnored) {
  // Creates the mailbox, so that the leftover request can be put in place before the first
  // listener starts.
  ASSERT_EQ(send("box", "before").exit_code, 0);
  write_file(mailbox("box") / "stop", "left over");
  auto listener = start_listener("box");
  const std::string session_id = wait_for_session("box");
  ASSERT_NE(session_id, "");
  // Its delivery proves that the listener outlived the leftover request; "before" alone could have
  // been printed on the way to an exit.
  ASSERT_EQ(send("box", "after").exit_code, 0);
  EXPECT_TRUE(listener->read_stdout_until(
      [](const std::string& out) { return out == "before\nafter\n"; }, Clock::now() + kVeskWait));
  // `stop` looks only at the mailbox directory and the lock and writes its request file, so a
  // broken info.json must not hinder it.
  write_file(mailbox("box") / "info.json", "{garbage");
  const Finished ended = stop_listener("box", *listener);
  EXPECT_EQ(ended.exit_code, 0);
  EXPECT_EQ(ended.out, "before\nafter\n");
  EXPECT_FALSE(fs::exists(mailbox("box") / "stop"));

  auto restarted = start_listener("box");
  // The text after << is evaluated only when the assertion fails. That matters because `finish`
  // waits for the listener to end, which a healthy one does not do before it is stopped.
  ASSERT_NE(wait_for_session("box", session_id), "")
      << restarted->finish(Clock::now() + kVeskWait).err;
  EXPECT_EQ(stop_listener("box", *restarted).exit_code, 0);
}

// Windows refuses to replace a file that some process holds open: a reader of info.json must not
// keep the next listener from publishing its session.
TEST_F(VeskCli, ListenerPublishesWhileAReaderHoldsInfoJson) {
  auto first = start_listener("box");
  const std::string session_id = wait_for_session("box");
  ASSERT_NE(session_id, "");
  ASSERT_EQ(stop_listener("box", *first).exit_code, 0);

  // Stays open across the restart. Where the platform allows replacing an open file, the publish
  // goes through at once and the test passes just the same.
  std::ifstream reader(mailbox("box") / "info.json", std::ios::binary);
  ASSERT_TRUE(reader.is_open());
  // The listener creates its pulse right before it publishes; keep the file held a while longer
  // so that the publish meets it. (Modification times can be whole seconds, so the pulse's
  // existence is the sign, not its time.)
  fs::remove(mailbox("box") / "pulse");
  auto restarted = start_listener("box");
  eventually([&] { return fs::exists(mailbox("box") / "pulse"); }, kVeskWait);
  // Covers the short gap between the creation of the pulse and the attempt to publish. After the
  // close the new id has to appear, so a publish that was refused meanwhile must have been tried
  // again.
  std::this_thread::sleep_for(std::chrono::milliseconds{100});
  reader.close();
  ASSERT_NE(wait_for_session("box", session_id), "")
      << restarted->finish(Clock::now() + kVeskWait).err;
  EXPECT_EQ(stop_listener("box", *restarted).exit_code, 0);
}

TEST_F(VeskCli, BadHookInputIsReportedAndChangesNothing) {
  auto listener = start_listener("box");
  const std::string session_id = wait_for_session("box");
  ASSERT_EQ(stop_listener("box", *listener).exit_code, 0);
  ASSERT_EQ(send("box", "still waiting").exit_code, 0);
  // Taken with one message in the inbox and no listener running. Messages are files, so a case
  // that claimed or consumed it would change the list of paths.
  const std::vector<std::string> state_before = tree_listing(home_.path());

  const std::string no_session = "vesk: hook-check: hook input has no text field \"session_id\"\n";
  struct Case {
    const char* name;
    std::string input;
    std::string env_session_id;
    std::string err;
  };
  // Only blank input falls back to the environment. Broken JSON, or an object without the field,
  // is reported even though a valid id is set there, so a damaged hook call cannot quietly use
  // another source.
  const Case cases[] = {
      {"not json", "session please", "", "vesk: hook-check: hook input is not valid JSON\n"},
      {"broken json, env set", "{\"session_id\":", session_id,
       "vesk: hook-check: hook input is not valid JSON\n"},
      {"array", "[\"" + session_id + "\"]", "", no_session},
      {"no member", "{}", session_id, no_session},
      {"number", "{\"session_id\":5}", "", no_session},
      {"empty id", "{\"session_id\":\"\"}", "", no_session},
      {"blank, no env", " \n", "",
       "vesk: hook-check: no hook input on standard input and VESK_SESSION_ID is not set\n"},
      {"unknown session", "{\"session_id\":\"feed\"}", "",
       "vesk: hook-check: no listener has session \"feed\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Finished result = vesk({"hook-check"}, c.input, c.env_session_id);
    // Bad input still exits with 0; the problem shows on standard error alone.
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(tree_listing(home_.path()), state_before);
  }
  // The listing compares names, not contents; this last check shows that the message itself is
  // intact and can still be delivered.
  EXPECT_EQ(hook_check(session_id).out, "still waiting\n");
}

// Senders, a live listener and hook checks all run at once; each body must come out exactly once.
TEST_F(VeskCli, ConcurrentSendersListenerAndHookChecksDeliverEachMessageOnce) {
  constexpr int kSenders = 4;
  constexpr int kMessagesPerSender = 50;
  constexpr int kHookCheckers = 3;
  auto listener = start_listener("stress");
  const std::string session_id = wait_for_session("stress");
  ASSERT_NE(session_id, "");

  std::atomic<bool> sending_done{false};
  // Sized before the threads start, and each thread appends only to its own element, so no lock is
  // needed.
  std::vector<std::string> hook_outputs(kHookCheckers);
  std::vector<std::thread> hook_checkers;
  for (int h = 0; h < kHookCheckers; ++h) {
    hook_checkers.emplace_back([&, h] {
      bool last_round = false;
      while (!last_round) {
        // The flag is read before the check, not after it. If sending ends while a check runs,
        // that round saw false and one more full round follows; reading it afterwards could end
        // the loop with a message that arrived behind the check.
        last_round = sending_done;
        const Finished result = hook_check(session_id);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        hook_outputs[h] += result.out;
      }
    });
  }
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kMessagesPerSender; ++i) {
        const Finished result =
            send("stress", "body-" + std::to_string(s) + "-" + std::to_string(i) + "\n");
        EXPECT_EQ(result.exit_code, 0) << result.err;
      }
    });
  }
  for (std::thread& sender : senders) {
    sender.join();
  }
  // Set only after all senders are joined, so a checker that reads true starts its last round with
  // every message already enqueued.
  sending_done = true;
  for (std::thread& checker : hook_checkers) {
    checker.join();
  }
  const Finished streamed = stop_listener("stress", *listener);
  // Messages that arrived after the stop request wait for the next consumer.
  const std::string leftover = hook_check(session_id).out;

  std::map<std::string, int> seen;
  // Starts with the leftover, which a hook check fetched too; the loop over `hook_outputs` adds
  // the rest.
  std::size_t by_hooks = line_count(leftover);
  for (const std::string& line : complete_lines(streamed.out + leftover)) {
    ++seen[line];
  }
  for (const std::string& output : hook_outputs) {
    by_hooks += line_count(output);
    for (const std::string& line : complete_lines(output)) {
      ++seen[line];
    }
  }
  // Goes into the test report and is not asserted, as the split between listener and hook checks
  // depends on timing. A figure of 0 would tell that the race did not take place in this run.
  RecordProperty("delivered_by_hook_checks", static_cast<int>(by_hooks));
  // Every body once: list what was lost, duplicated or never sent.
  std::map<std::string, int> wrong;
  for (int s = 0; s < kSenders; ++s) {
    for (int i = 0; i < kMessagesPerSender; ++i) {
      const std::string body = "body-" + std::to_string(s) + "-" + std::to_string(i);
      // Looking up a lost body inserts it with count 0, so it lands in `wrong` as 0, and one
      // delivered twice as 2. Each checked body is erased, so what remains in `seen` afterwards
      // was never sent and is added as well.
      if (seen[body] != 1) {
        wrong[body] = seen[body];
      }
      seen.erase(body);
    }
  }
  wrong.insert(seen.begin(), seen.end());
  EXPECT_EQ(wrong, (std::map<std::string, int>{})) << "body -> times delivered";
  // Nothing may stay behind: a file in inbox would be undelivered, one in claimed would have been
  // taken but not finished.
  EXPECT_TRUE(fs::is_empty(mailbox("stress") / "inbox"));
  EXPECT_TRUE(fs::is_empty(mailbox("stress") / "claimed"));
}

// A killed listener loses at most the one message it had claimed and not yet printed.
TEST_F(VeskCli, KilledListenerLosesNoUnclaimedMessage) {
  constexpr int kMessages = 80;
  auto listener = start_listener("crash");
  const std::string session_id = wait_for_session("crash");
  ASSERT_NE(session_id, "");
  // Sends in the background, so that the kill can hit the listener while messages are still
  // arriving.
  std::thread sender([&] {
    for (int i = 0; i < kMessages; ++i) {
      EXPECT_EQ(send("crash", "crash-" + std::to_string(i)).exit_code, 0);
    }
  });
  // Each send is a process start, which a loaded machine running a sanitized build can stretch
  // to seconds: the first ten messages get the time of ten such starts, not the usual wait.
  const bool streaming = listener->read_stdout_until(
      [](const std::string& out) { return line_count(out) >= 10; }, Clock::now() + 6 * kVeskWait);
  // Runs while the first listener holds the lock, so it must be refused at once. Its result is
  // checked only after the sender thread has been joined.
  const Finished second = vesk({"poll", "crash", "listen"});
  listener->kill();
  const Finished killed = listener->finish(Clock::now() + kVeskWait);
  // The join comes before the first ASSERT below. A failed ASSERT leaves the function, and
  // destroying a thread that is still joinable ends the whole process. For the same reason
  // `streaming` is stored and not asserted where it is read.
  sender.join();
  ASSERT_TRUE(streaming);
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.err, "vesk: listener \"crash\" is already running\n");

  // All sends are done, so this one check fetches everything the killed listener had left in the
  // inbox.
  const Finished later = hook_check(session_id);
  EXPECT_EQ(later.exit_code, 0);
  std::map<std::string, int> seen;
  for (const std::string& line : complete_lines(killed.out + later.out)) {
    ++seen[line];
  }
  // Hook checks take messages from inbox, so one that the killed listener had already moved to
  // claimed stays there and has to be looked for separately.
  const std::vector<std::string> stranded = bodies_in(mailbox("crash") / "claimed");
  EXPECT_LE(stranded.size(), 1u);
  for (int i = 0; i < kMessages; ++i) {
    const std::string body = "crash-" + std::to_string(i);
    SCOPED_TRACE(body);
    const bool is_stranded = std::find(stranded.begin(), stranded.end(), body) != stranded.end();
    // A body is either delivered once, or missing and found in claimed. Being printed and still in
    // claimed is accepted too, as the kill can fall between printing a message and removing its
    // file.
    EXPECT_TRUE(seen[body] == 1 || (seen[body] == 0 && is_stranded)) << seen[body];
  }
  EXPECT_TRUE(fs::is_empty(mailbox("crash") / "inbox"));

  // The lock died with the listener: a new one starts at once and streams.
  auto restarted = start_listener("crash", {});
  ASSERT_NE(wait_for_session("crash", session_id), "")
      << restarted->finish(Clock::now() + kVeskWait).err;
  ASSERT_EQ(send("crash", "after restart").exit_code, 0);
  // The exact match also shows that a message stranded in claimed is not printed by the new
  // listener.
  EXPECT_TRUE(restarted->read_stdout_until(
      [](const std::string& out) { return out == "after restart\n"; }, Clock::now() + kVeskWait));
  const Finished ended = stop_listener("crash", *restarted);
  EXPECT_EQ(ended.out, "after restart\n");
}

}  // namespace
}  // namespace reference_cli
