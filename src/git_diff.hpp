// Change scoping through git: added lines since a revision, and requirements whose title is new
// or changed since it. git runs as a child process, never through a shell.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kestrix {

// The line numbers first to last, both included.
struct LineRun {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  bool operator==(const LineRun&) const = default;
};

// The added line numbers of one file, as sorted runs of consecutive numbers: without context a
// hunk's added lines are one run, so memory follows the number of hunks, not of lines.
class AddedLines {
 public:
  AddedLines() = default;
  // Runs in any order, overlapping or touching, are sorted and merged.
  explicit AddedLines(std::vector<LineRun> runs);
  AddedLines(std::initializer_list<std::uint64_t> lines);

  bool contains(std::uint64_t line) const;
  bool empty() const { return runs_.empty(); }
  const std::vector<LineRun>& runs() const { return runs_; }
  bool operator==(const AddedLines&) const = default;

 private:
  std::vector<LineRun> runs_;  // sorted by first; none overlaps or touches the next
};

// Path, "/" between components, to the added line numbers (from 1) of that file.
using ChangedLines = std::unordered_map<std::string, AddedLines>;

// Keys relative to root (the current directory); paths outside it are dropped.
std::expected<ChangedLines, std::string> changed_lines(const std::filesystem::path& root,
                                                       std::string_view revision);
std::expected<std::unordered_set<std::string>, std::string> changed_requirement_ids(
    const std::filesystem::path& root, std::string_view revision);

std::expected<std::string, std::string> show_prefix(const std::filesystem::path& root);
// The file's text at the revision, or none when git reports it absent there.
std::expected<std::optional<std::string>, std::string> show_file(const std::filesystem::path& root,
                                                                 std::string_view revision,
                                                                 std::string_view path);
// As show_file for a whole object name ("REV:./path"), named in messages as shown_object.
std::expected<std::optional<std::string>, std::string> show_object(
    const std::filesystem::path& root, const std::string& object, std::string_view shown_object);
// Reads git's unified diff piece by piece as it arrives, the pieces cut anywhere. It keeps only
// the current file, its line number, the current hunk's remaining counts and the start of a line
// cut by a piece's end (a header line until its end); content lines are counted, never stored.
class UnifiedDiffReader {
 public:
  void read(std::string_view piece);
  // The added lines of everything read; keys as git writes them, from the top of the work tree.
  ChangedLines finish();
  // Whether the text so far is a combined diff (a merge against all its parents: "diff --cc",
  // "@@@" hunks, a marker column for each parent), which is not read: lines found in it would be
  // missed or made up.
  bool combined() const { return combined_; }

 private:
  // How the text given to read_line ends: at a line feed (a carriage return before it is
  // dropped), at the end of the diff, or not yet known.
  enum class LineEnd { line_feed, end_of_diff, not_yet };
  // False when the line's start does not decide what it is, and the rest must be read first.
  bool read_line(std::string_view text, LineEnd end);
  void add_line();
  void next_line();

  std::unordered_map<std::string, std::vector<LineRun>> runs_;
  std::optional<std::string> path_;            // none before a file or after a broken header
  std::vector<LineRun>* path_runs_ = nullptr;  // path_'s entry, made at its first added line
  std::uint64_t line_ = 0;                     // the new side's number of the next line
  std::uint64_t hunk_removed_ = 0;             // lines of the current hunk not read yet
  std::uint64_t hunk_added_ = 0;
  std::string line_start_;  // a line whose end has not arrived
  bool skipping_ = false;   // the rest of a line already read
  bool combined_ = false;
};

// The whole diff through one reader.
ChangedLines parse_unified_diff(std::string_view diff);

}  // namespace kestrix
