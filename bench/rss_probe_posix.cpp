// Runs a command and writes its peak resident set size in KiB (as "%M" of /usr/bin/time does)
// and its processor time, user and system, in microseconds (which /usr/bin/time gives only in
// 10 ms steps) to a file, as "<KiB> <us>": rss_probe <file> <program> [arguments...]. Exits with
// the command's status.
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: rss_probe <file> <program> [arguments...]\n");
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) {
    std::perror("rss_probe: fork");
    return 2;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::perror("rss_probe: exec");
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) < 0) {
    std::perror("rss_probe: wait4");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror("rss_probe: open");
    return 2;
  }
  const long long cpu_us =
      (static_cast<long long>(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000LL +
      usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
  std::fprintf(out, "%ld %lld\n", usage.ru_maxrss, cpu_us);
  std::fclose(out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
