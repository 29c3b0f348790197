#include <windows.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <initializer_list>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "harness/platform/utf16.h"
#include "race/child_process.h"

namespace race {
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
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

// Only the child's end is inheritable.
Result<PipeEnds> make_pipe(bool child_reads) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  PipeEnds ends;
  if (!::CreatePipe(&ends.read, &ends.write, &inherit, 0)) {
    return last_error();
  }
  ::SetHandleInformation(child_reads ? ends.write : ends.read, HANDLE_FLAG_INHERIT, 0);
  return ends;
}

void close_handle(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    ::CloseHandle(handle);
  }
  handle = nullptr;
}

// An inheritable copy of this process's standard input; null when there is none.
HANDLE inheritable_stdin() {
  HANDLE own = ::GetStdHandle(STD_INPUT_HANDLE);
  HANDLE copy = nullptr;
  if (own == nullptr || own == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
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

Result<std::string> read_to_end(OutputPipe& pipe) {
  std::string text;
  // On the heap: the calling thread may run on a small stack (MIN_STACK).
  std::vector<char> chunk(8192);
  for (;;) {
    Result<std::size_t> got = pipe.read(chunk);
    if (!got) {
      return got.error();
    }
    if (*got == 0) {
      return text;
    }
    text.append(chunk.data(), *got);
  }
}

}  // namespace

InputPipe& InputPipe::operator=(InputPipe&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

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
  HANDLE handle = handle_of(handle_);
  if (handle_ != kNone) {
    close_handle(handle);
  }
  handle_ = kNone;
}

OutputPipe& OutputPipe::operator=(OutputPipe&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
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
  HANDLE handle = handle_of(handle_);
  if (handle_ != kNone) {
    close_handle(handle);
  }
  handle_ = kNone;
}

struct ChildProcess::Impl {
  HANDLE process = nullptr;
  HANDLE job = nullptr;  // set when the child has a group of its own
  // Set once kill() ended the child, which then has no exit code of its own.
  bool killed = false;
  std::optional<InputPipe> in;
  std::optional<OutputPipe> out;
  std::optional<OutputPipe> err;

  // Closing the job kills what is still in it.
  ~Impl() {
    close_handle(job);
    close_handle(process);
  }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

Result<ChildProcess> ChildProcess::spawn(const ChildCommand& command) {
  const std::wstring program = command.program.wstring();
  if (command.arg0 && command.arg0->find('\0') != std::string::npos) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  std::wstring line;
  append_quoted(line, command.arg0 ? harness::utf8_to_utf16(*command.arg0) : program);
  for (const std::string& arg : command.args) {
    if (arg.find('\0') != std::string::npos) {
      return std::make_error_code(std::errc::invalid_argument);
    }
    line += L' ';
    append_quoted(line, harness::utf8_to_utf16(arg));
  }
  for (const auto& [name, value] : command.env) {
    if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
      return std::make_error_code(std::errc::invalid_argument);
    }
  }
  std::wstring environment = environment_block(command);

  PipeEnds in;
  Result<PipeEnds> out = make_pipe(false);
  Result<PipeEnds> err = command.discard_stderr ? Result<PipeEnds>(PipeEnds{}) : make_pipe(false);
  if (!out || !err) {
    for (Result<PipeEnds>* made : {&out, &err}) {
      if (*made) {
        close_handle((*made)->read);
        close_handle((*made)->write);
      }
    }
    return !out ? out.error() : err.error();
  }
  HANDLE null_err = nullptr;
  if (command.discard_stderr) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    null_err = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
  }
  // A job that kills its processes when its last handle closes: kill() ends the whole tree, and
  // so does this process ending, however it ends.
  HANDLE job = nullptr;
  if (command.own_group) {
    job = ::CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job == nullptr || !::SetInformationJobObject(job, JobObjectExtendedLimitInformation,
                                                     &limits, sizeof(limits))) {
      const std::error_code job_error = last_error();
      close_handle(job);
      close_handle(null_err);
      close_handle(out->read);
      close_handle(out->write);
      close_handle(err->read);
      close_handle(err->write);
      return job_error;
    }
  }
  HANDLE child_in = nullptr;
  // The input handle made here for the child alone, closed once it has started.
  HANDLE own_in = nullptr;
  if (command.stdin_mode == StdinMode::Inherited) {
    own_in = inheritable_stdin();
    child_in = own_in;
  } else if (command.stdin_mode == StdinMode::Piped) {
    Result<PipeEnds> made = make_pipe(true);
    if (!made) {
      return made.error();
    }
    in = *made;
    child_in = in.read;
  } else if (command.stdin_mode == StdinMode::Empty) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    own_in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
    child_in = own_in;
  }

  HANDLE child_err = command.discard_stderr ? null_err : err->write;
  std::vector<HANDLE> inherited{out->write};
  for (HANDLE handle : {child_err, child_in}) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      inherited.push_back(handle);
    }
  }
  Result<std::unique_ptr<InheritOnly>> inherit_only = InheritOnly::make(std::move(inherited));
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_in;
  startup.StartupInfo.hStdOutput = out->write;
  startup.StartupInfo.hStdError = child_err;
  PROCESS_INFORMATION info{};
  // Started suspended when it joins a job, so that it cannot start anything before it is in it.
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                      (job != nullptr ? CREATE_SUSPENDED : 0);
  BOOL started = FALSE;
  std::error_code start_error;
  if (!inherit_only) {
    start_error = inherit_only.error();
  } else {
    startup.lpAttributeList = (*inherit_only)->list();
    started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                               environment.data(), nullptr, &startup.StartupInfo, &info);
    if (!started) {
      start_error = last_error();
    }
  }
  if (started && job != nullptr) {
    if (::AssignProcessToJobObject(job, info.hProcess)) {
      ::ResumeThread(info.hThread);
    } else {
      start_error = last_error();
      ::TerminateProcess(info.hProcess, 1);
      ::WaitForSingleObject(info.hProcess, INFINITE);
      ::CloseHandle(info.hThread);
      ::CloseHandle(info.hProcess);
      started = FALSE;
    }
  }
  close_handle(in.read);
  close_handle(own_in);
  close_handle(null_err);
  close_handle(out->write);
  close_handle(err->write);
  if (!started) {
    close_handle(job);
    close_handle(in.write);
    close_handle(out->read);
    close_handle(err->read);
    return start_error;
  }
  ::CloseHandle(info.hThread);

  auto impl = std::make_unique<Impl>();
  impl->process = info.hProcess;
  impl->job = job;
  if (in.write != nullptr) {
    impl->in.emplace(to_intptr(in.write));
  }
  impl->out.emplace(to_intptr(out->read));
  if (err->read != nullptr) {
    impl->err.emplace(to_intptr(err->read));
  }
  return ChildProcess(std::move(impl));
}

