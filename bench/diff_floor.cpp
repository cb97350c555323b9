// The floor of the diff benchmark: runs a command (git diff, exactly as kestrix runs it) with an
// empty standard input and its standard output on a pipe, and reads that pipe to its end in 64 KiB
// reads into one reused buffer, as kestrix's reader does, keeping nothing. A pipe and not
// /dev/null, so git writes as it does for kestrix. Prints the number of bytes read.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

// Usage: kestrix_diff_floor COMMAND [ARG...]; exits 1 when the command fails.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kestrix_diff_floor COMMAND [ARG...]\n");
    return 2;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    std::perror("kestrix_diff_floor: pipe");
    return 1;
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, argv[1], &actions, nullptr, argv + 1, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    std::fprintf(stderr, "kestrix_diff_floor: %s: %s\n", argv[1], std::strerror(error));
    return 1;
  }
  ::close(fds[1]);  // so that the read ends when the command closes its end

  static char buffer[65536];
  unsigned long long bytes = 0;
  for (;;) {
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got > 0) {
      bytes += static_cast<unsigned long long>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      std::perror("kestrix_diff_floor: read");
      return 1;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      std::perror("kestrix_diff_floor: waitpid");
      return 1;
    }
  }
  std::printf("%llu bytes\n", bytes);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
