/*
 * Checks how the kind and the longest delay are parsed from text, how settings are described, and
 * what a started perturbation reports. The parsers and the description run through tables of
 * inputs with exact expected results, so rewording a message means changing the table too. Two
 * helpers build the settings that the description and start tests share. On Windows the cpu
 * wording differs and the fs kind is refused at start.
 */
#include "perturb/perturbation.h"

#include <gtest/gtest.h>

#include "harness/testing/fake_environment.h"

namespace perturb {
namespace {

using std::chrono::microseconds;

PerturbSettings fs_with_delay(std::int64_t micros) {
  PerturbSettings settings;
  settings.kind = PerturbKind::Fs;
  settings.fs_max_delay = microseconds(micros);
  return settings;
}

// The fixed seed makes two calls with the same count build the same settings; the cpu test below
// relies on that when it compares a started perturbation with a fresh description.
PerturbSettings cpu_with_threads(std::size_t count) {
  PerturbSettings settings;
  settings.kind = PerturbKind::Cpu;
  settings.cpu_threads = count;
  settings.seed = 7;
  return settings;
}

TEST(ParsePerturbKind, KnowsCpuAndFsOnly) {
  EXPECT_EQ(parse_perturb_kind("cpu"), PerturbKind::Cpu);
  EXPECT_EQ(parse_perturb_kind("fs"), PerturbKind::Fs);
  // Matching is exact: upper case, a trailing blank and a list of two valid kinds are all refused.
  for (const char* text : {"", "CPU", "fs ", "disk", "cpu,fs"}) {
    EXPECT_EQ(parse_perturb_kind(text), std::nullopt) << text;
  }
}

TEST(ParseFsMaxDelay, TakesMillisecondsWithUpToThreeDecimals) {
  struct Case {
    const char* text;
    std::int64_t micros;
  };
  // Both ends of the range are accepted: 0.001 ms is 1 microsecond and 1000 ms is 1000000. Leading
  // zeros do not make the number octal, so 007 is 7 ms.
  const Case cases[] = {
      {"2", 2000}, {"0.5", 500}, {"0.001", 1}, {"1.25", 1250}, {"1000", 1000000}, {"007", 7000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_fs_max_delay(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->count(), c.micros);
  }
}

TEST(ParseFsMaxDelay, RefusesWhatIsNotAPositiveBoundedDelay) {
  const std::string form = " should be milliseconds with at most three decimals, such as 2 or 0.5";
  struct Case {
    const char* text;
    std::string message;
  };
  // Form is judged before range. 0.000 is well formed, so it is refused for being zero, while
  // 0.0001 already fails on its fourth decimal. 1000.001 is one microsecond over the limit, yet
  // the twenty-digit number is reported as malformed.
  const Case cases[] = {
      {"", "fs delay ``" + form},
      {"-1", "fs delay `-1`" + form},
      {"2ms", "fs delay `2ms`" + form},
      {"1e3", "fs delay `1e3`" + form},
      {".5", "fs delay `.5`" + form},
      {"5.", "fs delay `5.`" + form},
      {"0.0001", "fs delay `0.0001`" + form},
      {"1.2.3", "fs delay `1.2.3`" + form},
      {" 2", "fs delay ` 2`" + form},
      {"99999999999999999999", "fs delay `99999999999999999999`" + form},
      {"0", "fs delay `0` should be more than 0"},
      {"0.000", "fs delay `0.000` should be more than 0"},
      {"1000.001", "fs delay `1000.001` should be at most 1000 ms"},
      {"5000", "fs delay `5000` should be at most 1000 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_fs_max_delay(c.text);
    ASSERT_TRUE(!parsed.has_value());
    EXPECT_EQ(parsed.message(), c.message);
  }
}

TEST(Describe, NamesWhatIsPerturbedAndHowMuch) {
  struct Case {
    PerturbSettings settings;
    const char* text;
  };
  // Microseconds are shown as milliseconds without trailing zeros: 1250 gives 1.25 and 2000 gives
  // 2. The counts 1 and 3 cover singular and plural.
  const Case cases[] = {
      {fs_with_delay(2000), "fs: up to 2 ms before rename, renameat, open, openat, unlink, write"},
      {fs_with_delay(500), "fs: up to 0.5 ms before rename, renameat, open, openat, unlink, write"},
      {fs_with_delay(1250),
       "fs: up to 1.25 ms before rename, renameat, open, openat, unlink, write"},
      {fs_with_delay(1), "fs: up to 0.001 ms before rename, renameat, open, openat, unlink, write"},
#ifdef _WIN32
      {cpu_with_threads(1),
       "cpu: 1 busy thread at random thread priority (normal or below normal)"},
      {cpu_with_threads(3),
       "cpu: 3 busy threads at random thread priority (normal or below normal)"},
#else
      {cpu_with_threads(1), "cpu: 1 busy thread at random niceness 0 to 10"},
      {cpu_with_threads(3), "cpu: 3 busy threads at random niceness 0 to 10"},
#endif
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(c.settings), c.text);
  }
}

TEST(Perturbation, CpuRunsBesideTheRunsAndChangesNoRun) {
  auto started = Perturbation::start(cpu_with_threads(2), harness::fixture::env_of({}));
  ASSERT_TRUE(started.has_value());
  const Perturbation& cpu = *started;
  EXPECT_EQ(cpu.description(), describe(cpu_with_threads(2)));
  EXPECT_TRUE(cpu.run_environment(1).empty());
  // An absent value, not a count of zero: the cpu kind delays no calls.
  EXPECT_FALSE(cpu.delayed_calls().has_value());
}

#ifdef _WIN32
TEST(Perturbation, FsIsRefusedOnWindows) {
  auto started = Perturbation::start(fs_with_delay(2000), harness::fixture::env_of({}));
  ASSERT_TRUE(!started.has_value());
  EXPECT_EQ(started.message(),
            "the fs perturbation is not supported on this platform: it preloads a library into "
            "the CLI's processes, which only Linux allows");
}
#endif

}  // namespace
}  // namespace perturb
