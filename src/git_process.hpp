// The git child process: found on the search path, started from an argument vector (no shell)
// in an environment that keeps its output in one form, its two output streams read together.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

// How a git run ended, with what it wrote to standard error. When a signal killed git, err ends
// in "killed by signal N (NAME)", NAME as strsignal gives it, on a line of its own after any
// text of git's.
struct GitRun {
  bool succeeded = false;        // exited normally with code 0
  std::optional<int> exit_code;  // none when killed by a signal
  std::string out;               // standard output, unless a consumer took it
  std::string err;
};

// Takes each piece of git's standard output as it is read; pieces end anywhere, mid-line too.
using OutputConsumer = std::function<void(std::string_view)>;

// Runs git with args and an empty standard input, handing its standard output to consume as it
// arrives. The error is the platform's text when git cannot be started, read from or waited for;
// git's own failure is a GitRun that did not succeed. An exception from consume passes through,
// with git killed and reaped on the way.
std::expected<GitRun, std::string> run_git(std::vector<std::string> args,
                                           const OutputConsumer& consume);
// As above, with standard output collected whole in out.
std::expected<GitRun, std::string> run_git(std::vector<std::string> args);

// git's bytes as text: UTF-8, each invalid sequence replaced by U+FFFD; valid output, the usual
// case, is kept without a copy.
std::string as_text(std::string bytes);

}  // namespace kestrix
