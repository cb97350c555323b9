// Fuzzes one file's text through the scan in every file kind, and compares what scan_text records
// with a plain re-reading of the same text through the line, segment and candidate functions.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "invariant.hpp"
#include "scan.hpp"
#include "scan_comments.hpp"
#include "scan_tags.hpp"
#include "text.hpp"

namespace {

constexpr kestrix::FileKind kinds[] = {
    kestrix::FileKind::rs, kestrix::FileKind::c,     kestrix::FileKind::js,  kestrix::FileKind::py,
    kestrix::FileKind::md, kestrix::FileKind::cmake, kestrix::FileKind::yml, kestrix::FileKind::sh,
};

// The scan's rules, spelled out without its shortcuts: every line, every segment, every
// candidate; one tag per distinct pair and one malformed place per line.
kestrix::ScanResult reference_scan(std::string_view text, kestrix::FileKind kind,
                                   const kestrix::StageSet& stages) {
  kestrix::ScanResult result;
  bool open_block = false;
  std::optional<std::string_view> open_quote;
  std::uint64_t number = 0;
  for (const std::string_view line : kestrix::split_lines(text)) {
    ++number;
    const std::vector<std::string_view> segments =
        kind == kestrix::FileKind::py ? kestrix::python_segments(line, open_quote)
                                      : kestrix::comment_segments(line, kind, open_block);
    std::set<std::pair<std::string, std::string>> seen;
    bool malformed = false;
    for (const std::string_view segment : segments) {
      for (const std::string_view candidate : kestrix::bracket_candidates(segment)) {
        auto parsed = kestrix::parse_tag(candidate, stages);
        if (!parsed) {
          if (!malformed) result.malformed.push_back({.path = "f", .line = number});
          malformed = true;
        } else if (seen.insert(*parsed).second) {
          result.tags.push_back(
              {.stage = parsed->first, .id = parsed->second, .path = "f", .line = number});
        }
      }
    }
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Files are read as UTF-8; one that is not never reaches the scan.
  if (!kestrix::is_valid_utf8(text)) return -1;
  const kestrix::StageSet stages =
      kestrix::stage_set({kestrix::StageDef{.name = "perf", .description = std::nullopt}});
  for (const kestrix::FileKind kind : kinds) {
    kestrix::ScanResult result;
    kestrix::scan_text(text, kind, "f", stages, result);
    for (const kestrix::Tag& tag : result.tags) {
      kestrix::expect_invariant(stages.contains(tag.stage) && kestrix::is_requirement_id(tag.id),
                                "tag of a known stage and a requirement id");
    }
    kestrix::expect_invariant(result == reference_scan(text, kind, stages),
                              "scan_text agrees with the line-by-line reading");
  }
  return 0;
}
