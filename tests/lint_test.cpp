#include "lint.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrix {
namespace {

// Only id, title, stages and priority are set. A std::nullopt title stands for a requirement
// written without one.
Requirement titled(std::string id, std::optional<std::string> title,
                   Priority priority = Priority::must,
                   std::vector<std::string> required_stages = {"doc", "impl", "unit"}) {
  Requirement requirement;
  requirement.id = std::move(id);
  requirement.title = std::move(title);
  requirement.required_stages = std::move(required_stages);
  requirement.priority = priority;
  return requirement;
}

Manifest with_requirements(std::vector<Requirement> requirements) {
  Manifest manifest;
  manifest.requirements = std::move(requirements);
  return manifest;
}

// Severity defaults to must to match titled's default priority, because each expected finding
// carries its requirement's priority as its severity.
Finding quality(std::string id, std::string criterion, std::string message,
                Priority severity = Priority::must) {
  return Finding{
      .code = FindingCode::requirement_quality,
      .message = std::move(message),
      .requirement_id = std::move(id),
      .criterion = std::move(criterion),
      .severity = severity,
  };
}

// Joins count copies of "word" with single spaces: words(3) is "word word word" and words(0) is
// empty. It reaches the 25-word edge without long literals.
std::string words(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += "word";
  }
  return text;
}

// The title run alone through quality_checks, so each case sees every criterion at once.
std::vector<Finding> findings_for(std::string title) {
  return quality_checks(with_requirements({titled("REQ-X", std::move(title))}));
}

TEST(Lint, TitleCriteria) {
  // Three rows count two words and share this text. Short titles get "word(s)", while the 26-word
  // row says "words". The range 3..=25 is inclusive, so 3 and 25 words pass.
  const std::string short2 = "title is 2 word(s); want 3..=25";
  struct Case {
    std::string name;
    std::string title;
    std::vector<Finding> expected;
  };
  // Word counting ignores leading, trailing and repeated white space, including non-ASCII spaces,
  // and a no-break space separates words like any other: three no-break-joined words pass.
  // contains-and looks for " and " in any case on the untrimmed title. An "and" at either end,
  // lacking a space on one side, is no finding. The same word followed by a trailing space is a
  // finding.
  const Case cases[] = {
      {"one word", "Export", {quality("REQ-X", "length", "title is 1 word(s); want 3..=25")}},
      {"two words", "Export data", {quality("REQ-X", "length", short2)}},
      {"three words", "Export the data", {}},
      {"25 words", words(25), {}},
      {"26 words", words(26), {quality("REQ-X", "length", "title is 26 words; want 3..=25")}},
      {"surrounding and repeated white space makes no word",
       " \t Export \u3000\u2028 data\n",
       {quality("REQ-X", "length", short2)}},
      {"no-break space separates words", "Export\u00a0all\u00a0data", {}},
      {"no-break space only, two words", "Export\u00a0data", {quality("REQ-X", "length", short2)}},
      {"upper-case AND",
       "Export AND import data",
       {quality("REQ-X", "contains-and",
                "title contains ' and ' \u2014 may smuggle multiple capabilities")}},
      {"and at the start", "and export the data", {}},
      {"and at the end", "export the data and", {}},
      {"and with a trailing space is seen untrimmed",
       "export the data and ",
       {quality("REQ-X", "contains-and",
                "title contains ' and ' \u2014 may smuggle multiple capabilities")}},
      {"and inside a word", "Export the sandbox and", {}},
      {"marker inside a word",
       "Feed the mastodon timeline",
       {quality("REQ-X", "tbd-todo", "title contains placeholder marker 'TODO'")}},
      {"lower-case marker",
       "Export the data todo",
       {quality("REQ-X", "tbd-todo", "title contains placeholder marker 'TODO'")}},
      {"first marker of the list wins",
       "FIXME export data TBD",
       {quality("REQ-X", "tbd-todo", "title contains placeholder marker 'TBD'")}},
      {"XXX",
       "Export xxx data",
       {quality("REQ-X", "tbd-todo", "title contains placeholder marker 'XXX'")}},
      {"ligature upper-cases to ASCII letters",
       "Export data \ufb01xme",
       {quality("REQ-X", "tbd-todo", "title contains placeholder marker 'FIXME'")}},
      {"dotless i upper-cases to I",
       "Export the data f\u0131xme",
       {quality("REQ-X", "tbd-todo", "title contains placeholder marker 'FIXME'")}},
      {"long s upper-cases to S, which is no marker", "Export the data xx\u017f", {}},
      {"non-ASCII title without a marker", "Exportiere die Stra\u00dfe \u00fcberall", {}},
      {"etc. before trailing spaces",
       "Export the data Etc.  ",
       {quality("REQ-X", "trailing-etc", "title ends with 'etc.' \u2014 signals incompleteness")}},
      {"etc",
       "Export the data etc",
       {quality("REQ-X", "trailing-etc", "title ends with 'etc' \u2014 signals incompleteness")}},
      {"three dots after etc",
       "Export the data etc...",
       {quality("REQ-X", "trailing-etc", "title ends with '...' \u2014 signals incompleteness")}},
      {"ellipsis before a no-break space",
       "Export the data\u2026\u00a0",
       {quality("REQ-X", "trailing-etc",
                "title ends with '\u2026' \u2014 signals incompleteness")}},
      {"suffix inside the last word",
       "Export the data fetc",
       {quality("REQ-X", "trailing-etc", "title ends with 'etc' \u2014 signals incompleteness")}},
      {"etc. before a parenthesis", "Export the data (CSV etc.)", {}},
  };
  // SCOPED_TRACE tags a failure with the row's name. Comparing the whole vector also makes each
  // row assert that no other criterion fires.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(findings_for(c.title), c.expected);
  }
}

