/*
 * Tests for recognising requirement ids, for the shape of a tag and for picking tag candidates out
 * of brackets. looks_like_tag is looser than parse_tag. The shape test accepts text whose stage or
 * id is wrong. parse_tag additionally checks the stage and id and returns nullopt on any mismatch.
 * Together they let the scanner tell a malformed tag from text that is no tag at all.
 */
#include "scan_tags.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrix {
namespace {

// Declares one custom stage, so "review->REQ-1" parses while the undeclared "docs->REQ-1" does
// not.
const StageSet stages = stage_set({StageDef{.name = "review", .description = std::nullopt}});

// A valid id is "REQ-" followed by groups of ASCII upper-case letters and digits joined by single
// hyphens; an empty group, lower case, an underscore or a trailing hyphen makes it invalid.
TEST(Tags, RequirementIds) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {"REQ-1", true},    {"REQ-X", true},     {"REQ-AUTH-01", true},   {"REQ-LOGIN-001", true},
      {"REQ-", false},    {"REQ-a", false},    {"REQ--1", false},       {"REQ-1-", false},
      {"REQ-A_B", false}, {"req-1", false},    {"REQ", false},          {"", false},
      {"XREQ-1", false},  {"REQ-1--2", false}, {"REQ-\xC3\x84", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_requirement_id(c.text), c.valid);
  }
}

TEST(Tags, ShapeAndParse) {
  struct Case {
    std::string_view text;
    bool shaped;
    std::optional<std::pair<std::string, std::string>> parsed;
  };
  using P = std::pair<std::string, std::string>;
  const Case cases[] = {
      {"impl->REQ-LOGIN-001", true, P{"impl", "REQ-LOGIN-001"}},
      {"review->REQ-1", true, P{"review", "REQ-1"}},  // a declared custom stage
      {"doc -> REQ-1", true, std::nullopt},           // blanks are trimmed for the shape only
      {" doc->REQ-1", true, std::nullopt},
      {"doc\xC2\xA0->REQ-1", true, std::nullopt},  // a no-break space
      {"doc->REQ-1\t", true, std::nullopt},
      {"docs->REQ-1", true, std::nullopt},  // not a known stage
      {"a->b", true, std::nullopt},
      {"doc->REQ-1->x", true, std::nullopt},
      {"doc->req-1", true, std::nullopt},
      {"doc->REQ-", true, std::nullopt},
      {"doc->", true, std::nullopt},
      {"my_stage-2->REQ-1", true, std::nullopt},
      {"Doc->REQ-1", false, std::nullopt},
      {"->REQ-1", false, std::nullopt},
      {"1a->REQ-1", false, std::nullopt},
      {"see the docs", false, std::nullopt},
      {"doc=>REQ-1", false, std::nullopt},
      {"a b->REQ-1", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(looks_like_tag(c.text), c.shaped);
    EXPECT_EQ(parse_tag(c.text, stages), c.parsed);
  }
}

// Candidates are the texts inside innermost bracket pairs whose content looks like a tag: "[see
// [doc->REQ-1]]" yields only the inner text, and empty or non-tag brackets yield nothing.
TEST(Tags, BracketCandidates) {
  struct Case {
    std::string_view segment;
    std::vector<std::string_view> candidates;
  };
  const Case cases[] = {
      {"// [impl->REQ-1] and [doc->REQ-2]", {"impl->REQ-1", "doc->REQ-2"}},
      {"[[doc->REQ-1]]", {"doc->REQ-1"}},
      {"[see [doc->REQ-1]]", {"doc->REQ-1"}},
      {"[doc->REQ-1", {}},  // unclosed
      {"] [doc->REQ-1]", {"doc->REQ-1"}},
      {"[see the docs] [Doc->REQ-1] []", {}},
      {"[doc -> REQ-1]", {"doc -> REQ-1"}},
      {"[a][b->c]", {"b->c"}},
      {"a[i] -> b[j]", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segment);
    EXPECT_EQ(bracket_candidates(c.segment), c.candidates);
  }
}

}  // namespace
}  // namespace kestrix
