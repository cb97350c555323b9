// The evidence scan: every file the walk finds, read into one reused buffer, and the scan of one
// file's whole text, which cuts into comment segments only the lines that hold a tag-shaped pair.
#include "scan.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "os_error.hpp"
#include "scan_bytes.hpp"
#include "scan_comments.hpp"
#include "scan_kinds.hpp"
#include "scan_tags.hpp"
#include "scan_walk.hpp"
#include "text.hpp"

namespace kestrix {
namespace {

// scan_text does not go line by line: a loop over lines costs as much as reading the file, and
// most text is code without a tag. It finds the pairs of the whole text first: a "[" and the
// first "]" after it on the same line, around a tag-shaped text. The candidates of a comment
// segment are exactly the pairs that lie inside it, and pairs are rare, so only the lines that
// hold one are cut into segments, from a comment state at their start that is worked out from
// the few places that can change it. Line numbers are counted only as far as a recorded pair.

struct TagPartsHash {
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& parts) const {
    const std::size_t stage = std::hash<std::string_view>{}(parts.first);
    return stage ^ (std::hash<std::string_view>{}(parts.second) + 0x9e3779b97f4a7c15ULL +
                    (stage << 6) + (stage >> 2));
  }
};

// The (stage, id) pairs already recorded on the current line. A line holds a tag or two, so a
// short list is searched; past a few dozen, as in a generated one-line file, a hash set takes over
// so the work stays linear in the number of tags.
class LineTags {
 public:
  // Whether the pair is new on this line; records it.
  bool insert(std::string_view stage, std::string_view id) {
    if (list_.size() < list_limit) {
      for (const auto& [seen_stage, seen_id] : list_) {
        if (seen_stage == stage && seen_id == id) return false;
      }
      list_.emplace_back(stage, id);
      return true;
    }
    if (set_.empty()) set_.insert(list_.begin(), list_.end());
    return set_.emplace(stage, id).second;
  }

  void next_line() {
    list_.clear();
    if (!set_.empty()) set_ = {};  // clearing would keep a large bucket array for every line
  }

 private:
  static constexpr std::size_t list_limit = 32;
  std::vector<std::pair<std::string_view, std::string_view>> list_;
  std::unordered_set<std::pair<std::string_view, std::string_view>, TagPartsHash> set_;
};

// A "[" and the first "]" after it, with neither bracket nor line break between, whose inner
// text is tag-shaped: the candidates of every segment are the pairs that lie inside it.
struct Pair {
  std::size_t open;
  std::size_t close;
};

// The first pair that opens in [from, end) and closes before end.
std::optional<Pair> next_pair(std::string_view text, std::size_t from, std::size_t end) {
  const char* const data = text.data();
  std::size_t open = find_byte(data, from, end, '[');
  while (open < end) {
    const std::size_t stop = find_any<'[', ']', '\n'>(data, open + 1, end);
    if (stop == end) return std::nullopt;
    if (data[stop] == '[') {
      open = stop;  // of two opening brackets the later one opens the candidate
      continue;
    }
    if (data[stop] == ']') {
      const std::string_view inner = text.substr(open + 1, stop - open - 1);
      if (may_look_like_tag(inner) && looks_like_tag(inner))
        return Pair{.open = open, .close = stop};
    }
    open = find_byte(data, stop + 1, end, '[');
  }
  return std::nullopt;
}

// The first "->" that begins in [from, end), or end.
std::size_t find_arrow(const char* data, std::size_t from, std::size_t end) {
  for (std::size_t p = from + 1;; ++p) {
    p = find_byte(data, p, end, '>');
    if (p == end) return end;
    if (data[p - 1] == '-') return p - 1;
  }
}

// As next_pair, found from the arrows: for text in which "->" is rarer than "[".
std::optional<Pair> next_pair_by_arrow(std::string_view text, std::size_t from, std::size_t end) {
  const char* const data = text.data();
  for (;;) {
    const std::size_t arrow = find_arrow(data, from, end);
    if (arrow == end) return std::nullopt;
    // No pair opens before from, so the arrow's "[" is the last bracket or line break from there.
    const std::size_t open = find_last_any<'[', ']', '\n'>(data, from, arrow);
    const std::size_t stop = find_any<'[', ']', '\n'>(data, arrow + 2, end);
    if (stop == end) return std::nullopt;
    if (open != arrow && data[open] == '[' && data[stop] == ']') {
      const std::string_view inner = text.substr(open + 1, stop - open - 1);
      if (may_look_like_tag(inner) && looks_like_tag(inner))
        return Pair{.open = open, .close = stop};
    }
    // The arrows up to stop lie in no pair: the next pair opens at stop if it is a "[", else after.
    from = data[stop] == '[' ? stop : stop + 1;
  }
}

// C-style code is full of "->" and has fewer brackets; other text has brackets in lists,
// subscripts, tests and links, and few arrows.
enum class PairSearch { by_bracket, by_arrow };

// One file's scan: the pairs in order, the line count, and the per-line records.
class TextScan {
 public:
  TextScan(std::string_view text, std::string_view path, const StageSet& known_stages,
           ScanResult& result, PairSearch search)
      : text_(text), path_(path), known_stages_(known_stages), result_(result), search_(search) {
    // Every candidate holds "->", and many files hold none at all; the search by arrows finds
    // that out by itself.
    if (search == PairSearch::by_arrow || find_arrow(text.data(), 0, text.size()) < text.size()) {
      find_pair(0);
    }
  }

