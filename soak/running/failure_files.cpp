/*
 * Turns a failing run into a text file that can be read on its own and used to make the run again.
 * Each outcome kind gets one attempt: the kind is recorded, the directory is made if need be, and
 * the file is written under a name built from the run's number and kind. The text is built in
 * memory when the run's outputs are there; once either was spilled, only the head is built and the
 * outputs are streamed in after it. Both ways must give the same layout, so the headings in the
 * two functions have to change together.
 */
#include "soak/running/failure_files.h"

#include <cerrno>
#include <fstream>

#include "process/file_io.h"
#include "process/text.h"
#include "soak/running/race_command.h"

namespace soak {

FailureFiles::FailureFiles(std::optional<std::filesystem::path> dir, std::filesystem::path exe,
                           RerunLine rerun, std::string cli)
    : dir_(std::move(dir)), exe_(std::move(exe)), rerun_(std::move(rerun)), cli_(std::move(cli)) {}

harness::Result<std::filesystem::path> FailureFiles::directory() {
  std::error_code error;
  if (made_) {
    return *dir_;
  }
  if (dir_) {
    std::filesystem::create_directories(*dir_, error);
  } else {
    // A name of its own: the process id and the time make it new.
    dir_ = std::filesystem::temp_directory_path(error) / process::unique_name("race_soak");
    // create_directory returns false without an error when the directory already exists; that
    // becomes file_exists here, so a directory made by someone else is not taken over.
    if (!error && !std::filesystem::create_directory(*dir_, error) && !error) {
      error = std::make_error_code(std::errc::file_exists);
    }
  }
  if (error) {
    return error;
  }
  // Set only on success, so after a failure the next call tries again.
  made_ = true;
  return *dir_;
}

std::filesystem::path FailureFiles::folder() const {
  return dir_.value_or(std::filesystem::path());
}

std::optional<harness::Result<SavedOutput>> FailureFiles::save_if_first(const FinishedRun& record) {
  // The pass test comes first, so a pass never enters the set. A kind is entered before anything
  // is written, so a failed write still uses up its one attempt.
  if (record.outcome == Outcome::Passed || !saved_.insert(record.outcome).second) {
    return std::nullopt;
  }
  harness::Result<std::filesystem::path> dir = directory();
  if (!dir) {
    return harness::Result<SavedOutput>(dir.error());
  }
  SavedOutput saved{record.outcome, record.number,
                    *dir / ("run" + std::to_string(record.number) + "_" +
                            std::string(outcome_key(record.outcome)) + ".txt")};
  if (const std::error_code error =
          write_failure_file(saved.file, record, exe_, rerun_(record), cli_)) {
    return harness::Result<SavedOutput>(error);
  }
  return harness::Result<SavedOutput>(std::move(saved));
}

namespace {

// Appends the output held in `text`, or in `spilled` when it went there, to `file`.
void append_output(std::ofstream& file, const std::string& text,
                   const std::filesystem::path& spilled) {
  if (spilled.empty()) {
    file << text;
    return;
  }
  std::ifstream in(spilled, std::ios::binary);
  // Inserting a stream buffer that yields no characters sets failbit, so an empty spilled file
  // counts as a failure too.
  if (!in || !(file << in.rdbuf())) {
    file.setstate(std::ios::failbit);
  }
}

}  // namespace

std::error_code write_failure_file(const std::filesystem::path& path, const FinishedRun& record,
                                   const std::filesystem::path& exe, const std::string& rerun,
                                   const std::string& cli) {
  if (record.out_file.empty() && record.err_file.empty()) {
    return process::write_file(path, failure_file_text(record, exe, rerun, cli));
  }
  // Spilled outputs are copied as they are, never held.
  FinishedRun head = record;
  head.out.clear();
  head.err.clear();
  std::string text = failure_file_text(head, exe, rerun, cli);
  const std::string out_heading = "\n--- standard output ---\n";
  // The captured output may contain this heading as well. With both outputs cleared, the last
  // match is the real one.
  const std::string before_out = text.substr(0, text.rfind(out_heading) + out_heading.size());
  // Streams report no error code, so errno is cleared first to keep an older value from being
  // reported below.
  errno = 0;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << before_out;
  append_output(file, record.out, record.out_file);
  file << "\n--- standard error ---\n";
  append_output(file, record.err, record.err_file);
  // Closing flushes what is still buffered, so a write that fails late is seen by the check that
  // follows.
  file.close();
  if (!file) {
    return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
  }
  return {};
}

// The rerun line must stay first, since saved_rerun_line reads it back from there.
std::string failure_file_text(const FinishedRun& record, const std::filesystem::path& exe,
                              const std::string& rerun, const std::string& cli) {
  std::string text = rerun + "\n";
  text += "run " + std::to_string(record.number) + " of " + race_command_line(exe.string());
  if (record.strategy) {
    text += ", strategy " + std::string(strategy_label(*record.strategy));
  }
  text += "\n" + cli + "\n";
  if (record.hook_timing_ms) {
    text += std::string(record.hook_timing == HookTiming::Offset ? kHookOffsetVariable
                                                                 : kHookDelayVariable) +
            "=" + std::to_string(*record.hook_timing_ms) + "\n";
  }
  if (record.schedule) {
    std::string points;
    // Points 3 and 9 with a bound of 40 read "change point 3, 9 among 1..40".
    for (const std::size_t point : record.schedule->plan.change_points) {
      points += (points.empty() ? "" : ", ") + std::to_string(point);
    }
    text += "schedule: change point " + points + " among 1.." +
            std::to_string(record.schedule->plan.points_bound) +
            "; the line above alone runs the race unscheduled, race_soak --replay on this file "
            "holds the same call\n";
  }
  text += "outcome: " + std::string(outcome_label(record.outcome));
  if (!record.detail.empty()) {
    text += ": " + record.detail;
  }
  text += "\nexit status: " +
          (record.exit_code ? std::to_string(*record.exit_code) : std::string("none")) + "\n";
  text += "\n--- the test's captured output ---\n" + record.captured;
  text += "\n--- standard output ---\n" + record.out;
  text += "\n--- standard error ---\n" + record.err;
  return text;
}

std::string_view saved_rerun_line(std::string_view text) {
  // Without a newline, find gives npos and the whole text is returned. The result points into the
  // caller's text and must not outlive it.
  return text.substr(0, text.find('\n'));
}

}  // namespace soak
