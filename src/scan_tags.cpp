// Tag recognition: bracket candidates of a comment segment, their shape, and the parse of a
// well-formed [stage->REQ-ID] tag.
#include "scan_tags.hpp"

#include "text.hpp"

namespace kestrix {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// Calls emit(inner) for every tag-shaped bracketed text of segment, left to right.
template <class Emit>
void for_each_candidate(std::string_view segment, Emit&& emit) {
  // Candidates come from the innermost open bracket: in "[a[impl->REQ-1]" the "[" at 0 is dropped
  // when another "[" at 2 comes before any "]", so the candidate is "impl->REQ-1".
  std::size_t open = segment.find('[');
  while (open != npos) {
    const std::size_t close = segment.find_first_of("[]", open + 1);
    if (close == npos) return;
    if (segment[close] == '[') {
      open = close;  // of two opening brackets the later one opens the candidate
      continue;
    }
    const std::string_view inner = segment.substr(open + 1, close - open - 1);
    if (looks_like_tag(inner)) emit(inner);
    // The search resumes after the closing bracket, so brackets are never nested or balanced.
    open = segment.find('[', close + 1);
  }
}

}  // namespace

std::optional<TagParts> parse_tag_parts(std::string_view text, const StageSet& known_stages) {
  // White space is rejected anywhere, while looks_like_tag trims it. So "[ impl->REQ-1]" is
  // tag-shaped yet fails to parse, and the scan counts it as malformed.
  if (contains_white_space(text)) return std::nullopt;
  const std::size_t arrow = text.find("->");
  if (arrow == npos) return std::nullopt;
  const TagParts parts{.stage = text.substr(0, arrow), .id = text.substr(arrow + 2)};
  if (parts.id.find("->") != npos) return std::nullopt;
  if (!known_stages.contains(parts.stage)) return std::nullopt;
  if (!is_requirement_id(parts.id)) return std::nullopt;
  return parts;
}

bool is_requirement_id(std::string_view text) {
  if (!text.starts_with("REQ-")) return false;
  const std::string_view rest = text.substr(4);
  if (rest.empty()) return false;
  // The text after "REQ-" must be runs of upper-case letters or digits joined by single dashes:
  // "REQ-AB-12" passes, while "REQ--1" and "REQ-AB-" fail at the dash check or the final return.
  bool segment_started = false;
  for (const char c : rest) {
    if (c == '-') {
      if (!segment_started) return false;
      segment_started = false;
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      segment_started = true;
    } else {
      return false;
    }
  }
  return segment_started;
}

bool looks_like_tag(std::string_view text) {
  const std::size_t arrow = text.find("->");
  if (arrow == npos) return false;
  // Only the text before the first arrow is judged; the id side may be anything here.
  return is_stage_name(trim_white_space(text.substr(0, arrow)));
}

std::optional<std::pair<std::string, std::string>> parse_tag(std::string_view text,
                                                             const StageSet& known_stages) {
  const std::optional<TagParts> parts = parse_tag_parts(text, known_stages);
  if (!parts) return std::nullopt;
  // The views are copied into owned strings, so the pair outlives the scanned text.
  return std::pair{std::string(parts->stage), std::string(parts->id)};
}

std::vector<std::string_view> bracket_candidates(std::string_view segment) {
  std::vector<std::string_view> candidates;
  for_each_candidate(segment, [&](std::string_view inner) { candidates.push_back(inner); });
  return candidates;
}

}  // namespace kestrix
