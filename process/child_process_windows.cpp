#include <windows.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <map>
#include <memory>
#include <vector>

#include "harness/platform/utf16.h"
#include "process/child_process.h"

namespace process {
namespace {

std::error_code last_error() {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

HANDLE handle_of(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}
std::intptr_t to_intptr(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

// A handle this process owns until it is released or closed; no path can leak one.
class ScopedHandle {
 public:
  ScopedHandle() = default;
  // Takes `handle`; INVALID_HANDLE_VALUE, what some calls give on failure, counts as none.
  explicit ScopedHandle(HANDLE handle)
      : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~ScopedHandle() { reset(); }

  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset() {
    if (handle_ != nullptr) {
      ::CloseHandle(handle_);
    }
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Quotes one argument so that the child's command-line parser gives it back unchanged.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring command_line(const ChildCommand& command) {
  std::wstring line;
  append_quoted(line,
                command.arg0 ? harness::utf8_to_utf16(*command.arg0) : command.program.wstring());
  for (const std::string& arg : command.args) {
    line += L' ';
    append_quoted(line, harness::utf8_to_utf16(arg));
  }
  return line;
}

// The inherited environment (unless the command shuts it out) with the overrides applied, as a
// sorted UTF-16 block. Names compare without regard to case, as Windows does.
std::wstring environment_block(const ChildCommand& command) {
  auto less = [](const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  };
  std::map<std::wstring, std::wstring, decltype(less)> vars(less);
  if (wchar_t* inherited = command.inherit_env ? ::GetEnvironmentStringsW() : nullptr) {
    for (const wchar_t* entry = inherited; *entry != L'\0'; entry += wcslen(entry) + 1) {
      const std::wstring text(entry);
      const std::size_t eq = text.find(L'=', 1);
      if (eq != std::wstring::npos) {
        vars[text.substr(0, eq)] = text.substr(eq + 1);
      }
    }
    ::FreeEnvironmentStringsW(inherited);
  }
  for (const auto& [name, value] : command.env) {
    vars[harness::utf8_to_utf16(name)] = harness::utf8_to_utf16(value);
  }
  std::wstring block;
  for (const auto& [name, value] : vars) {
    block += name + L'=' + value + L'\0';
  }
  block += L'\0';
  return block;
}

struct PipeEnds {
  ScopedHandle read;
  ScopedHandle write;
};

// Only the child's end is inheritable.
Result<PipeEnds> make_pipe(bool child_reads) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, &inherit, 0)) {
    return last_error();
  }
  PipeEnds ends{ScopedHandle(read), ScopedHandle(write)};
  ::SetHandleInformation(child_reads ? write : read, HANDLE_FLAG_INHERIT, 0);
  return ends;
}

// An inheritable handle on the null device; none when it cannot be opened.
ScopedHandle open_null_device(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ScopedHandle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    OPEN_EXISTING, 0, nullptr));
}

// An inheritable copy of this process's standard input; none when there is none.
ScopedHandle inheritable_stdin() {
  HANDLE own = ::GetStdHandle(STD_INPUT_HANDLE);
  HANDLE copy = nullptr;
  if (own == nullptr || own == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return {};
  }
  return ScopedHandle(copy);
}

// The child's standard streams: the handles it inherits, and the pipe ends this process keeps.
struct Stdio {
  ScopedHandle child_in;
  ScopedHandle child_out;
  ScopedHandle child_err;
  ScopedHandle parent_in;
  ScopedHandle parent_out;
  ScopedHandle parent_err;
};

Result<Stdio> make_stdio(const ChildCommand& command) {
  Stdio stdio;
  Result<PipeEnds> out = make_pipe(false);
  if (!out) {
    return out.error();
  }
  stdio.child_out = std::move(out->write);
  stdio.parent_out = std::move(out->read);
  if (command.discard_stderr) {
    stdio.child_err = open_null_device(GENERIC_WRITE);
  } else {
    Result<PipeEnds> err = make_pipe(false);
    if (!err) {
      return err.error();
    }
    stdio.child_err = std::move(err->write);
    stdio.parent_err = std::move(err->read);
  }
  if (command.stdin_mode == StdinMode::Piped) {
    Result<PipeEnds> in = make_pipe(true);
    if (!in) {
      return in.error();
    }
    stdio.child_in = std::move(in->read);
    stdio.parent_in = std::move(in->write);
  } else if (command.stdin_mode == StdinMode::Inherited) {
    stdio.child_in = inheritable_stdin();
  } else {
    stdio.child_in = open_null_device(GENERIC_READ);
  }
  return stdio;
}

