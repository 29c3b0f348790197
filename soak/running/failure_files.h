#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "harness/base/result.h"
#include "soak/judging/finished_run.h"
#include "soak/running/saved_output.h"

namespace soak {

// Saves the whole output of the first failing run of each kind. Used by one thread.
class FailureFiles {
 public:
  // The shell line that reruns a run (rerun_line).
  using RerunLine = std::function<std::string(const FinishedRun&)>;

  // Into `dir` (made when first needed), or into a new directory under the temporary directory;
  // `exe` and the line `cli` (cli_text) are named in each file, which begins with the run's
  // `rerun` line.
  FailureFiles(std::optional<std::filesystem::path> dir, std::filesystem::path exe, RerunLine rerun,
               std::string cli);

  // Writes `record`'s outputs to "<dir>/run<N>_<kind>.txt" when it is the first failure of its
  // kind; nullopt for a pass or a later failure of a kind already saved.
  std::optional<harness::Result<SavedOutput>> save_if_first(const FinishedRun& record);

  // The folder the outputs go to: as given, or once made under the temporary directory; empty
  // before then.
  std::filesystem::path folder() const;

 private:
  harness::Result<std::filesystem::path> directory();

  std::optional<std::filesystem::path> dir_;
  std::filesystem::path exe_;
  RerunLine rerun_;
  std::string cli_;
  bool made_ = false;
  std::set<Outcome> saved_;
};

// The text saved for a failing run: the line that reruns it, what it was and the `cli` line,
// then its captured output, standard output and standard error, each under a heading.
std::string failure_file_text(const FinishedRun& record, const std::filesystem::path& exe,
                              const std::string& rerun, const std::string& cli);

// The line that reruns the run whose saved text this is: its first line.
std::string_view saved_rerun_line(std::string_view text);

// Writes that text to `path`, copying an output that was spilled to a file from there.
std::error_code write_failure_file(const std::filesystem::path& path, const FinishedRun& record,
                                   const std::filesystem::path& exe, const std::string& rerun,
                                   const std::string& cli);

}  // namespace soak
