/*
 * Tests for scan_text, which reads one file's text as a given kind and appends its tags and
 * malformed-tag places to a ScanResult. The table pins the rules case by case. A seeded random
 * test then checks that scan_text finds exactly what scan_text_by_lines finds for every file kind.
 * scan_text_by_lines is the reference that applies the same rules one line at a time.
 */
#include "scan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan_reference.hpp"
#include "scan_sample_text.hpp"
#include "scan_test_util.hpp"

namespace kestrix {
namespace {

// One declared custom stage, so review tags parse next to the others.
const StageSet stages = stage_set({StageDef{.name = "review", .description = std::nullopt}});

// Every case scans under the path "f" with lines counted from 1. A line records at most one
// malformed place however many bad tags it holds. A stage-and-id pair is recorded once per line
// even across two comment segments. Good and malformed tags on one line are both kept.
TEST(ScanText, RecordsTagsAndMalformedPlaces) {
  struct Case {
    std::string_view name;
    std::string_view text;
    FileKind kind;
    std::vector<Tag> tags;
    std::vector<MalformedTag> malformed;
  };
  const Case cases[] = {
      {"one tag",
       "fn f() {}\n// [impl->REQ-LOGIN-001]\n",
       FileKind::rs,
       {tag("impl", "REQ-LOGIN-001", "f", 2)},
       {}},
      {"the same tag twice on one line",
       "// [impl->REQ-1] [impl->REQ-1]\n// [impl->REQ-1]",
       FileKind::c,
       {tag("impl", "REQ-1", "f", 1), tag("impl", "REQ-1", "f", 2)},
       {}},
      {"two stages on one line",
       "# [doc->REQ-1] [impl->REQ-1]",
       FileKind::sh,
       {tag("doc", "REQ-1", "f", 1), tag("impl", "REQ-1", "f", 1)},
       {}},
      {"the same pair in two segments of one line",
       "/* [doc->REQ-1] */ // [doc->REQ-1]",
       FileKind::js,
       {tag("doc", "REQ-1", "f", 1)},
       {}},
      {"malformed once per line",
       "// [docs->REQ-1] [doc -> REQ-2]\n// [a->b]",
       FileKind::c,
       {},
       {{"f", 1}, {"f", 2}}},
      {"a good tag after a malformed one",
       "// [docs->REQ-1] [doc->REQ-1]",
       FileKind::c,
       {tag("doc", "REQ-1", "f", 1)},
       {{"f", 1}}},
      {"a good tag before a malformed one",
       "// [doc->REQ-1] [docs->REQ-1]",
       FileKind::c,
       {tag("doc", "REQ-1", "f", 1)},
       {{"f", 1}}},
      {"not tag-shaped leaves no trace",
       "// [Doc->REQ-1] [->REQ-1] [1a->REQ-1] [see the docs]",
       FileKind::c,
       {},
       {}},
      {"no-break space", "// [doc\xC2\xA0->REQ-1]", FileKind::c, {}, {{"f", 1}}},
      {"a tag in code or in a string counts for nothing",
       "x[doc->REQ-1] = \"// [impl->REQ-1]\";",
       FileKind::c,
       {},
       {}},
      {"every Markdown line is a comment",
       "# Title\n\nSee [doc->REQ-1].\n",
       FileKind::md,
       {tag("doc", "REQ-1", "f", 3)},
       {}},
      {"a docstring",
       "def f():\n    \"\"\"Does it.\n\n    [unit->REQ-2]\n    \"\"\"\n",
       FileKind::py,
       {tag("unit", "REQ-2", "f", 4)},
       {}},
      {"a block over lines",
       "/*\n * [impl->REQ-3]\n */ x; [impl->REQ-4]",
       FileKind::c,
       {tag("impl", "REQ-3", "f", 2)},
       {}},
      {"carriage returns",
       "// a\r\n// [impl->REQ-1]\r\n",
       FileKind::c,
       {tag("impl", "REQ-1", "f", 2)},
       {}},
      {"an undeclared id is still a tag",
       "// [review->REQ-NOWHERE]",
       FileKind::c,
       {tag("review", "REQ-NOWHERE", "f", 1)},
       {}},
      {"an arrow outside any brackets", "// a -> b [c]", FileKind::c, {}, {}},
      {"brackets over a line break", "// [doc\n// ->REQ-1]", FileKind::c, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanResult result;
    scan_text(c.text, c.kind, "f", stages, result);
    // No case expects an error, so errors must stay empty for in-memory text.
    EXPECT_EQ(result, (ScanResult{.tags = c.tags, .malformed = c.malformed, .errors = {}}));
  }
}

// scan_text appends rather than replaces: the tag already held stays first and the new one follows
// it.
TEST(ScanText, AppendsToWhatTheResultHolds) {
  ScanResult result{.tags = {tag("doc", "REQ-1", "a.md", 1)}, .malformed = {}, .errors = {}};
  scan_text("// [impl->REQ-1]", FileKind::rs, "src/b.rs", stages, result);
  EXPECT_EQ(result.tags, (std::vector<Tag>{tag("doc", "REQ-1", "a.md", 1),
                                           tag("impl", "REQ-1", "src/b.rs", 1)}));
}

TEST(ScanText, ManyTagsOnOneLineAreEachRecordedOnce) {
  // A generated one-line file: the per-line de-duplication must neither miss nor slow down.
  std::string text = "//";
  std::vector<Tag> expected;
  // The 2000 tags cycle through 500 ids (i % 500), so each id appears four times on the one line;
  // only the first 500, one per id in first-seen order, are expected.
  for (int i = 0; i < 2000; ++i) {
    const std::string id = "REQ-" + std::to_string(i % 500);
    text += " [impl->" + id + "]";
    if (i < 500) expected.push_back(tag("impl", id, "f", 1));
  }
  ScanResult result;
  scan_text(text, FileKind::c, "f", stages, result);
  EXPECT_EQ(result.tags, expected);
}

TEST(ScanText, AgreesWithTheLineByLineReading) {
  // scan_text takes shortcuts over the whole text; every one must find exactly what the plain
  // rules find. Seeded, so a failure comes back on every run; each text is read as every kind.
  testing::Random random{.state = 7};
  // 2000 texts, each read as all eight kinds, give 16000 comparisons.
  for (int i = 0; i < 2000; ++i) {
    const std::string text = testing::random_text(random);
    for (const FileKind kind : testing::all_file_kinds) {
      ScanResult fast;
      scan_text(text, kind, "f", stages, fast);
      // ASSERT stops at the first mismatch and prints the text's index, the kind as an integer and
      // the escaped text, so the failing input can be found again from the fixed seed.
      ASSERT_EQ(fast, scan_text_by_lines(text, kind, "f", stages))
          << "text " << i << " as kind " << static_cast<int>(kind) << ": "
          << ::testing::PrintToString(text);
    }
  }
}

}  // namespace
}  // namespace kestrix