// A job that kills its processes when its last handle closes: kill() ends the whole tree, and
// so does this process ending, however it ends.
Result<ScopedHandle> make_kill_on_close_job() {
  ScopedHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) {
    return last_error();
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof(limits))) {
    return last_error();
  }
  return job;
}

// A process-creation attribute list that lets the child inherit exactly the given handles.
// Without it, a child inherits every inheritable handle of this process, among them the pipe
// ends of a child that another thread is starting at the same moment, and would hold that
// child's pipes open until it ends.
class InheritOnly {
 public:
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;
  ~InheritOnly() {
    if (initialized_) {
      ::DeleteProcThreadAttributeList(list());
    }
  }

  static Result<std::unique_ptr<InheritOnly>> make(std::vector<HANDLE> handles) {
    auto made = std::unique_ptr<InheritOnly>(new InheritOnly(std::move(handles)));
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    made->storage_.resize(size / sizeof(std::max_align_t) + 1);
    if (!::InitializeProcThreadAttributeList(made->list(), 1, 0, &size)) {
      return last_error();
    }
    made->initialized_ = true;
    if (!::UpdateProcThreadAttribute(made->list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                     made->handles_.data(), made->handles_.size() * sizeof(HANDLE),
                                     nullptr, nullptr)) {
      return last_error();
    }
    return made;
  }

  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  explicit InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}

  // The list refers to the handle array, so both live as long as the list.
  std::vector<HANDLE> handles_;
  std::vector<std::max_align_t> storage_;
  bool initialized_ = false;
};

struct StartedProcess {
  ScopedHandle process;
  ScopedHandle thread;
};

// Starts the process with the standard handles of `stdio`, which alone it inherits; suspended
// when asked.
Result<StartedProcess> create_process(const ChildCommand& command, const Stdio& stdio,
                                      bool suspended) {
  const std::wstring program = command.program.wstring();
  std::wstring line = command_line(command);
  std::wstring environment = environment_block(command);
  std::vector<HANDLE> inherited;
  for (const ScopedHandle* handle : {&stdio.child_out, &stdio.child_err, &stdio.child_in}) {
    if (*handle) {
      inherited.push_back(handle->get());
    }
  }
  Result<std::unique_ptr<InheritOnly>> inherit_only = InheritOnly::make(std::move(inherited));
  if (!inherit_only) {
    return inherit_only.error();
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = stdio.child_in.get();
  startup.StartupInfo.hStdOutput = stdio.child_out.get();
  startup.StartupInfo.hStdError = stdio.child_err.get();
  startup.lpAttributeList = (*inherit_only)->list();
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                      (suspended ? CREATE_SUSPENDED : 0);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                        environment.data(), nullptr, &startup.StartupInfo, &info)) {
    return last_error();
  }
  return StartedProcess{ScopedHandle(info.hProcess), ScopedHandle(info.hThread)};
}

}  // namespace

std::error_code InputPipe::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    if (!::WriteFile(handle_of(handle_), bytes.data(), size, &written, nullptr)) {
      return last_error();
    }
    bytes.remove_prefix(written);
  }
  return {};
}

void InputPipe::close() {
  if (handle_ != kNone) {
    ScopedHandle closed(handle_of(handle_));
  }
  handle_ = kNone;
}

Result<std::size_t> OutputPipe::read(std::span<char> buffer) {
  DWORD got = 0;
  const DWORD size = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1 << 20));
  if (!::ReadFile(handle_of(handle_), buffer.data(), size, &got, nullptr)) {
    // The writer closing its end is the end of input, not an error.
    if (::GetLastError() == ERROR_BROKEN_PIPE) {
      return std::size_t{0};
    }
    return last_error();
  }
  return static_cast<std::size_t>(got);
}

void OutputPipe::close() {
  if (handle_ != kNone) {
    ScopedHandle closed(handle_of(handle_));
  }
  handle_ = kNone;
}

struct ChildProcess::Impl {
  ScopedHandle process;
  // Set when the child has a group of its own. Declared after the process, so that it closes
  // first: closing the job kills what is still in it.
  ScopedHandle job;
  // Set once kill() ended the child, which then has no exit code of its own.
  bool killed = false;
};

