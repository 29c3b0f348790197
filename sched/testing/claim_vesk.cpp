// A vesk that claims a message by looking first and marking it claimed right after, with no
// sleep in between: the listener and the hook check can both see it unclaimed only when one of
// them is stopped between its look and its mark. Built three ways: through the C library, the
// same statically linked, and (CLAIM_RAW_SYSCALLS) making every file call with syscall(), which
// no preloaded library can see.
//
// Mailbox: $ZEB_HOME/veskery/<name>/ holds info.json, inbox (the token), claimed, stop, stopped.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The listener gives up after this long, in case a failing test left it running.
constexpr int kListenerSeconds = 30;

#ifdef CLAIM_RAW_SYSCALLS
int open_file(const char* path, int flags, int mode = 0) {
  return int(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}
ssize_t read_fd(int fd, char* buffer, std::size_t size) {
  return ::syscall(SYS_read, fd, buffer, size);
}
ssize_t write_fd(int fd, const char* buffer, std::size_t size) {
  return ::syscall(SYS_write, fd, buffer, size);
}
int close_fd(int fd) {
  return int(::syscall(SYS_close, fd));
}
int make_dir(const char* path) {
  return int(::syscall(SYS_mkdirat, AT_FDCWD, path, 0700));
}
int rename_file(const char* from, const char* to) {
  return int(::syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to));
}
// The names in a folder, each followed by a NUL.
std::string list_dir(const char* path) {
  std::string names;
  const int fd = open_file(path, O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    return names;
  }
  alignas(8) char buffer[4096];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, fd, buffer, sizeof(buffer));
    if (got <= 0) {
      break;
    }
    for (long at = 0; at < got;) {
      // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
      unsigned short length = 0;
      std::memcpy(&length, buffer + at + 16, sizeof(length));
      const char* name = buffer + at + 19;
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
        names.append(name).push_back('\0');
      }
      at += length;
    }
  }
  close_fd(fd);
  return names;
}
#else
int open_file(const char* path, int flags, int mode = 0) {
  return ::open(path, flags, mode);
}
ssize_t read_fd(int fd, char* buffer, std::size_t size) {
  return ::read(fd, buffer, size);
}
ssize_t write_fd(int fd, const char* buffer, std::size_t size) {
  return ::write(fd, buffer, size);
}
int close_fd(int fd) {
  return ::close(fd);
}
int make_dir(const char* path) {
  return ::mkdir(path, 0700);
}
int rename_file(const char* from, const char* to) {
  return ::rename(from, to);
}
std::string list_dir(const char* path) {
  std::string names;
  DIR* dir = ::opendir(path);
  if (dir == nullptr) {
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.append(entry->d_name).push_back('\0');
    }
  }
  ::closedir(dir);
  return names;
}
#endif

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write_fd(fd, text.data() + done, text.size() - done);
    if (wrote <= 0) {
      return;
    }
    done += std::size_t(wrote);
  }
}

// The file's contents; nullopt-like false when it does not exist.
bool read_whole(const std::string& path, std::string& text) {
  const int fd = open_file(path.c_str(), O_RDONLY);
  if (fd < 0) {
    return false;
  }
  text.clear();
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read_fd(fd, buffer, sizeof(buffer))) > 0) {
    text.append(buffer, std::size_t(got));
  }
  close_fd(fd);
  return true;
}

bool exists(const std::string& path) {
  const int fd = open_file(path.c_str(), O_RDONLY);
  if (fd < 0) {
    return false;
  }
  close_fd(fd);
  return true;
}

// Written under a name of its own, then renamed into place.
void publish(const std::string& path, const std::string& text) {
  const std::string partial = path + "." + std::to_string(::getpid());
  const int fd = open_file(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    return;
  }
  write_all(fd, text);
  close_fd(fd);
  rename_file(partial.c_str(), path.c_str());
}

void mark(const std::string& path) {
  const int fd = open_file(path.c_str(), O_WRONLY | O_CREAT, 0600);
  if (fd >= 0) {
    close_fd(fd);
  }
}

// The claim: look (is it there, is it unclaimed), then mark, with nothing in between.
void claim(const std::string& mailbox) {
  std::string token;
  if (read_whole(mailbox + "/inbox", token) && !token.empty() && !exists(mailbox + "/claimed")) {
    mark(mailbox + "/claimed");
    write_all(STDOUT_FILENO, token + "\n");
  }
}

std::string veskery() {
  const char* home = std::getenv("ZEB_HOME");
  return std::string(home == nullptr ? "." : home) + "/veskery";
}

std::string read_input() {
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read_fd(STDIN_FILENO, buffer, sizeof(buffer))) > 0) {
    text.append(buffer, std::size_t(got));
  }
  return text;
}

void pause_ms(long ms) {
  timespec span{0, ms * 1000000};
  ::nanosleep(&span, nullptr);
}

int listen(const std::string& name) {
  const std::string zeb = veskery().substr(0, veskery().size() - 8);
  make_dir(zeb.c_str());
  make_dir(veskery().c_str());
  const std::string mailbox = veskery() + "/" + name;
  make_dir(mailbox.c_str());
  publish(mailbox + "/info.json", R"({"session_id":"sess-)" + name + R"("})");
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    claim(mailbox);
    if (exists(mailbox + "/stop")) {
      mark(mailbox + "/stopped");
      return 0;
    }
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec > kListenerSeconds || !exists(mailbox)) {
      return 0;
    }
    pause_ms(1);
  }
}

int send(const std::string& name) {
  std::string token = read_input();
  if (!token.empty() && token.back() == '\n') {
    token.pop_back();
  }
  publish(veskery() + "/" + name + "/inbox", token);
  return 0;
}

int hook_check() {
  read_input();
  const std::string names = list_dir(veskery().c_str());
  for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    claim(veskery() + "/" + (names.c_str() + at));
  }
  return 0;
}

int stop(const std::string& name) {
  read_input();
  const std::string mailbox = veskery() + "/" + name;
  mark(mailbox + "/stop");
  for (int round = 0; round < 2000 && !exists(mailbox + "/stopped"); ++round) {
    pause_ms(1);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "poll" && argc == 7) {
    return listen(argv[2]);
  }
  if (command == "send" && argc == 4) {
    return send(argv[2]);
  }
  if (command == "hook-check" && argc == 2) {
    return hook_check();
  }
  if (command == "stop" && argc == 3) {
    return stop(argv[2]);
  }
  write_all(STDERR_FILENO, "claim_vesk: unknown command\n");
  return 64;
}
