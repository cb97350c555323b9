// Tag recognition: which bracketed texts are tag-shaped, and which of those are well-formed
// [stage->REQ-ID] tags of a known stage.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manifest.hpp"

namespace kestrix {

bool is_requirement_id(std::string_view text);
// Whether a bracketed text is tag-shaped: a stage-shaped name, white space aside, before a "->".
// The text must be valid UTF-8, as every candidate of a scanned file is.
bool looks_like_tag(std::string_view text);
// The (stage, id) of a well-formed tag's inner text, or none.
std::optional<std::pair<std::string, std::string>> parse_tag(std::string_view text,
                                                             const StageSet& known_stages);
// The tag-shaped inner texts of one comment segment, left to right; views into segment.
std::vector<std::string_view> bracket_candidates(std::string_view segment);

// Whether a bracketed text may be tag-shaped, from its first byte: a tag-shaped text starts with
// its stage name's first letter or with white space, whose UTF-8 first bytes are an ASCII space
// or control or a non-ASCII byte. Subscripts and lists, as in a[i] and ["x"], fail this at once.
inline bool may_look_like_tag(std::string_view inner) {
  if (inner.empty()) return false;
  const auto c = static_cast<unsigned char>(inner.front());
  return (c >= 'a' && c <= 'z') || c == ' ' || (c >= '\t' && c <= '\r') || c >= 0x80;
}

struct TagParts {
  std::string_view stage;
  std::string_view id;
};

// As parse_tag, without copying: views into text.
std::optional<TagParts> parse_tag_parts(std::string_view text, const StageSet& known_stages);

}  // namespace kestrix