// Each single check takes the requirement and the title text separately and returns an optional
// finding, empty when the title passes.
TEST(Lint, SingleChecksPassGivesNothing) {
  const Requirement requirement = titled("REQ-X", "Export the data");
  EXPECT_EQ(check_length(requirement, "Export the data"), std::nullopt);
  EXPECT_EQ(check_contains_and(requirement, "Export the data"), std::nullopt);
  EXPECT_EQ(check_tbd_todo(requirement, "Export the data"), std::nullopt);
  EXPECT_EQ(check_trailing_etc(requirement, "Export the data"), std::nullopt);
}

// The manifest lists REQ-B, REQ-A, REQ-C, yet REQ-A's findings come first. quality_checks orders
// its output by requirement id and then by criterion name, not by manifest order. Each finding
// takes the priority of its own requirement as severity. REQ-B and REQ-C share a title, so each
// names the other.
TEST(Lint, SeveralFindingsComeInCriterionOrderWithThePriority) {
  const Manifest manifest = with_requirements({
      titled("REQ-B", "Export the report", Priority::could),
      titled("REQ-A", "todo and etc", Priority::should),
      titled("REQ-C", "Export the report", Priority::must),
  });
  const std::string dash = " \u2014 ";
  EXPECT_EQ(
      quality_checks(manifest),
      (std::vector<Finding>{
          quality("REQ-A", "contains-and",
                  "title contains ' and '" + dash + "may smuggle multiple capabilities",
                  Priority::should),
          quality("REQ-A", "tbd-todo", "title contains placeholder marker 'TODO'",
                  Priority::should),
          quality("REQ-A", "trailing-etc",
                  "title ends with 'etc'" + dash + "signals incompleteness", Priority::should),
          quality("REQ-B", "duplicate-titles",
                  "title is identical to 1 other requirement(s): REQ-C", Priority::could),
          quality("REQ-C", "duplicate-titles",
                  "title is identical to 1 other requirement(s): REQ-B", Priority::must),
      }));
}

TEST(Lint, EveryCriterionInOrder) {
  // 24 words plus "and TBD etc" makes 27, over the limit of 25. The same text holds " and ", a
  // marker and a trailing "etc". Two requirements with this title add duplicate-titles, so every
  // criterion fires.
  const std::string title = words(24) + " and TBD etc";
  const Manifest manifest = with_requirements({titled("REQ-A", title), titled("REQ-B", title)});
  const std::string dash = " \u2014 ";
  std::vector<Finding> expected;
  for (const auto& [id, other] : {std::pair{"REQ-A", "REQ-B"}, std::pair{"REQ-B", "REQ-A"}}) {
    expected.push_back(quality(
        id, "contains-and", "title contains ' and '" + dash + "may smuggle multiple capabilities"));
    expected.push_back(
        quality(id, "duplicate-titles",
                std::string("title is identical to 1 other requirement(s): ") + other));
    expected.push_back(quality(id, "length", "title is 27 words; want 3..=25"));
    expected.push_back(quality(id, "tbd-todo", "title contains placeholder marker 'TBD'"));
    expected.push_back(
        quality(id, "trailing-etc", "title ends with 'etc'" + dash + "signals incompleteness"));
  }
  EXPECT_EQ(quality_checks(manifest), expected);
}

