/*
 * Tests the tag-review prompt builder and the changed-lines filter on reports assembled by small
 * helpers. traced and report_of build a TraceReport from per-stage evidence lists.
 * build_tag_review turns that report into an AgentReview whose prompt is compared byte for byte
 * with the shared text constants. evidence_on_changed_lines narrows a report to evidence on given
 * lines. The expected prompts are the constants joined around per-requirement blocks, so editing
 * any constant changes what every prompt test expects.
 */
#include "review.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrix {
namespace {

// File evidence carries a path and a line, and it is the only kind that becomes a review row or
// can survive the changed-lines filter.
Evidence file(std::string path, std::uint64_t line) {
  return Evidence{Evidence::File{.path = std::move(path), .line = line}};
}

// URL evidence has no location, so the prompt builder lists none of it and the changed-lines
// filter drops it.
Evidence url(std::string text) { return Evidence{Evidence::Url{std::move(text)}}; }

// A trace whose stages hold the given evidence; evidence stays in the order given.
RequirementTrace traced(std::string id, std::optional<std::string> title,
                        std::map<std::string, std::vector<Evidence>> evidence) {
  RequirementTrace trace;
  trace.id = std::move(id);
  trace.title = std::move(title);
  for (auto& [stage, entries] : evidence) {
    // A stage counts as complete exactly when it was given evidence, so {"impl", {}} yields
    // complete = false with no evidence.
    const bool complete = !entries.empty();
    // Entries are moved out of the by-value map, which this call owns.
    trace.stages[stage] = StageStatus{.complete = complete, .evidence = std::move(entries)};
  }
  return trace;
}

TraceReport report_of(std::vector<RequirementTrace> requirements) {
  TraceReport report;
  report.requirements = std::move(requirements);
  // This fixed order is not the row order in prompts: the second test expects rows sorted by stage
  // name (doc, e2e, impl, int, unit).
  report.stage_order = {"doc", "impl", "unit", "int", "e2e"};
  return report;
}

// The expected prompt is this text, then the queued row count in decimal, then header_rest.
const std::string header_start = "# Tag placement review\n\nYou are reviewing ";

const std::string header_rest =
    " tag placement(s) from a kestrix run. Each row below is one piece of file evidence the "
    "scanner found: a requirement, the stage it claims to satisfy, and the location of the tag.\n"
    "\n"
    "Your job: open each file at the given line, read enough surrounding code to judge intent, "
    "and decide whether the tagged code actually serves the named requirement at the named stage. "
    "Flag tags that look wrong; abstain when uncertain.\n"
    "\n"
    "If your runtime supports spawning subagents, consider doing so to parallelize the work "
    "\u2014 each requirement section below is independent.\n"
    "\n"
    "## Rubric \u2014 `tag-placement`\n"
    "\n"
    "Emit a finding when:\n"
    "- the tagged code is not for the named requirement (e.g. `[impl->REQ-LOGIN-001]` sits on a "
    "logout helper),\n"
    "- the stage is wrong for the code (e.g. `[unit->REQ-X]` on production code, or "
    "`[impl->REQ-X]` inside a test),\n"
    "- the tagged code is a stub or `todo!()` that does not implement the claimed behavior,\n"
    "- the code has drifted away from the requirement title since the tag was placed.\n"
    "\n"
    "If a tag is borderline or context-dependent, abstain. False positives are more costly than "
    "misses here \u2014 only flag clear mistakes.\n"
    "\n"
    "## Tag placements to review\n"
    "\n";

// Expected after the last requirement block in the test with blocks. The empty-report case goes
// straight from the no-tags line to closing, even though REQ-A there has a URL.
const std::string signoff_note =
    "External (signoff URL) evidence is not in this list \u2014 it is a manifest-declared "
    "pointer with no source location to misplace. Verifying the URL itself is out of scope for "
    "this review.\n"
    "\n";

// Every expected prompt ends with this text.
const std::string closing =
    "## How to report back\n"
    "\n"
    "For each clear concern, emit one finding:\n"
    "\n"
    "    {\n"
    "      \"code\": \"requirement_quality\",\n"
    "      \"requirementId\": \"REQ-...\",\n"
    "      \"stage\": \"doc\" | \"impl\" | \"unit\" | \"int\" | \"<custom>\",\n"
    "      \"path\": \"src/...\",\n"
    "      \"line\": 12,\n"
    "      \"criterion\": \"tag-placement\",\n"
    "      \"message\": \"<short reason>\",\n"
    "      \"suggestedAction\": \"remove\" | \"move\" | \"fix-stage\" | \"rewrite-code\" | null\n"
    "    }\n"
    "\n"
    "Wrap your response as `{ \"findings\": [ ... ] }`. Read the files yourself with\n"
    "your editor tools \u2014 this prompt deliberately does not include source snippets.\n";

TEST(Review, NoFileEvidenceGivesNoBlocks) {
  struct Case {
    std::string name;
    std::vector<RequirementTrace> requirements;
  };
  // The second case has URL evidence and empty stages but no file evidence, so it must match the
  // empty case exactly, with zero queued.
  const Case cases[] = {
      {"no requirements", {}},
      {"only sign-off URLs and empty stages",
       {traced("REQ-A", "Export the data", {{"doc", {url("https://example.com/a")}}, {"impl", {}}}),
        traced("REQ-B", std::nullopt, {{"unit", {}}})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AgentReview review = build_tag_review(report_of(c.requirements));
    EXPECT_EQ(review.findings, std::vector<Finding>{});
    EXPECT_EQ(review.queued, 0u);
    EXPECT_EQ(review.prompt, header_start + "0" + header_rest +
                                 "(No file-evidence tags found in scan.)\n\n" + closing);
  }
}

TEST(Review, BlocksListRowsByStageNamePathAndLine) {
  // Queued should be 9: REQ-1 has six file entries (1+1+1+2+1), REQ-3 has one and REQ-4 has two.
  // REQ-2 holds only a URL and gets no section.
  const TraceReport report = report_of({
      traced("REQ-1", std::nullopt,
             {{"doc", {file("docs/a.md", 3)}},
              {"impl", {file("src/lib.rs", 42)}},
              {"int", {file("tests/flow.rs", 1)}},
              {"unit", {file("tests/b.rs", 10), file("tests/b.rs", 9)}},
              {"e2e", {file("e2e/z.sh", 1), url("https://example.com/e2e")}}}),
      traced("REQ-2", "Only signed off", {{"doc", {url("https://example.com/doc")}}}),
      traced("REQ-3", "", {{"int", {file("tests/int.rs", 7)}}, {"unit", {}}}),
      traced("REQ-4", "Export \u2014 the data ",
             {{"impl", {file("src/b.rs", 2), file("src/a.rs", 5)}}}),
  });
  const AgentReview review = build_tag_review(report);
  EXPECT_EQ(review.findings, std::vector<Finding>{});
  EXPECT_EQ(review.queued, 9u);
  // Rows within a requirement sort by stage name, then path, then line, whatever the input order:
  // unit's 10-then-9 prints 9 first, and REQ-4's b.rs-then-a.rs prints a.rs first. A missing title
  // prints (no title), an empty one prints nothing after the dash, and trailing spaces in a title
  // are kept.
  EXPECT_EQ(review.prompt, header_start + "9" + header_rest +
                               "### REQ-1 \u2014 (no title)\n"
                               "- doc  docs/a.md:3\n"
                               "- e2e  e2e/z.sh:1\n"
                               "- impl  src/lib.rs:42\n"
                               "- int  tests/flow.rs:1\n"
                               "- unit  tests/b.rs:9\n"
                               "- unit  tests/b.rs:10\n"
                               "\n"
                               "### REQ-3 \u2014 \n"
                               "- int  tests/int.rs:7\n"
                               "\n"
                               "### REQ-4 \u2014 Export \u2014 the data \n"
                               "- impl  src/a.rs:5\n"
                               "- impl  src/b.rs:2\n"
                               "\n" +
                               signoff_note + closing);
}

TEST(Review, ChangedLinesKeepOnlyFileEvidenceOnAnAddedLine) {
  TraceReport report = report_of({
      traced(
          "REQ-1", "Export the data",
          {{"doc", {url("https://example.com/doc"), file("docs/a.md", 2)}},
           {"impl",
            {file("src/a.rs", 4), file("src/b.rs", 4), file("src/a.rs", 7), file("src/a.rs", 3)}},
           {"unit", {}}}),
      traced("REQ-2", std::nullopt, {{"unit", {file("tests/a.rs", 5)}}}),
  });
  const std::vector<Finding> findings = {Finding{
      .code = FindingCode::missing_stage,
      .message = "Requirement is missing implementation evidence",
      .requirement_id = "REQ-2",
      .stage = "impl",
  }};
  report.findings = findings;
  // A path with an empty line set, like tests/a.rs, keeps none of its evidence. Paths not listed,
  // like src/b.rs, lose theirs. src/c.rs matches no evidence.
  const ChangedLines changed = {
      {"src/a.rs", {3, 4, 9}}, {"docs/a.md", {2}}, {"tests/a.rs", {}}, {"src/c.rs", {4}}};

  const TraceReport narrowed = evidence_on_changed_lines(std::move(report), changed);
  // A stage whose evidence is all dropped stays complete: the trace decided that, not the change.
  const std::vector<RequirementTrace> requirements = {
      RequirementTrace{
          .id = "REQ-1",
          .title = "Export the data",
          .stages = {{"doc", {.complete = true, .evidence = {file("docs/a.md", 2)}}},
                     {"impl",
                      {.complete = true, .evidence = {file("src/a.rs", 4), file("src/a.rs", 3)}}},
                     {"unit", {.complete = false, .evidence = {}}}},
      },
      RequirementTrace{
          .id = "REQ-2",
          .stages = {{"unit", {.complete = true, .evidence = {}}}},
      },
  };
  EXPECT_EQ(narrowed.requirements, requirements);
  // Findings pass through unchanged, including the missing_stage finding for REQ-2, whose evidence
  // is emptied by the filter.
  EXPECT_EQ(narrowed.findings, findings);
  EXPECT_EQ(narrowed.stage_order, (std::vector<std::string>{"doc", "impl", "unit", "int", "e2e"}));
}

}  // namespace
}  // namespace kestrix
