// Runs a command and prints its wall time in seconds (to the microsecond:
// a build of small objects takes a few milliseconds) and the peak resident
// memory of the command in kilobytes: "SECONDS KB". Standard output and
// error of the command go where runtime's go.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: runtime COMMAND [ARGS...]\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  std::fprintf(stderr, "%.6f %ld\n", took.count(), ru.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