TEST(Lint, DuplicateTitles) {
  struct Case {
    std::string name;
    std::vector<Requirement> requirements;
    std::vector<Finding> expected;
  };
  // check_duplicate_titles keeps manifest order, both for its findings and for the ids each one
  // lists, so REQ-C comes before REQ-A in the second row. Titles match only when equal after
  // trimming white space, no-break space and newline included, at both ends. Case and inner
  // spacing must agree exactly. Missing and blank titles join no group.
  const Case cases[] = {
      {"three requirements",
       {titled("REQ-A", "Export the data"), titled("REQ-B", "Export the data"),
        titled("REQ-C", "Export the data")},
       {quality("REQ-A", "duplicate-titles",
                "title is identical to 2 other requirement(s): REQ-B, REQ-C"),
        quality("REQ-B", "duplicate-titles",
                "title is identical to 2 other requirement(s): REQ-A, REQ-C"),
        quality("REQ-C", "duplicate-titles",
                "title is identical to 2 other requirement(s): REQ-A, REQ-B")}},
      {"others in manifest order",
       {titled("REQ-C", "Export the data"), titled("REQ-A", "Export the data"),
        titled("REQ-B", "Import the data")},
       {quality("REQ-C", "duplicate-titles", "title is identical to 1 other requirement(s): REQ-A"),
        quality("REQ-A", "duplicate-titles",
                "title is identical to 1 other requirement(s): REQ-C")}},
      {"leading and trailing white space is trimmed",
       {titled("REQ-A", "  Export the data"), titled("REQ-B", "Export the data\u00a0\n")},
       {quality("REQ-A", "duplicate-titles", "title is identical to 1 other requirement(s): REQ-B"),
        quality("REQ-B", "duplicate-titles",
                "title is identical to 1 other requirement(s): REQ-A")}},
      {"letter case differs",
       {titled("REQ-A", "Export the data"), titled("REQ-B", "export the data")},
       {}},
      {"inner white space differs",
       {titled("REQ-A", "Export the data"), titled("REQ-B", "Export  the data")},
       {}},
      {"missing and blank titles take no part",
       {titled("REQ-A", std::nullopt), titled("REQ-B", std::nullopt), titled("REQ-C", " "),
        titled("REQ-D", "\t")},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_duplicate_titles(c.requirements), c.expected);
  }
}

// Each member of a group names the others; past ten it counts the rest, so the output grows with
// the number of requirements and not with its square.
TEST(Lint, DuplicateTitlesOfALargeGroup) {
  // Twenty thousand requirements share one title, so each has 19999 others.
  std::vector<Requirement> requirements;
  for (int i = 0; i < 20000; ++i) {
    requirements.push_back(titled("REQ-" + std::to_string(i), "Export the data"));
  }
  const std::vector<Finding> findings = check_duplicate_titles(requirements);
  // The group yields exactly one finding per member.
  ASSERT_EQ(findings.size(), requirements.size());
  // Only the first ten others are named and the rest counted: 19999 - 10 = 19989 more.
  EXPECT_EQ(findings.front(),
            quality("REQ-0", "duplicate-titles",
                    "title is identical to 19999 other requirement(s): REQ-1, REQ-2, REQ-3, "
                    "REQ-4, REQ-5, REQ-6, REQ-7, REQ-8, REQ-9, REQ-10, and 19989 more"));
  // REQ-5 leaves itself out, so its ten named peers run REQ-0 to REQ-4, then REQ-6 to REQ-10.
  EXPECT_EQ(findings[5],
            quality("REQ-5", "duplicate-titles",
                    "title is identical to 19999 other requirement(s): REQ-0, REQ-1, REQ-2, "
                    "REQ-3, REQ-4, REQ-6, REQ-7, REQ-8, REQ-9, REQ-10, and 19989 more"));

  // With eleven members each has exactly ten others, the naming cap, so all are listed and no "and
  // N more" is added.
  const std::vector<Requirement> eleven(requirements.begin(), requirements.begin() + 11);
  EXPECT_EQ(check_duplicate_titles(eleven).back(),
            quality("REQ-10", "duplicate-titles",
                    "title is identical to 10 other requirement(s): REQ-0, REQ-1, REQ-2, REQ-3, "
                    "REQ-4, REQ-5, REQ-6, REQ-7, REQ-8, REQ-9"));
}

