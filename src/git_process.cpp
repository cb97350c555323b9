// The git child process: the search for git, its environment, its start, the reading of both of
// its output pipes until it ends, and its reaping on every way out.
#include "git_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "os_error.hpp"
#include "text.hpp"

extern char** environ;

namespace kestrix {
namespace {

// Owns one descriptor, so every way out of run_git closes what it opened.
class Descriptor {
 public:
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Owns the started git until it is reaped. A way out that does not wait for git's end (an
// exception from the consumer, a failed read) kills it first: a git still busy could keep us
// waiting for ever, and one never waited for would stay behind as a zombie.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0) {
      if (errno != EINTR) break;
    }
  }

  void adopt(pid_t pid) { pid_ = pid; }
  // Waits for git to end by itself and gives its status. Git is no longer owned afterwards,
  // even on failure: a failed wait means it is not our child.
  std::expected<int, std::string> wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      pid_ = -1;
      return std::unexpected(os_error_text(error));
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

struct Pipe {
  Descriptor read_end;
  Descriptor write_end;
};

// Both ends are close-on-exec and kept off descriptors 0 to 2: when this process runs with a
// standard stream closed, an end could land there, and the child's redirection of its standard
// streams would then overwrite it or leave it open.
std::expected<void, std::string> open_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  pipe.read_end.reset(fds[0]);
  pipe.write_end.reset(fds[1]);
  for (Descriptor* end : {&pipe.read_end, &pipe.write_end}) {
    if (end->get() > STDERR_FILENO) continue;
    const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return std::unexpected(os_error_text(errno));
    end->reset(moved);
  }
  return {};
}

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { ::posix_spawn_file_actions_init(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions); }
};

// Reads both pipes to their end together, so a child that fills one of them never stalls while
// we wait on the other.
std::expected<void, std::string> drain(Descriptor& out_pipe, Descriptor& err_pipe,
                                       const OutputConsumer& consume, std::string& err) {
  pollfd polled[2] = {{.fd = out_pipe.get(), .events = POLLIN, .revents = 0},
                      {.fd = err_pipe.get(), .events = POLLIN, .revents = 0}};
  Descriptor* owners[2] = {&out_pipe, &err_pipe};
  char buffer[65536];
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(polled, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    for (int i = 0; i < 2; ++i) {
      if (polled[i].fd < 0 || polled[i].revents == 0) continue;
      const ssize_t got = ::read(polled[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        const std::string_view piece(buffer, static_cast<std::size_t>(got));
        if (i == 0) {
          consume(piece);
        } else {
          err.append(piece);
        }
      } else if (got == 0) {
        owners[i]->reset();
        polled[i].fd = -1;  // poll skips negative descriptors
        --open_count;
      } else if (errno != EINTR && errno != EAGAIN) {
        return std::unexpected(os_error_text(errno));
      }
    }
  }
  return {};
}

// The path of the program git on the search path, or the errno of the failed search. An empty or
// relative entry of PATH names the current directory, which is the repository being checked: a
// "git" that a pull request put there must never run, so only absolute entries are searched. As
// in execvp, a git that cannot be executed is passed over, and its EACCES is reported when no
// other is found; without PATH the search path is the system's default.
std::expected<std::string, int> find_git() {
  const char* const path = std::getenv("PATH");
  std::string_view entries = path != nullptr ? path : "/bin:/usr/bin";
  int error = ENOENT;
  for (;;) {
    const std::size_t colon = entries.find(':');
    const std::string_view directory = entries.substr(0, colon);
    if (directory.starts_with('/')) {
      std::string candidate(directory);
      if (!candidate.ends_with('/')) candidate += '/';
      candidate += "git";
      struct stat status {};
      if (::stat(candidate.c_str(), &status) == 0) {
        if (S_ISREG(status.st_mode) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        error = EACCES;
      }
    }
    if (colon == std::string_view::npos) return std::unexpected(error);
    entries.remove_prefix(colon + 1);
  }
}

// The environment git runs in: ours, but with git's messages in English whatever the user's
// locale, since show_file tells an absent file by the words of git's message, and a message in
// another language would pass for a failure. LANGUAGE goes too: gettext ignores it only while
// the locale is exactly C. GIT_DIFF_OPTS goes because it overrides --unified=0.
class GitEnvironment {
 public:
  GitEnvironment() {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      if (text.starts_with("LC_ALL=") || text.starts_with("LANGUAGE=") ||
          text.starts_with("GIT_DIFF_OPTS=")) {
        continue;
      }
      pointers_.push_back(*entry);
    }
    pointers_.push_back(c_locale_.data());
    pointers_.push_back(nullptr);
  }
  char* const* get() const { return pointers_.data(); }

 private:
  std::string c_locale_ = "LC_ALL=C";
  std::vector<char*> pointers_;
};

}  // namespace

