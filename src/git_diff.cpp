// Change scoping through git: the diff, prefix and show commands, the reading of the unified diff
// into added lines, and the comparison of requirement titles with a revision.
#include "git_diff.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "git_process.hpp"
#include "git_revision.hpp"
#include "manifest.hpp"
#include "text.hpp"

namespace kestrix {
namespace {

// Outside a work tree git diff compares two paths instead, and fails the way that mode does:
// with its usage (129) for arguments it cannot take, or with 1 when it cannot read the paths
// (here the revision and "--").
bool may_be_outside_a_work_tree(std::optional<int> diff_exit_code) {
  return diff_exit_code == 1 || diff_exit_code == 129;
}

// The first white-space separated word of valid UTF-8 text; a view into text.
std::string_view first_word(std::string_view text) {
  text = trim_white_space_start(text);
  std::size_t end = 0;
  while (end < text.size()) {
    const Decoded decoded = decode_utf8(text, end);
    if (is_white_space(decoded.value)) break;
    end += decoded.length;
  }
  return text.substr(0, end);
}

// The new start of a hunk header, or none when the header holds no "+".
std::optional<std::uint64_t> hunk_new_start(std::string_view header) {
  const std::size_t plus = header.find('+');
  if (plus == std::string_view::npos) return std::nullopt;
  std::string_view range = header.substr(plus + 1);
  range = range.substr(0, range.find('+'));
  // Splitting on Unicode white space decodes UTF-8; git's output arrives here already decoded,
  // other bytes are repaired first.
  std::string repaired;
  if (!is_valid_utf8(range)) {
    repaired = lossy_utf8(range);
    range = repaired;
  }
  std::string_view word = first_word(range);
  word = word.substr(0, word.find(','));
  std::uint64_t start = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), start);
  if (error != std::errc() || end != word.data() + word.size()) return 0;
  return start;
}

// Reads a decimal number at the start of text and drops it from text.
std::optional<std::uint64_t> take_number(std::string_view& text) {
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return number;
}

// The line count of one range of a hunk header, "-start[,count] " or "+start[,count] " (a count
// left out is 1), dropped from text; none when text does not start with one.
std::optional<std::uint64_t> take_range_count(std::string_view& text, char sign) {
  if (!text.starts_with(sign)) return std::nullopt;
  text.remove_prefix(1);
  if (!take_number(text)) return std::nullopt;
  std::uint64_t count = 1;
  if (text.starts_with(',')) {
    text.remove_prefix(1);
    const std::optional<std::uint64_t> given = take_number(text);
    if (!given) return std::nullopt;
    count = *given;
  }
  if (!text.starts_with(' ')) return std::nullopt;
  text.remove_prefix(1);
  return count;
}

// The line counts of a hunk. Inside a hunk every line is content, whatever it begins with: an
// added "++i;" is an added line, and an added "++ b/other.c" names no file.
struct HunkCounts {
  std::uint64_t removed = 0;
  std::uint64_t added = 0;
};

// The counts of a hunk whose header has git's form "@@ -a[,b] +c[,d] @@"; for any other header
// the lines that follow are read by their prefixes alone.
HunkCounts hunk_counts(std::string_view header) {
  header.remove_prefix(3);  // "@@ "
  const std::optional<std::uint64_t> removed = take_range_count(header, '-');
  if (!removed) return {};
  const std::optional<std::uint64_t> added = take_range_count(header, '+');
  if (!added || !header.starts_with("@@")) return {};
  return {.removed = *removed, .added = *added};
}