  std::string_view text() const { return text_; }
  bool pending() const { return next_.has_value(); }
  // Where the next pair opens; only while one is pending.
  std::size_t next_open() const { return next_->open; }

  // Drops the pairs that open before position: they lie in code, or run out of their comment.
  void discard_before(std::size_t position) {
    while (next_ && next_->open < position) advance();
  }

  // Records the pairs that lie inside the comment text[begin, end), which may span lines, and
  // drops those that open before its end but do not.
  void take_within(std::size_t begin, std::size_t end) {
    while (next_ && next_->open < end) {
      if (next_->open >= begin && next_->close < end) record(*next_);
      advance();
    }
  }

  // Whole-line style: every pair counts.
  void take_all() {
    while (next_) {
      record(*next_);
      advance();
    }
  }

 private:
  void advance() { find_pair(next_->close + 1); }

  void find_pair(std::size_t from) {
    next_ = search_ == PairSearch::by_bracket ? next_pair(text_, from, text_.size())
                                              : next_pair_by_arrow(text_, from, text_.size());
  }

  void count_lines_to(std::size_t position) {
    line_ += count_newlines(text_.data(), counted_, position);
    counted_ = position;
  }

  void record(const Pair& pair) {
    count_lines_to(pair.open);
    if (line_ != recorded_line_) {
      recorded_line_ = line_;
      malformed_ = false;
      line_tags_.next_line();
    }
    const std::string_view inner = text_.substr(pair.open + 1, pair.close - pair.open - 1);
    const std::optional<TagParts> parts = parse_tag_parts(inner, known_stages_);
    if (!parts) {
      if (!malformed_) result_.malformed.push_back({.path = std::string(path_), .line = line_});
      malformed_ = true;
    } else if (line_tags_.insert(parts->stage, parts->id)) {
      result_.tags.push_back({.stage = std::string(parts->stage),
                              .id = std::string(parts->id),
                              .path = std::string(path_),
                              .line = line_});
    }
  }

