// A randomised comparison of scan_text, which works on the whole text at once, with the plain
// line-by-line reading of the same rules built from the per-line functions (split_lines,
// python_segments, comment_segments, bracket_candidates, parse_tag). bench/run runs it before it
// times anything: a fast scan must find exactly what the slow one finds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manifest.hpp"
#include "scan.hpp"
#include "scan_comments.hpp"
#include "scan_tags.hpp"

namespace kestrix {
namespace {

// The rules read line by line, as a person would apply them.
ScanResult reference_scan(std::string_view text, FileKind kind, const StageSet& stages) {
  ScanResult result;
  bool open_block = false;
  std::optional<std::string_view> open_quote;
  std::uint64_t number = 0;
  for (const std::string_view line : split_lines(text)) {
    ++number;
    const std::vector<std::string_view> segments = kind == FileKind::py
                                                       ? python_segments(line, open_quote)
                                                       : comment_segments(line, kind, open_block);
    std::set<std::pair<std::string, std::string>> seen;
    bool malformed = false;
    for (const std::string_view segment : segments) {
      for (const std::string_view candidate : bracket_candidates(segment)) {
        const auto parsed = parse_tag(candidate, stages);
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

struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

// Pieces that matter to some comment style or to tags, and filler that matters to none.
constexpr std::string_view pieces[] = {
    "/",
    "*",
    "\"",
    "\\",
    "\n",
    "\r\n",
    "\r",
    "#",
    "'",
    "[",
    "]",
    "->",
    "-",
    ">",
    " ",
    "\t",
    "a",
    "impl",
    "doc",
    "perf",
    "REQ-1",
    "REQ-A-2",
    "req-1",
    "x = y;",
    "\"\"\"",
    "'''",
    "/*",
    "*/",
    "//",
    "\xC2\xA0",
    "\xE2\x80\x83",
    "\xC3\xA9",
    "[impl->REQ-1]",
    "[doc->REQ-2]",
    "[a->b]",
    "[perf->REQ-9]",
    "[ impl->REQ-1]",
    "v[w->x]",
    "code code code code code code code code code code code code code code ",
};

std::string random_text(Random& random) {
  std::string text;
  const std::size_t count = random.below(8) == 0 ? random.below(800) : random.below(80);
  for (std::size_t i = 0; i < count; ++i) text += pieces[random.below(std::size(pieces))];
  return text;
}

std::string show(const ScanResult& result) {
  std::string out;
  for (const Tag& tag : result.tags) {
    out += "  tag " + tag.stage + " " + tag.id + " line " + std::to_string(tag.line) + "\n";
  }
  for (const MalformedTag& place : result.malformed) {
    out += "  malformed line " + std::to_string(place.line) + "\n";
  }
  return out;
}

}  // namespace
}  // namespace kestrix

// Usage: kestrix_scan_check [CASES]; exit 1 on the first difference, which it prints.
int main(int argc, char** argv) {
  using namespace kestrix;
  const long cases = argc > 1 ? std::atol(argv[1]) : 200000;
  const StageSet stages = stage_set({StageDef{.name = "perf", .description = std::nullopt}});
  constexpr FileKind kinds[] = {FileKind::rs, FileKind::c,     FileKind::js,  FileKind::py,
                                FileKind::md, FileKind::cmake, FileKind::yml, FileKind::sh};
  Random random{.state = 42};
  for (long i = 0; i < cases; ++i) {
    const std::string text = random_text(random);
    const FileKind kind = kinds[random.below(std::size(kinds))];
    ScanResult fast;
    scan_text(text, kind, "f", stages, fast);
    const ScanResult slow = reference_scan(text, kind, stages);
    if (!(fast == slow)) {
      std::printf("scan_text differs from the line-by-line reading (case %ld, kind %d)\n", i,
                  static_cast<int>(kind));
      std::printf("text:\n%s\nscan_text:\n%sline by line:\n%s", text.c_str(), show(fast).c_str(),
                  show(slow).c_str());
      return EXIT_FAILURE;
    }
  }
  std::printf("scan_text agrees with the line-by-line reading on %ld random texts\n", cases);
  return EXIT_SUCCESS;
}