std::expected<GitRun, std::string> run_git(std::vector<std::string> args,
                                           const OutputConsumer& consume) {
  const std::expected<std::string, int> git = find_git();
  if (!git) return std::unexpected(os_error_text(git.error()));

  // Declared before the pipes, so a way out closes our ends of them before git is killed.
  Child child;
  Pipe out_pipe;
  Pipe err_pipe;
  if (auto opened = open_pipe(out_pipe); !opened) return std::unexpected(std::move(opened.error()));
  if (auto opened = open_pipe(err_pipe); !opened) return std::unexpected(std::move(opened.error()));

  FileActions files;
  int error =
      ::posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (error == 0) {
    error =
        ::posix_spawn_file_actions_adddup2(&files.actions, out_pipe.write_end.get(), STDOUT_FILENO);
  }
  if (error == 0) {
    error =
        ::posix_spawn_file_actions_adddup2(&files.actions, err_pipe.write_end.get(), STDERR_FILENO);
  }
  if (error != 0) return std::unexpected(os_error_text(error));

  std::string program = "git";
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(program.data());
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // A parent that ignores SIGCHLD (some CI runners do) passes that on to us, and the kernel would
  // then reap git on its own: waitpid fails with ECHILD. kestrix has no handler of its own.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  if (::sigaction(SIGCHLD, &default_action, nullptr) != 0) {
    return std::unexpected(os_error_text(errno));
  }

  // posix_spawn (glibc, musl) reports a failed exec as its own result, so it never shows up as an
  // exit code of the child.
  pid_t pid = 0;
  const GitEnvironment environment;
  error = ::posix_spawn(&pid, git->c_str(), &files.actions, nullptr, argv.data(),
                        environment.get());
  if (error != 0) return std::unexpected(os_error_text(error));
  child.adopt(pid);
  out_pipe.write_end.reset();
  err_pipe.write_end.reset();

  GitRun finished;
  auto drained = drain(out_pipe.read_end, err_pipe.read_end, consume, finished.err);
  // A failed read leaves git running; child kills it on the way out.
  if (!drained) return std::unexpected(std::move(drained.error()));
  out_pipe.read_end.reset();
  err_pipe.read_end.reset();
  const std::expected<int, std::string> status = child.wait();
  if (!status) return std::unexpected(status.error());
  if (WIFEXITED(*status)) finished.exit_code = WEXITSTATUS(*status);
  // A git killed by a signal has often written nothing: the signal is what tells why it failed.
  if (WIFSIGNALED(*status)) {
    const int number = WTERMSIG(*status);
    if (!finished.err.empty() && !finished.err.ends_with('\n')) finished.err += '\n';
    finished.err += "killed by signal " + std::to_string(number) + " (" + ::strsignal(number) + ")";
  }
  finished.succeeded = finished.exit_code == 0;
  return finished;
}

std::expected<GitRun, std::string> run_git(std::vector<std::string> args) {
  std::string out;
  auto finished = run_git(std::move(args), [&out](std::string_view piece) { out.append(piece); });
  if (finished) finished->out = std::move(out);
  return finished;
}

std::string as_text(std::string bytes) {
  if (is_valid_utf8(bytes)) return bytes;
  return lossy_utf8(bytes);
}

}  // namespace kestrix