  std::string_view text_;
  std::string_view path_;
  const StageSet& known_stages_;
  ScanResult& result_;
  PairSearch search_;
  std::optional<Pair> next_;
  std::size_t counted_ = 0;  // the newlines before this position are counted in line_
  std::uint64_t line_ = 1;
  std::uint64_t recorded_line_ = 0;  // the line that malformed_ and line_tags_ are about
  bool malformed_ = false;
  LineTags line_tags_;
};

// The start of the line holding position, or from when that line starts before it.
std::size_t line_start(const char* data, std::size_t from, std::size_t position) {
  const std::size_t line_break = find_last_byte(data, from, position, '\n');
  return line_break == position ? from : line_break + 1;
}

// The line that starts at start, without its line break and a "\r" before it. Views into text.
std::string_view line_from(std::string_view text, std::size_t start) {
  const std::size_t end = find_byte(text.data(), start, text.size(), '\n');
  std::string_view line = text.substr(start, end - start);
  if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Hands the comment segments of a pair's line to scan.take_within, then drops the line's other
// pairs; returns the position after the line.
template <class Segments>
std::size_t take_line(TextScan& scan, std::size_t start, Segments&& segments) {
  const std::string_view text = scan.text();
  const std::string_view line = line_from(text, start);
  segments(line, [&](std::string_view segment) {
    const auto begin = static_cast<std::size_t>(segment.data() - text.data());
    scan.take_within(begin, begin + segment.size());
  });
  const std::size_t end = find_byte(text.data(), start + line.size(), text.size(), '\n');
  scan.discard_before(end);
  return std::min(end + 1, text.size());
}

// Whether a block comment is open at the line start position, given that it is (or is not) at
// the earlier line start checkpoint. Only "/*" and "*/" change that state, so the scan looks back
// from position for the last of them: a "*/" leaves no block open after its line, whatever it
// meant; the line of a "/*" must be cut to tell, which needs the state at that line's start in
// turn. The lines so found are cut forward. What is looked at lies between the two positions, so
// successive calls with rising checkpoints look at each byte once.
bool block_open_at(std::string_view text, std::size_t checkpoint, bool open_at_checkpoint,
                   std::size_t position, std::vector<std::size_t>& mark_lines) {
  const char* const data = text.data();
  mark_lines.clear();
  bool open = open_at_checkpoint;
  for (std::size_t end = position; end > checkpoint;) {
    const std::size_t mark = find_last_comment_mark(data, checkpoint, end);
    if (mark == end) break;
    // The "*" of "*/" may be the one of a "/*" just before it, as in "/*/", which opens a block.
    if (data[mark] == '*' && !(mark > checkpoint && data[mark - 1] == '/')) {
      open = false;
      break;
    }
    end = line_start(data, checkpoint, mark);
    mark_lines.push_back(end);
  }
  for (auto start = mark_lines.rbegin(); start != mark_lines.rend(); ++start) {
    for_each_c_style_segment(line_from(text, *start), open, [](std::string_view) {});
  }
  return open;
}

// The C-style comments around every pair, handed to scan.take_within. Only a block comment
// reaches from one line into the next, so each pair's line is cut from the block state at its
// start, which block_open_at finds looking back; the code between the pairs, most of a file, is
// never cut.
void take_c_style(TextScan& scan) {
  const std::string_view text = scan.text();
  const char* const data = text.data();
  std::size_t checkpoint = 0;  // a line start whose block state is known
  bool open = false;
  std::vector<std::size_t> mark_lines;
  while (scan.pending() && checkpoint < text.size()) {
    const std::size_t start = line_start(data, checkpoint, scan.next_open());
    open = block_open_at(text, checkpoint, open, start, mark_lines);
    checkpoint = take_line(scan, start, [&](std::string_view line, auto&& emit) {
      for_each_c_style_segment(line, open, emit);
    });
  }
}

// Hash style has no state between lines: each pair's line is cut on its own.
void take_hash_style(TextScan& scan) {
  std::size_t checkpoint = 0;
  while (scan.pending() && checkpoint < scan.text().size()) {
    const std::size_t start = line_start(scan.text().data(), checkpoint, scan.next_open());
    checkpoint = take_line(
        scan, start, [](std::string_view line, auto&& emit) { for_each_hash_segment(line, emit); });
  }
}

// As take_c_style for Python, where a triple-quoted string is what reaches from one line into
// the next: the lines that hold three quotes in a row are cut on the way from pair to pair, to
// carry the open delimiter; other lines cannot change it.
void take_python(TextScan& scan) {
  const std::string_view text = scan.text();
  const char* const data = text.data();
  const std::size_t n = text.size();
  std::size_t checkpoint = 0;
  char open = '\0';
  std::size_t triple = find_triple_quote(data, 0, n);
  while (scan.pending() && checkpoint < n) {
    const std::size_t start = line_start(data, checkpoint, scan.next_open());
    while (triple < start) {
      const std::size_t triple_line = line_start(data, checkpoint, triple);
      for_each_python_segment(line_from(text, triple_line), open, [](std::string_view) {});
      checkpoint = std::min(find_byte(data, triple, n, '\n') + 1, n);
      triple = find_triple_quote(data, checkpoint, n);
    }
    checkpoint = take_line(scan, start, [&](std::string_view line, auto&& emit) {
      for_each_python_segment(line, open, emit);
    });
    if (triple < checkpoint) triple = find_triple_quote(data, checkpoint, n);
  }
}

}  // namespace

ScanResult scan(const std::filesystem::path& root, const std::vector<std::string>& scan_roots,
                const StageSet& known_stages) {
  ScanResult result;
  const std::string& root_text = root.native();
  std::string buffer;  // every file is read into this one buffer
  for (const std::string& scan_root : scan_roots) {
    const std::string start = (root / scan_root).native();
    walk(
        start,
        [&](const std::string& path, FileKind kind) {
          const auto read = read_text_file(path.c_str(), buffer);
          if (!read) {
            result.errors.push_back(
                {.path = rel_path(root_text, path), .message = read.error()});
            return;
          }
          // Most files hold no tag, so the relative path is made only for one that does: what
          // the file adds is recorded without it and given it afterwards.
          const std::size_t tags = result.tags.size();
          const std::size_t malformed = result.malformed.size();
          scan_text(buffer, kind, {}, known_stages, result);
          if (tags == result.tags.size() && malformed == result.malformed.size()) return;
          const std::string relative = rel_path(root_text, path);
          for (std::size_t i = tags; i < result.tags.size(); ++i) result.tags[i].path = relative;
          for (std::size_t i = malformed; i < result.malformed.size(); ++i) {
            result.malformed[i].path = relative;
          }
        },
        [&](const std::string& path, int error) {
          result.errors.push_back({.path = rel_path(root_text, path),
                                   .message = "IO error for operation on " + lossy_utf8(path) +
                                              ": " + os_error_text(error)});
        });
  }
  return result;
}

void scan_text(std::string_view text, FileKind kind, std::string_view path,
               const StageSet& known_stages, ScanResult& result) {
  const bool c_style = kind == FileKind::rs || kind == FileKind::c || kind == FileKind::js;
  TextScan scan(text, path, known_stages, result,
                c_style ? PairSearch::by_bracket : PairSearch::by_arrow);
  if (!scan.pending()) return;
  switch (kind) {
    case FileKind::rs:
    case FileKind::c:
    case FileKind::js:
      take_c_style(scan);
      return;
    case FileKind::py:
      take_python(scan);
      return;
    case FileKind::cmake:
    case FileKind::yml:
    case FileKind::sh:
      take_hash_style(scan);
      return;
    case FileKind::md:
      scan.take_all();
      return;
  }
}

}  // namespace kestrix
