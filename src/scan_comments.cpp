// The four comment styles, one line at a time: the segments of a line collected for callers
// that read a file line by line.
#include "scan_comments.hpp"

#include <cstdint>

namespace kestrix {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// Calls f(number, line) for every line of text; number counts from 1.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  for (std::uint64_t number = 1;; ++number) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);  // npos takes the rest
    if (end != npos && line.ends_with('\r')) line.remove_suffix(1);
    f(number, line);
    if (end == npos) return;
    text.remove_prefix(end + 1);
  }
}

template <class Emit>
void for_each_comment_segment(std::string_view line, FileKind kind, bool& open_block, Emit&& emit) {
  switch (kind) {
    case FileKind::rs:
    case FileKind::c:
    case FileKind::js:
      for_each_c_style_segment(line, open_block, emit);
      return;
    case FileKind::md:
      emit(line);
      return;
    case FileKind::py:  // without its quote state a Python line is cut at its "#" alone
    case FileKind::cmake:
    case FileKind::yml:
    case FileKind::sh:
      for_each_hash_segment(line, emit);
      return;
  }
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for_each_line(text, [&](std::uint64_t, std::string_view line) { lines.push_back(line); });
  return lines;
}

std::vector<std::string_view> c_style_segments(std::string_view line, bool& open_block) {
  std::vector<std::string_view> segments;
  for_each_c_style_segment(line, open_block,
                           [&](std::string_view segment) { segments.push_back(segment); });
  return segments;
}

std::vector<std::string_view> python_segments(std::string_view line,
                                              std::optional<std::string_view>& open_quote) {
  std::vector<std::string_view> segments;
  char quote = !open_quote ? '\0' : *open_quote == triple_double ? '"' : '\'';
  for_each_python_segment(line, quote,
                          [&](std::string_view segment) { segments.push_back(segment); });
  if (quote == '\0') {
    open_quote.reset();
  } else {
    open_quote = quote == '"' ? triple_double : triple_single;
  }
  return segments;
}

std::vector<std::string_view> comment_segments(std::string_view line, FileKind kind,
                                               bool& open_block) {
  std::vector<std::string_view> segments;
  for_each_comment_segment(line, kind, open_block,
                           [&](std::string_view segment) { segments.push_back(segment); });
  return segments;
}

}  // namespace kestrix