std::optional<InputPipe> ChildProcess::take_stdin() {
  return std::exchange(impl_->in, {});
}
std::optional<OutputPipe> ChildProcess::take_stdout() {
  return std::exchange(impl_->out, {});
}
std::optional<OutputPipe> ChildProcess::take_stderr() {
  return std::exchange(impl_->err, {});
}

// Anonymous pipes cannot be polled, so standard error is read on a thread of its own.
Result<ChildOutput> ChildProcess::read_outputs() {
  impl_->in.reset();
  ChildOutput output;
  Result<std::string> err_text = std::string();
  std::thread err_reader;
  if (impl_->err) {
    err_reader = std::thread([&] { err_text = read_to_end(*impl_->err); });
  }
  Result<std::string> out_text = impl_->out ? read_to_end(*impl_->out) : std::string();
  if (err_reader.joinable()) {
    err_reader.join();
  }
  impl_->out.reset();
  impl_->err.reset();
  if (!out_text) {
    return out_text.error();
  }
  if (!err_text) {
    return err_text.error();
  }
  output.out = std::move(*out_text);
  output.err = std::move(*err_text);
  return output;
}

// Anonymous pipes cannot be waited on with a time limit, so the pipes are peeked at until bytes
// or their ends show.
Result<bool> ChildProcess::read_some_outputs(ChildOutput& output,
                                             std::chrono::steady_clock::time_point deadline) {
  std::array<std::pair<std::optional<OutputPipe>*, std::string*>, 2> sources{
      {{&impl_->out, &output.out}, {&impl_->err, &output.err}}};
  // On the heap: the calling thread may run on a small stack (MIN_STACK).
  std::vector<char> chunk(8192);
  for (;;) {
    bool held = false;
    bool progressed = false;
    for (auto& [pipe, text] : sources) {
      if (!pipe->has_value()) {
        continue;
      }
      held = true;
      DWORD available = 0;
      const BOOL peeked = ::PeekNamedPipe(handle_of((*pipe)->native_handle()), nullptr, 0, nullptr,
                                          &available, nullptr);
      if (!peeked && ::GetLastError() != ERROR_BROKEN_PIPE) {
        return last_error();
      }
      if (peeked && available == 0) {
        continue;
      }
      // Bytes are waiting, or the writer is gone and the read sees the end.
      Result<std::size_t> got = (*pipe)->read(chunk);
      if (!got) {
        return got.error();
      }
      if (*got == 0) {
        pipe->reset();
      } else {
        text->append(chunk.data(), *got);
      }
      progressed = true;
    }
    if (!held) {
      return false;
    }
    if (progressed || std::chrono::steady_clock::now() >= deadline) {
      return true;
    }
    ::Sleep(1);
  }
}

Result<int> ChildProcess::wait() {
  impl_->in.reset();
  if (::WaitForSingleObject(impl_->process, INFINITE) != WAIT_OBJECT_0) {
    return last_error();
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(impl_->process, &code)) {
    return last_error();
  }
  return impl_->killed ? -1 : static_cast<int>(code);
}

Result<bool> ChildProcess::try_wait() {
  const DWORD state = ::WaitForSingleObject(impl_->process, 0);
  if (state == WAIT_FAILED) {
    return last_error();
  }
  return state == WAIT_OBJECT_0;
}

std::optional<int> ChildProcess::end_signal() const {
  return std::nullopt;
}

std::int64_t ChildProcess::id() const {
  return static_cast<std::int64_t>(::GetProcessId(impl_->process));
}

std::error_code ChildProcess::kill() {
  if (impl_->job != nullptr) {
    // Ending the job is harmless once the child has ended, but then it keeps its own exit code.
    const bool running = ::WaitForSingleObject(impl_->process, 0) == WAIT_TIMEOUT;
    if (!::TerminateJobObject(impl_->job, 1)) {
      return last_error();
    }
    impl_->killed = impl_->killed || running;
    return {};
  }
  if (!::TerminateProcess(impl_->process, 1)) {
    // Terminating a process that has already ended fails with access denied; that is harmless.
    if (::WaitForSingleObject(impl_->process, 0) == WAIT_OBJECT_0) {
      return {};
    }
    return last_error();
  }
  impl_->killed = true;
  return {};
}

}  // namespace race