// The path of a header line "+++ \"b/...\"", which git writes for a name with a quote, a
// backslash or a control character, its C-style escapes undone; none when the quoting is broken.
std::optional<std::string> quoted_new_path(std::string_view quoted) {
  if (!quoted.starts_with("\"b/")) return std::nullopt;
  quoted.remove_prefix(3);
  std::string path;
  while (!quoted.empty()) {
    const char c = quoted.front();
    quoted.remove_prefix(1);
    if (c == '"') {
      if (!quoted.empty() && quoted != "\t") return std::nullopt;
      return lossy_utf8(path);  // an octal escape may stand for any byte
    }
    if (c != '\\') {
      path += c;
      continue;
    }
    if (quoted.empty()) return std::nullopt;
    const char escaped = quoted.front();
    quoted.remove_prefix(1);
    static constexpr std::string_view letters = "abtnvfr";
    static constexpr std::string_view bytes = "\a\b\t\n\v\f\r";
    if (const std::size_t letter = letters.find(escaped); letter != std::string_view::npos) {
      path += bytes[letter];
    } else if (escaped == '"' || escaped == '\\') {
      path += escaped;
    } else if (escaped >= '0' && escaped <= '3' && quoted.size() >= 2 && quoted[0] >= '0' &&
               quoted[0] <= '7' && quoted[1] >= '0' && quoted[1] <= '7') {
      path += static_cast<char>((escaped - '0') * 64 + (quoted[0] - '0') * 8 + (quoted[1] - '0'));
      quoted.remove_prefix(2);
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;  // no closing quote
}

}  // namespace

std::expected<std::string, std::string> show_prefix(const std::filesystem::path& root) {
  auto finished = run_git({"-C", root.string(), "rev-parse", "--show-prefix"});
  if (!finished) return std::unexpected("git rev-parse --show-prefix: " + finished.error());
  if (!finished->succeeded) {
    return std::unexpected("git rev-parse --show-prefix failed: " +
                           as_text(std::move(finished->err)));
  }
  // Only git's closing line break goes: a directory name may begin or end with white space.
  std::string prefix = as_text(std::move(finished->out));
  if (prefix.ends_with('\n')) prefix.pop_back();
  return prefix;
}

std::expected<std::optional<std::string>, std::string> show_file(const std::filesystem::path& root,
                                                                 std::string_view revision,
                                                                 std::string_view path) {
  const std::string object = std::string(revision) + ":./" + std::string(path);
  return show_object(root, object, object);
}

std::expected<std::optional<std::string>, std::string> show_object(
    const std::filesystem::path& root, const std::string& object, std::string_view shown_object) {
  // "--end-of-options": a revision such as "--output=FILE" must never reach git as an option.
  auto finished = run_git({"-C", root.string(), "show", "--end-of-options", object});
  if (!finished) {
    return std::unexpected("git show " + one_line(shown_object) + ": " + finished.error());
  }
  if (finished->succeeded) return as_text(std::move(finished->out));
  std::string err = as_text(std::move(finished->err));
  static constexpr std::string_view absent_texts[] = {
      "exists on disk, but not in", "does not exist in", "does not exist", "path '"};
  for (const std::string_view absent : absent_texts) {
    if (err.find(absent) != std::string::npos) return std::nullopt;
  }
  return std::unexpected("git show " + one_line(shown_object) + ": " + err);
}

AddedLines::AddedLines(std::vector<LineRun> runs) : runs_(std::move(runs)) {
  // git lists a file's hunks in order, so the sort is for other text only.
  if (!std::ranges::is_sorted(runs_, {}, &LineRun::first)) {
    std::ranges::sort(runs_, {}, &LineRun::first);
  }
  std::size_t kept = 0;
  for (const LineRun& run : runs_) {
    if (kept > 0) {
      LineRun& previous = runs_[kept - 1];
      if (previous.last == std::numeric_limits<std::uint64_t>::max() ||
          run.first <= previous.last + 1) {
        previous.last = std::max(previous.last, run.last);
        continue;
      }
    }
    runs_[kept++] = run;
  }
  runs_.resize(kept);
}

AddedLines::AddedLines(std::initializer_list<std::uint64_t> lines)
    : AddedLines([&] {
        std::vector<LineRun> runs;
        for (const std::uint64_t line : lines) runs.push_back({.first = line, .last = line});
        return runs;
      }()) {}

bool AddedLines::contains(std::uint64_t line) const {
  const auto after = std::ranges::upper_bound(runs_, line, {}, &LineRun::first);
  return after != runs_.begin() && line <= std::prev(after)->last;
}

void UnifiedDiffReader::read(std::string_view piece) {
  while (!piece.empty()) {
    const std::size_t end = piece.find('\n');
    const std::string_view text = piece.substr(0, end);  // npos takes the rest
    const bool line_ends = end != std::string_view::npos;
    piece.remove_prefix(line_ends ? end + 1 : piece.size());
    if (skipping_) {
      skipping_ = !line_ends;
    } else if (line_ends && line_start_.empty()) {
      read_line(text, LineEnd::line_feed);  // the usual case: a whole line, not copied
    } else if (line_ends) {
      line_start_.append(text);
      read_line(line_start_, LineEnd::line_feed);
      line_start_.clear();
    } else {
      line_start_.append(text);
      if (read_line(line_start_, LineEnd::not_yet)) {
        line_start_.clear();
        skipping_ = true;
      }
    }
  }
}

ChangedLines UnifiedDiffReader::finish() {
  if (!line_start_.empty()) read_line(line_start_, LineEnd::end_of_diff);
  ChangedLines changed;
  changed.reserve(runs_.size());
  for (auto& [path, runs] : runs_) changed.emplace(path, AddedLines(std::move(runs)));
  *this = {};
  return changed;
}

// Saturates rather than wraps: a wrapped count would record small, wrong line numbers.
void UnifiedDiffReader::next_line() {
  if (line_ < std::numeric_limits<std::uint64_t>::max()) ++line_;
}

void UnifiedDiffReader::add_line() {
  if (path_ && line_ > 0) {
    if (path_runs_ == nullptr) path_runs_ = &runs_[*path_];
    std::vector<LineRun>& runs = *path_runs_;
    // A line in or just after the last run joins it; a line held again (a saturated count)
    // adds nothing.
    if (!runs.empty() && line_ >= runs.back().first && line_ - 1 <= runs.back().last) {
      runs.back().last = std::max(runs.back().last, line_);
    } else {
      runs.push_back({.first = line_, .last = line_});
    }
  }
  next_line();
}

bool UnifiedDiffReader::read_line(std::string_view text, LineEnd end) {
  if (end == LineEnd::line_feed && text.ends_with('\r')) text.remove_suffix(1);

  if (hunk_removed_ > 0 || hunk_added_ > 0) {
    if (end == LineEnd::not_yet && text == "\r") return false;  // an empty line, or not
    if (text.starts_with('+') && hunk_added_ > 0) {
      --hunk_added_;
      add_line();
      return true;
    }
    if (text.starts_with('-') && hunk_removed_ > 0) {
      --hunk_removed_;
      return true;
    }
    // A context line is on both sides, so the new side's numbering steps over it; git asks for
    // none, but a diff with context must still number right. An empty one is what
    // diff.suppressBlankEmpty makes of a blank context line.
    if ((text.starts_with(' ') || text.empty()) && hunk_removed_ > 0 && hunk_added_ > 0) {
      --hunk_removed_;
      --hunk_added_;
      next_line();
      return true;
    }
    if (text.starts_with('\\')) return true;  // "\ No newline at end of file"
    // The lines disagree with the header's counts: read by prefix from here on.
    hunk_removed_ = 0;
    hunk_added_ = 0;
  }

  // A header line is read whole; any other line is known by its first bytes.
  if (end == LineEnd::not_yet) {
    for (const std::string_view header :
         {std::string_view("+++ "), std::string_view("@@ "), std::string_view("diff --c")}) {
      if (text.starts_with(header) || header.starts_with(text)) return false;
    }
  }
  if (text.starts_with("+++ b/")) {
    text.remove_prefix(6);
    // git ends the header with a tab when the path holds a space; a path with a tab of its own
    // is always quoted, so a final tab here is never part of the path.
    if (text.ends_with('\t')) text.remove_suffix(1);
    path_ = is_valid_utf8(text) ? std::string(text) : lossy_utf8(text);
    path_runs_ = nullptr;
    line_ = 0;
  } else if (text.starts_with("+++ \"")) {
    // Hunks that follow a header we cannot read must not count for the file before it.
    path_ = quoted_new_path(text.substr(4));
    path_runs_ = nullptr;
    line_ = 0;
  } else if (text == "+++ /dev/null") {
    path_.reset();
    path_runs_ = nullptr;
  } else if (text.starts_with("@@ ")) {
    if (const std::optional<std::uint64_t> start = hunk_new_start(text)) line_ = *start;
    const HunkCounts counts = hunk_counts(text);
    hunk_removed_ = counts.removed;
    hunk_added_ = counts.added;
  } else if (text.starts_with('+') && !text.starts_with("+++")) {
    add_line();
  } else if (text.starts_with("diff --c") || text.starts_with("@@@")) {
    combined_ = true;  // "diff --cc" or "diff --combined", a hunk of a merge's two or more parents
  }
  return true;
}

ChangedLines parse_unified_diff(std::string_view diff) {
  UnifiedDiffReader reader;
  reader.read(diff);
  return reader.finish();
}

std::expected<ChangedLines, std::string> changed_lines(const std::filesystem::path& root,
                                                       std::string_view revision) {
  if (auto checked = check_revision(revision); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  if (auto checked = check_diff_revision(root, revision); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // The format options pin what the parser reads against the user's configuration: prefixes
  // (diff.noprefix, diff.mnemonicPrefix), paths from the top (diff.relative), no context merged
  // between hunks (diff.interHunkContext) or shown for submodules (diff.submodule), the file's
  // own lines (textconv, external diff) and unquoted UTF-8 paths (core.quotePath).
  // Which lines count as added is pinned to git's defaults, whatever a configuration file or a
  // CI job's GIT_CONFIG_* says: the myers algorithm (diff.algorithm), the indent heuristic that
  // slides a hunk to a blank line (diff.indentHeuristic), rename detection (diff.renames may turn
  // it off or on to copies) with the default limit of 1000 files (diff.renameLimit), so the
  // lines of a moved file are new for nobody, and the default size of 512 MiB above which a file
  // is taken for binary (core.bigFileThreshold). "-c" comes after the environment's settings,
  // so it wins. diff.autoRefreshIndex would let git rewrite the index of the repository, and
  // kestrix writes nothing. "--end-of-options" keeps a revision such as "--output=FILE" from
  // being read as an option, and "--" after it keeps it from being read as a path.
  UnifiedDiffReader reader;
  auto finished = run_git(
      {"-C", root.string(), "-c", "core.quotePath=false", "-c", "core.bigFileThreshold=512m",
       "-c", "diff.autoRefreshIndex=false", "diff", "--unified=0", "--no-color", "--no-ext-diff",
       "--no-textconv", "--src-prefix=a/", "--dst-prefix=b/", "--no-relative",
       "--inter-hunk-context=0", "--submodule=short", "--diff-algorithm=myers",
       "--indent-heuristic", "--find-renames", "-l1000", "--end-of-options",
       std::string(revision), "--"},
      [&reader](std::string_view piece) { reader.read(piece); });
  if (!finished) return std::unexpected("git diff: " + finished.error());
  if (!finished->succeeded) {
    // Its message would then be about paths, or its usage of over a hundred lines; the prefix
    // command says in one line what is wrong.
    if (may_be_outside_a_work_tree(finished->exit_code)) {
      if (auto prefix = show_prefix(root); !prefix) {
        return std::unexpected(std::move(prefix.error()));
      }
    }
    return std::unexpected("git diff failed: " + as_text(std::move(finished->err)));
  }
  // A second guard: a word the check above let through, should git still write a combined diff.
  if (reader.combined()) return std::unexpected(combined_diff_refused(revision));
  ChangedLines changed = reader.finish();

  auto prefix = show_prefix(root);
  if (!prefix) return std::unexpected(std::move(prefix.error()));
  if (prefix->empty()) return changed;
  ChangedLines relative;
  relative.reserve(changed.size());
  while (!changed.empty()) {
    auto node = changed.extract(changed.begin());
    if (!node.key().starts_with(*prefix)) continue;
    node.key().erase(0, prefix->size());
    relative.insert(std::move(node));
  }
  return relative;
}

std::expected<std::unordered_set<std::string>, std::string> changed_requirement_ids(
    const std::filesystem::path& root, std::string_view revision) {
  if (auto checked = check_revision(revision); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto current_text = read_text_file(root / manifest_file);
  if (!current_text) return std::unexpected("read current manifest: " + current_text.error());
  auto current = requirement_titles(*current_text);
  if (!current) return std::unexpected(std::move(current.error()));

  auto base_text = base_manifest(root, revision);
  if (!base_text) return std::unexpected(std::move(base_text.error()));
  TitleMap base;
  if (*base_text) {
    // A base that does not read counts as no base: every current requirement is then new.
    if (auto read = requirement_titles(**base_text)) base = std::move(*read);
  }

  std::unordered_set<std::string> changed;
  for (const auto& [id, title] : *current) {
    const auto before = base.find(id);
    if (before == base.end() || before->second != title) changed.insert(id);
  }
  return changed;
}

}  // namespace kestrix
