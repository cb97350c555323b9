// The line-by-line reading of the scan's rules, built from the per-line functions of the comment
// styles and the tags alone.
#include "scan_reference.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "scan_comments.hpp"
#include "scan_tags.hpp"

namespace kestrix {

ScanResult scan_text_by_lines(std::string_view text, FileKind kind, std::string_view path,
                              const StageSet& known_stages) {
  ScanResult result;
  bool open_block = false;
  std::optional<std::string_view> open_quote;
  std::uint64_t number = 0;
  for (const std::string_view line : split_lines(text)) {
    ++number;
    const std::vector<std::string_view> segments = kind == FileKind::py
                                                       ? python_segments(line, open_quote)
                                                       : comment_segments(line, kind, open_block);
    // One tag per distinct pair and one malformed place per line.
    std::set<std::pair<std::string, std::string>> seen;
    bool malformed = false;
    for (const std::string_view segment : segments) {
      for (const std::string_view candidate : bracket_candidates(segment)) {
        const auto parsed = parse_tag(candidate, known_stages);
        if (!parsed) {
          if (!malformed) result.malformed.push_back({.path = std::string(path), .line = number});
          malformed = true;
        } else if (seen.insert(*parsed).second) {
          result.tags.push_back({.stage = parsed->first,
                                 .id = parsed->second,
                                 .path = std::string(path),
                                 .line = number});
        }
      }
    }
  }
  return result;
}

}  // namespace kestrix
