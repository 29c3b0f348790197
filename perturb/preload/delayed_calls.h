#pragma once

// What the fs perturbation's preload library counts and the soak reads: the calls it delayed, by
// the CLI command whose processes made them and by kind. The library adds to these counters in a
// file that every process of a soak maps, so this header stays plain: the library has no C++
// runtime.

#include <cstddef>
#include <cstdint>

namespace perturb {

// The CLI commands of a run, told by the first of these words on a process's command line
// ("poll" starts the listener) and passed on to whatever that process starts. Other: a process
// that named none.
enum class CliCommand : std::size_t { Listener, Send, HookCheck, Stop, Other };
inline constexpr std::size_t kCliCommandCount = 5;
inline constexpr const char* kCliCommandNames[kCliCommandCount] = {"listener", "send", "hook-check",
                                                                   "stop", "other"};

// The kinds of call, as the summary and the JSON name them. An open that creates or truncates
// (O_CREAT, O_TRUNC) can claim a message as a rename can; "open" counts the other opens, openat's
// too.
enum class CallKind : std::size_t { Rename, Renameat, Unlink, Unlinkat, OpenCreate, Open, Write };
inline constexpr std::size_t kCallKindCount = 7;
inline constexpr const char* kCallKindNames[kCallKindCount] = {
    "rename", "renameat", "unlink", "unlinkat", "open_create", "open", "write"};

// Whether a call of `kind` can claim or remove a message.
constexpr bool claims(CallKind kind) {
  return kind != CallKind::Open && kind != CallKind::Write;
}

// The counters' layout in the shared file, which holds exactly this.
struct DelayedCalls {
  std::uint64_t calls[kCliCommandCount][kCallKindCount] = {};

  std::uint64_t& at(CliCommand command, CallKind kind) {
    return calls[static_cast<std::size_t>(command)][static_cast<std::size_t>(kind)];
  }
  std::uint64_t at(CliCommand command, CallKind kind) const {
    return calls[static_cast<std::size_t>(command)][static_cast<std::size_t>(kind)];
  }
};

}  // namespace perturb
