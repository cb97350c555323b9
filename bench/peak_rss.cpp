// The peak resident memory of one process alone. /usr/bin/time and wait4 report the largest of
// the process and of every child it waited for, so kestrix would be charged with git's memory.
// Here the command runs traced, the processes it starts do not, and at its exit stop, before its
// memory is released, its own high-water mark (VmHWM) is read from /proc.
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

// The VmHWM line of /proc/PID/status, in KiB.
std::optional<unsigned long long> peak_kib(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  std::FILE* const file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return std::nullopt;
  std::optional<unsigned long long> kib;
  char line[256];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    const std::string_view text = line;
    if (text.starts_with("VmHWM:")) kib = std::strtoull(line + 6, nullptr, 10);
  }
  std::fclose(file);
  return kib;
}

int wait_for(pid_t pid, int& status) {
  int result = 0;
  while ((result = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  return result;
}

}  // namespace

// Usage: kestrix_peak_rss [-o FILE] COMMAND [ARG...]. Writes one line, the peak in KiB and MiB
// and the command's exit code, to FILE or standard error; exits with the command's status.
int main(int argc, char** argv) {
  int first = 1;
  const char* report_path = nullptr;
  if (argc > 2 && std::strcmp(argv[1], "-o") == 0) {
    report_path = argv[2];
    first = 3;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: kestrix_peak_rss [-o FILE] COMMAND [ARG...]\n");
    return 2;
  }

  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("kestrix_peak_rss: fork");
    return 1;
  }
  if (pid == 0) {
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::execvp(argv[first], argv + first);
    std::fprintf(stderr, "kestrix_peak_rss: %s: %s\n", argv[first], std::strerror(errno));
    ::_exit(127);
  }

  // The first stop is the exec's.
  int status = 0;
  if (wait_for(pid, status) < 0 || !WIFSTOPPED(status)) return 127;
  // EXEC: a later exec stops as an event instead of raising a SIGTRAP that would kill it when
  // passed on. EXITKILL: the command does not outlive us untraced.
  const long options = PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(options));
  std::optional<unsigned long long> kib;
  int signal = 0;
  for (;;) {
    ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
    if (wait_for(pid, status) < 0) {
      std::perror("kestrix_peak_rss: waitpid");
      return 1;
    }
    if (!WIFSTOPPED(status)) break;
    signal = 0;
    siginfo_t info;
    if (status >> 16 == PTRACE_EVENT_EXIT) {
      kib = peak_kib(pid);
    } else if (status >> 16 == 0 && ::ptrace(PTRACE_GETSIGINFO, pid, nullptr, &info) == 0) {
      signal = WSTOPSIG(status);  // a signal for the command, such as SIGCHLD from git: pass it on
    }
  }

  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (!kib) {
    std::fprintf(stderr, "kestrix_peak_rss: no exit stop, no peak\n");
    return code != 0 ? code : 1;
  }
  std::FILE* const report = report_path != nullptr ? std::fopen(report_path, "w") : stderr;
  if (report == nullptr) {
    std::perror(report_path);
    return 1;
  }
  std::fprintf(report, "%llu KiB (%.1f MiB), exit code %d\n", *kib,
               static_cast<double>(*kib) / 1024, code);
  if (report != stderr) std::fclose(report);
  return code;
}
