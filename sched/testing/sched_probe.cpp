// Makes each kind of file call the filter stops inside the folder it is given, and checks every
// result and errno against what the call must give: a held call that came back changed shows
// here. Prints "ok" and ends with 0, or names the first call that came back wrong and ends with 1.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int failures = 0;

// `result` must be `expected`, or -1 with `error`.
void check(const char* what, long result, long expected, int error = 0) {
  const int seen = errno;
  const bool right = error == 0 ? result == expected : result == -1 && seen == error;
  if (!right && failures++ == 0) {
    std::printf("wrong: %s gave %ld (errno %d), not %ld (errno %d)\n", what, result,
                result == -1 ? seen : 0, expected, error);
  }
  errno = 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sched_probe <folder>\n");
    return 2;
  }
  const std::string dir = argv[1];
  // A folder of its own each round, so that every call is a new one.
  for (int round = 0; round < 3; ++round) {
    const std::string box = dir + "/box" + std::to_string(round);
    const std::string file = box + "/message";
    const std::string moved = box + "/claimed";
    const std::string missing = box + "/missing";
    check("mkdir", ::mkdir(box.c_str(), 0700), 0);
    check("mkdir again", ::mkdir(box.c_str(), 0700), -1, EEXIST);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    check("open to create", fd >= 0 ? 0 : -1, 0);
    check("write", ::write(fd, "token", 5), 5);
    check("close", ::close(fd), 0);
    check("open exclusive again", ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600), -1,
          EEXIST);
    check("openat missing", ::openat(AT_FDCWD, missing.c_str(), O_RDONLY), -1, ENOENT);
    struct stat status {};
    check("stat", ::stat(file.c_str(), &status), 0);
    check("stat size", status.st_size, 5);
    check("access missing", ::access(missing.c_str(), F_OK), -1, ENOENT);
    const int folder = ::open(box.c_str(), O_RDONLY | O_DIRECTORY);
    check("open folder", folder >= 0 ? 0 : -1, 0);
    check("flock", ::flock(folder, LOCK_EX), 0);
    check("relative openat", ::close(::openat(folder, "message", O_RDONLY)), 0);
    check("relative unlinkat missing", ::unlinkat(folder, "missing", 0), -1, ENOENT);
    check("close folder", ::close(folder), 0);
    check("rename", ::rename(file.c_str(), moved.c_str()), 0);
    check("rename again", ::rename(file.c_str(), moved.c_str()), -1, ENOENT);
    check("raw renameat2 noreplace",
          ::syscall(SYS_renameat2, AT_FDCWD, moved.c_str(), AT_FDCWD, moved.c_str(),
                    1 /* RENAME_NOREPLACE */),
          -1, EEXIST);
    DIR* listing = ::opendir(box.c_str());
    int names = 0;
    while (listing != nullptr && ::readdir(listing) != nullptr) {
      ++names;
    }
    if (listing != nullptr) {
      ::closedir(listing);
    }
    check("names listed", names, 3);  // ".", "..", "claimed"
    check("rmdir not empty", ::rmdir(box.c_str()), -1, ENOTEMPTY);
    check("unlink", ::unlink(moved.c_str()), 0);
    check("unlink again", ::unlink(moved.c_str()), -1, ENOENT);
    check("rmdir", ::rmdir(box.c_str()), 0);
  }
  if (failures == 0) {
    std::printf("ok\n");
  }
  return failures == 0 ? 0 : 1;
}
