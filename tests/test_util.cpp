/*
 * Helpers shared by the tests. TempRepo makes a temporary directory filled with given files and
 * removes it again, even when a test made parts of it unreadable. DeepTree builds and removes a
 * chain of nested directories too deep for full-path calls. run_program forks and executes a
 * command with stdin from /dev/null and stdout and stderr captured in files, and returns the exit
 * code and both outputs. run_kestrix and git both go through run_program with the repository as
 * working directory.
 */
#include "test_util.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

// Declared here so the child can replace the environment before execvp, which takes it from
// environ.
extern char** environ;

namespace kestrix::testing {
namespace {

// mkdtemp overwrites the trailing XXXXXX in place and creates the directory, so the edited pattern
// is the new path.
std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrix-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Reads the bytes unchanged; a file that cannot be opened gives an empty string.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Files are written in order, so a later entry with the same relative path overwrites an earlier
// one.
TempRepo::TempRepo(const std::vector<std::pair<std::string, std::string>>& files)
    : path_(make_temp_dir()) {
  for (const auto& [relative, content] : files) write(relative, content);
}

// Every error goes into ignored, as a destructor must not throw; removal is best effort.
TempRepo::~TempRepo() {
  std::error_code ignored;
  // Tests may leave unreadable directories behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Permissions are added while the iterator stands on an entry, before increment opens it, so a
    // directory a test made unlistable can still be descended; links are left alone so no target
    // outside is changed.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  // The iterator never visits its starting directory, so the root gets its owner permissions here.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void TempRepo::write(const std::string& relative, const std::string& content) const {
  const std::filesystem::path file = path_ / relative;
  // Missing parent directories are created, so nested relative paths need no setup.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
}

// Each level is made and opened relative to the previous level's descriptor, so no full path is
// ever formed and PATH_MAX does not limit the depth; the loop stops early once a level cannot be
// opened.
DeepTree::DeepTree(const std::filesystem::path& base, int depth) : base_(base), depth_(depth) {
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
  for (int level = 0; level < depth && fd >= 0; ++level) {
    ::mkdirat(fd, "d", 0755);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  if (fd >= 0) ::close(fd);
}

DeepTree::~DeepTree() {
  // Down to the deepest directory, then up again, removing each on the way.
  int fd = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY);
  int levels = 0;
  // The descent counts how many levels really exist, so a tree built only partly is still removed.
  while (fd >= 0 && levels < depth_) {
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    if (next < 0) break;
    ::close(fd);
    fd = next;
    ++levels;
  }
  // Climbing back through "..", each parent removes its child "d", which is empty by then because
  // removal starts at the deepest level.
  for (; levels > 0 && fd >= 0; --levels) {
    const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = parent;
    if (fd >= 0) ::unlinkat(fd, "d", AT_REMOVEDIR);
  }
  if (fd >= 0) ::close(fd);
}

void PrintTo(const Outcome& outcome, std::ostream* os) {
  *os << "{code=" << outcome.code << ", out=\"" << outcome.out << "\", err=\"" << outcome.err
      << "\"}";
}

// When stdout_to is given, stdout goes to that file instead of a capture file, and out in the
// outcome stays empty.
Outcome run_program(const std::filesystem::path& cwd, const std::vector<std::string>& argv,
                    const std::vector<std::string>& environment,
                    const std::optional<std::filesystem::path>& stdout_to) {
  const std::filesystem::path streams = make_temp_dir();
  const std::filesystem::path out_path = stdout_to.value_or(streams / "out");
  const std::filesystem::path err_path = streams / "err";

  std::vector<std::string> env_entries = environment;
  // LC_ALL=C is added unless the caller sets LC_ALL, so message texts do not depend on the host's
  // locale.
  if (std::ranges::none_of(environment, [](const std::string& own) {
        return own.starts_with("LC_ALL=");
      })) {
    env_entries.push_back("LC_ALL=C");
  }
  // A host variable is appended only when no caller entry has the same name (the text before the
  // first '='), so caller entries win.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const std::string& own : env_entries) {
      if (own.substr(0, own.find('=')) == name) replaced = true;
    }
    if (!replaced) env_entries.emplace_back(text);
  }
  // execvp needs null-terminated arrays of char*; these point into env_entries and args, which
  // must stay alive and unchanged until the exec.
  std::vector<char*> env_pointers;
  for (std::string& entry : env_entries) env_pointers.push_back(entry.data());
  env_pointers.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> arg_pointers;
  for (std::string& arg : args) arg_pointers.push_back(arg.data());
  arg_pointers.push_back(nullptr);

  const pid_t pid = ::fork();
  // In the child, a failure to set up the three streams, to change directory or of execvp itself
  // ends with 127, which shows as that exit code in the outcome.
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0 || ::chdir(cwd.c_str()) != 0) {
      ::_exit(127);
    }
    environ = env_pointers.data();
    ::execvp(arg_pointers[0], arg_pointers.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal reports 128 plus the signal number, the same convention shells use.
  Outcome outcome{.out = stdout_to ? std::string() : read_all(out_path),
                  .err = read_all(err_path),
                  .code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
  std::error_code ignored;
  // The capture files have been read, so their directory is removed; a stdout_to file is left in
  // place.
  std::filesystem::remove_all(streams, ignored);
  return outcome;
}

Outcome run_kestrix(const TempRepo& repo, const std::vector<std::string>& args,
                    const std::vector<std::string>& environment) {
  // KESTRIX_BINARY is both the program executed and its argv[0].
  std::vector<std::string> argv{KESTRIX_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(repo.path(), argv, environment);
}

void git(const TempRepo& repo, const std::vector<std::string>& args) {
  // These -c options apply to this one command only: a fixed identity, a default branch and
  // unsigned commits let commits succeed without any host configuration.
  std::vector<std::string> argv{"git",
                                "-c",
                                "user.name=kestrix test",
                                "-c",
                                "user.email=test@example.invalid",
                                "-c",
                                "init.defaultBranch=main",
                                "-c",
                                "commit.gpgsign=false"};
  argv.insert(argv.end(), args.begin(), args.end());
  const Outcome outcome = run_program(repo.path(), argv);
  // ASSERT_EQ in a void helper only returns from it, so a caller that must stop on failure has to
  // check for a fatal failure itself.
  ASSERT_EQ(outcome.code, 0) << "git failed: " << outcome.err;
}

}  // namespace kestrix::testing