// Defined where Impl is complete.
ChildProcess::ChildProcess(std::unique_ptr<Impl> impl, Pipes pipes)
    : impl_(std::move(impl)), pipes_(std::move(pipes)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

Result<ChildProcess> ChildProcess::spawn_checked(const ChildCommand& command) {
  Result<Stdio> stdio = make_stdio(command);
  if (!stdio) {
    return stdio.error();
  }
  ScopedHandle job;
  if (command.own_group) {
    Result<ScopedHandle> made = make_kill_on_close_job();
    if (!made) {
      return made.error();
    }
    job = std::move(*made);
  }
  // Started suspended when it joins a job, so that it cannot start anything before it is in it.
  Result<StartedProcess> started = create_process(command, *stdio, static_cast<bool>(job));
  if (!started) {
    return started.error();
  }
  if (job) {
    if (!::AssignProcessToJobObject(job.get(), started->process.get())) {
      const std::error_code error = last_error();
      ::TerminateProcess(started->process.get(), 1);
      ::WaitForSingleObject(started->process.get(), INFINITE);
      return error;
    }
    ::ResumeThread(started->thread.get());
  }
  // The child's ends close as `stdio` goes; the child holds its own copies.
  Pipes pipes;
  if (stdio->parent_in) {
    pipes.in.emplace(to_intptr(stdio->parent_in.release()));
  }
  pipes.out.emplace(to_intptr(stdio->parent_out.release()));
  if (stdio->parent_err) {
    pipes.err.emplace(to_intptr(stdio->parent_err.release()));
  }
  auto impl = std::make_unique<Impl>();
  impl->process = std::move(started->process);
  impl->job = std::move(job);
  return ChildProcess(std::move(impl), std::move(pipes));
}

Result<int> ChildProcess::wait() {
  pipes_.in.reset();
  if (::WaitForSingleObject(impl_->process.get(), INFINITE) != WAIT_OBJECT_0) {
    return last_error();
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(impl_->process.get(), &code)) {
    return last_error();
  }
  return impl_->killed ? -1 : static_cast<int>(code);
}

Result<bool> ChildProcess::try_wait() {
  const DWORD state = ::WaitForSingleObject(impl_->process.get(), 0);
  if (state == WAIT_FAILED) {
    return last_error();
  }
  return state == WAIT_OBJECT_0;
}

Result<bool> ChildProcess::wait_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{}));
  const DWORD timeout = deadline == std::chrono::steady_clock::time_point::max()
                            ? INFINITE
                            : static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(
                                  left.count(), INFINITE - 1));
  const DWORD state = ::WaitForSingleObject(impl_->process.get(), timeout);
  if (state == WAIT_FAILED) {
    return last_error();
  }
  return state == WAIT_OBJECT_0;
}

std::optional<int> ChildProcess::end_signal() const {
  return std::nullopt;
}

std::int64_t ChildProcess::id() const {
  return static_cast<std::int64_t>(::GetProcessId(impl_->process.get()));
}

std::error_code ChildProcess::kill() {
  if (impl_->job) {
    // Ending the job is harmless once the child has ended, but then it keeps its own exit code.
    const bool running = ::WaitForSingleObject(impl_->process.get(), 0) == WAIT_TIMEOUT;
    if (!::TerminateJobObject(impl_->job.get(), 1)) {
      return last_error();
    }
    impl_->killed = impl_->killed || running;
    return {};
  }
  if (!::TerminateProcess(impl_->process.get(), 1)) {
    // Terminating a process that has already ended fails with access denied; that is harmless.
    if (::WaitForSingleObject(impl_->process.get(), 0) == WAIT_OBJECT_0) {
      return {};
    }
    return last_error();
  }
  impl_->killed = true;
  return {};
}

// A child started in its own group lives in a job object that ends every process it starts,
// however far they move from it; nothing is left to adopt.
std::error_code adopt_orphans() {
  return {};
}

std::vector<std::int64_t> end_adopted_processes() {
  return {};
}

namespace child_process_platform {

// Anonymous pipes cannot be waited on with a time limit, so the pipes are peeked at until bytes
// or their ends show.
Result<std::array<bool, 2>> wait_readable(std::array<const OutputPipe*, 2> pipes,
                                          std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    std::array<bool, 2> ready{};
    bool any = false;
    for (std::size_t i = 0; i < pipes.size(); ++i) {
      if (pipes[i] == nullptr) {
        continue;
      }
      DWORD available = 0;
      const BOOL peeked = ::PeekNamedPipe(handle_of(pipes[i]->native_handle()), nullptr, 0, nullptr,
                                          &available, nullptr);
      if (!peeked && ::GetLastError() != ERROR_BROKEN_PIPE) {
        return last_error();
      }
      // Bytes are waiting, or the writer is gone and a read sees the end.
      ready[i] = !peeked || available > 0;
      any = any || ready[i];
    }
    if (any || std::chrono::steady_clock::now() >= deadline) {
      return ready;
    }
    ::Sleep(1);
  }
}

}  // namespace child_process_platform

}  // namespace process
