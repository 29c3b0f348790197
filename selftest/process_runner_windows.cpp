/*
 * Starts a child with CreateProcessW, its outputs redirected into pipes, and lets one thread drain
 * each pipe while the calling thread waits for the process. Arguments and environment are first
 * turned from UTF-8 lists into the single command line and the block that Windows takes. The
 * threads are joined after the process has ended, and the result is returned after that, since
 * they write straight into it.
 */
#include <windows.h>

#include <stdexcept>
#include <thread>

#include "selftest/process_runner.h"

namespace selftest {
namespace {

// The first call measures and the second converts. The length is passed explicitly, so no
// terminator is counted; empty text measures 0 and gives an empty string.
std::wstring to_wide(const std::string& text) {
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// One argument quoted so that the C runtime's parser gives it back unchanged.
std::wstring quote(const std::wstring& arg) {
  // Backslashes are held back until the next character shows whether they must be doubled, which
  // the parser requires just before a quote.
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // One backslash before a quote becomes three: two stand for the backslash, the third escapes
    // the quote. Before other characters the count stays as it was.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// ReadFile fails once the last write handle is closed and the pipe is empty, which ends the loop.
void read_all(HANDLE pipe, std::string* sink) {
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    sink->append(buffer, n);
  }
}

}  // namespace

ProcessOutput run_process(const std::string& program, const std::vector<std::string>& argv,
                          const std::vector<std::string>& env, std::chrono::milliseconds timeout) {
  // Makes both ends of each pipe inheritable; the read ends are taken back below, as they belong
  // to the parent alone.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  if (!::CreatePipe(&out_read, &out_write, &inherit, 0) ||
      !::CreatePipe(&err_read, &err_write, &inherit, 0)) {
    throw std::runtime_error("pipe failed");
  }
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE null_input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherit, OPEN_EXISTING, 0, nullptr);

  std::wstring command_line;
  for (const std::string& arg : argv) {
    command_line += (command_line.empty() ? L"" : L" ") + quote(to_wide(arg));
  }
  // Each entry ends with a null and one more ends the block: A=1 and B=2 give A=1, null, B=2,
  // null, null.
  std::wstring block;
  for (const std::string& var : env) {
    block += to_wide(var);
    block += L'\0';
  }
  block += L'\0';

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_input;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  const BOOL created =
      ::CreateProcessW(to_wide(program).c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &process);
  ::CloseHandle(out_write);
  ::CloseHandle(err_write);
  ::CloseHandle(null_input);
  if (!created) {
    ::CloseHandle(out_read);
    ::CloseHandle(err_read);
    throw std::runtime_error("spawn failed: " + program);
  }

  ProcessOutput result;
  // Read both pipes at once: a child that fills one would block while we wait on the other.
  std::thread err_reader(read_all, err_read, &result.err);
  std::thread out_reader(read_all, out_read, &result.out);
  // Termination is asynchronous, so the timeout branch waits a second time before the readers are
  // joined.
  if (::WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeout.count())) !=
      WAIT_OBJECT_0) {
    result.timed_out = true;
    ::TerminateProcess(process.hProcess, 1);
    ::WaitForSingleObject(process.hProcess, INFINITE);
  }
  out_reader.join();
  err_reader.join();
  DWORD code = 0;
  if (!result.timed_out && ::GetExitCodeProcess(process.hProcess, &code)) {
    result.status = static_cast<int>(code);
  }
  ::CloseHandle(out_read);
  ::CloseHandle(err_read);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return result;
}

}  // namespace selftest
