// Test helpers: a temporary repository on disk and a run of the built kestrix binary in it.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kestrix::testing {

// A fresh directory filled with {relative path, content} files, removed in the destructor.
class TempRepo {
 public:
  explicit TempRepo(const std::vector<std::pair<std::string, std::string>>& files = {});
  ~TempRepo();
  TempRepo(const TempRepo&) = delete;
  TempRepo& operator=(const TempRepo&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes a file, creating its parent directories.
  void write(const std::string& relative, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// A chain of nested directories "d" below base, built and removed through descriptors, since its
// full path is longer than the platform takes in one call.
class DeepTree {
 public:
  DeepTree(const std::filesystem::path& base, int depth);
  ~DeepTree();
  DeepTree(const DeepTree&) = delete;
  DeepTree& operator=(const DeepTree&) = delete;

 private:
  std::filesystem::path base_;
  int depth_;
};

struct Outcome {
  std::string out;
  std::string err;
  int code = 0;
  bool operator==(const Outcome&) const = default;
};
void PrintTo(const Outcome& outcome, std::ostream* os);

// Runs argv[0] (looked up on PATH) in cwd with LC_ALL=C (unless environment sets it), an empty
// standard input and the given extra environment entries ("NAME=value", replacing inherited ones); streams are captured
// through files outside cwd, so a scan of cwd never sees them.
// With stdout_to, standard output goes to that file (such as /dev/full) and out stays empty.
Outcome run_program(const std::filesystem::path& cwd, const std::vector<std::string>& argv,
                    const std::vector<std::string>& environment = {},
                    const std::optional<std::filesystem::path>& stdout_to = std::nullopt);

// Runs the built kestrix binary with args in the repository.
Outcome run_kestrix(const TempRepo& repo, const std::vector<std::string>& args,
                    const std::vector<std::string>& environment = {});

// Runs git in the repository with a fixed identity; fails the test when git fails.
void git(const TempRepo& repo, const std::vector<std::string>& args);

}  // namespace kestrix::testing