// Missing, empty and white-space-only titles draw no finding from any criterion. queued still
// counts all three: it counts requirements in the manifest, not findings.
TEST(Lint, MissingOrBlankTitleGivesNoFinding) {
  const Manifest manifest = with_requirements({
      titled("REQ-A", std::nullopt),
      titled("REQ-B", ""),
      titled("REQ-C", " \u00a0\u3000"),
  });
  const AgentReview review = lint_requirements(manifest);
  EXPECT_EQ(review.findings, std::vector<Finding>{});
  EXPECT_EQ(review.queued, 3u);
}

// Header text that follows the requirement count, up to the "## Requirements" heading. The
// expected prompts splice the count in front of it.
const std::string prompt_header_rest =
    " requirement(s) from `kestrix.toml` against a quality\n"
    "rubric. Deterministic checks (length, contains-and, tbd-todo, duplicate-titles,\n"
    "trailing-etc) have already run and surfaced as `requirement_quality` findings on\n"
    "this command's output. Your task is the rubric items below.\n"
    "\n"
    "## Rubric\n"
    "\n"
    "- **singular** \u2014 describes one capability; no smuggled \"and\"/\"or\" across distinct "
    "actions.\n"
    "- **verifiable** \u2014 states an observable behavior a test or reviewer could confirm.\n"
    "- **atomic** \u2014 cannot be split into two requirements without losing meaning.\n"
    "- **active-voice** \u2014 clear subject and active verb.\n"
    "\n"
    "If a criterion is borderline or doesn't apply, abstain \u2014 only emit findings for\n"
    "clear concerns.\n"
    "\n"
    "## Requirements\n"
    "\n";

// Fixed tail written after the last requirement block. It is a raw string so the JSON braces and
// quotes stay literal.
const std::string prompt_closing = R"(## How to report back

For every (requirement, failing criterion) pair, emit one finding:

    {
      "code": "requirement_quality",
      "requirementId": "REQ-...",
      "criterion": "singular" | "verifiable" | "atomic" | "active-voice",
      "message": "<short reason>",
      "suggestedRevision": "<optional rewrite>"
    }

Wrap your response as { "findings": [ ... ] } listing only your concerns; the
deterministic findings above don't need to be repeated.
)";

// With no requirements the header runs straight into the closing text, and the count reads 0.
TEST(Lint, PromptWithoutRequirements) {
  const AgentReview review = lint_requirements(Manifest{});
  EXPECT_EQ(review.findings, std::vector<Finding>{});
  EXPECT_EQ(review.queued, 0u);
  EXPECT_EQ(review.prompt, "# Requirement quality review\n\nYou are reviewing 0" +
                               prompt_header_rest + prompt_closing);
}

// Each requirement gets a "### id" block, in manifest order, and each block ends with a blank
// line. The title appears as written and untrimmed, which is why REQ-B shows two spaces after
// "Title:". A missing title shows "(missing)". Stages are joined by ", ", and an empty list leaves
// nothing after the colon.
TEST(Lint, PromptListsEveryRequirementInManifestOrder) {
  const Manifest manifest = with_requirements({
      titled("REQ-B", " Export the data "),
      titled("REQ-A", std::nullopt, Priority::must, {"impl", "e2e"}),
      titled("REQ-C", "", Priority::must, {}),
  });
  const AgentReview review = lint_requirements(manifest);
  EXPECT_EQ(review.queued, 3u);
  EXPECT_EQ(review.prompt, "# Requirement quality review\n\nYou are reviewing 3" +
                               prompt_header_rest +
                               "### REQ-B\n"
                               "- Title:  Export the data \n"
                               "- Required stages: doc, impl, unit\n"
                               "\n"
                               "### REQ-A\n"
                               "- Title: (missing)\n"
                               "- Required stages: impl, e2e\n"
                               "\n"
                               "### REQ-C\n"
                               "- Title: \n"
                               "- Required stages: \n"
                               "\n" +
                               prompt_closing);
}

}  // namespace
}  // namespace kestrix
