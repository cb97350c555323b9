/*
 * Checks the output renderers: the one-line text of findings and evidence, the report, trace and
 * agent text views, and the report, trace and agent JSON documents. The helpers build traces the
 * way the tracer does and views made of pointers, because each report renderer takes the whole
 * report plus pointer lists that pick the rows and findings to show. The summary counts come from
 * the whole report, while the finding count and the rows come from the shown lists. JSON is
 * checked against literal layouts, and then against a reference document. That reference is built
 * from nlohmann ordered_json trees, fed with hostile texts and with 300 random reports.
 */
#include "output.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "random.hpp"

namespace kestrix {
namespace {

// The default stage order for make_trace and most reports; text output follows it, while the JSON
// stages come out sorted by name (doc, impl, int, unit).
const std::vector<std::string> builtin_order = {"doc", "impl", "unit", "int"};

// Builds file evidence; the tests pass lines from 0 up to the largest std::uint64_t value.
Evidence file(std::string path, std::uint64_t line) {
  return Evidence{.value = Evidence::File{.path = std::move(path), .line = line}};
}
// Builds URL evidence; the text is used as it is, without any check.
Evidence url(std::string text) { return Evidence{.value = Evidence::Url{.url = std::move(text)}}; }

// Every member has a default so that designated initializers can leave trailing members out, as
// several tests do with evidence and stage_order.
struct TraceSpec {
  std::string id = {};
  std::optional<std::string> title = {};
  std::optional<std::string> type = {};
  std::vector<std::string> required_stages = {};
  std::map<std::string, std::vector<Evidence>> evidence = {};  // a stage without entry has none
  // Only the stages named here get a status; evidence keyed by a stage not in this order is
  // dropped by make_trace.
  std::vector<std::string> stage_order = builtin_order;
};

// A trace as the tracer builds it: a status for every stage of the order.
RequirementTrace make_trace(TraceSpec spec) {
  // The spec is taken by value, so its members can be moved out without touching the caller's
  // object.
  RequirementTrace trace{.id = std::move(spec.id),
                         .title = std::move(spec.title),
                         .type = std::move(spec.type),
                         .required_stages = std::move(spec.required_stages),
                         .stages = {}};
  // Each trace gets exactly one status per name in the order, so a stage with no evidence still
  // appears, marked incomplete.
  for (const std::string& stage : spec.stage_order) {
    // operator[] inserts an empty vector for a stage that has no entry, so every stage of the
    // order gets a defined, possibly empty, list.
    std::vector<Evidence> evidence = std::move(spec.evidence[stage]);
    // Completeness depends only on whether there is evidence; for example, a stage with a single
    // url("u") counts as complete.
    const bool complete = !evidence.empty();
    // emplace does not overwrite, so if the order repeats a name, the status from its first
    // occurrence is the one kept.
    trace.stages.emplace(stage, StageStatus{.complete = complete, .evidence = std::move(evidence)});
  }
  return trace;
}

// The severity defaults to must; the should case in FindingLine passes it explicitly to check the
// bracketed label.
Finding missing_stage(std::string id, std::string stage, std::string message,
                      Priority severity = Priority::must) {
  return Finding{.code = FindingCode::missing_stage,
                 .message = std::move(message),
                 .requirement_id = std::move(id),
                 .stage = std::move(stage),
                 .severity = severity};
}

// The message and the must severity are fixed, so every undeclared-ID finding renders the same
// text apart from the ID and the place.
Finding undeclared(std::string id, std::string path, std::uint64_t line) {
  return Finding{.code = FindingCode::undeclared_id,
                 .message = "Tag references an ID not declared in the manifest",
                 .requirement_id = std::move(id),
                 .path = std::move(path),
                 .line = line,
                 .severity = Priority::must};
}

// Collects the address of each element in order; the pointers stay valid only while the vector
// lives and is not resized, which is why the tests call this on a report's own members.
template <typename T>
std::vector<const T*> pointers(const std::vector<T>& items) {
  std::vector<const T*> result;
  for (const T& item : items) result.push_back(&item);
  return result;
}

// ---- Text ----

TEST(FindingLine, ShowsEachPresentPartInOrder) {
  // Pairs a finding with the exact line it must render to; name labels the failure output.
  struct Case {
    std::string_view name;
    Finding finding;
    std::string line;
  };
  // The parts appear in a fixed order: [severity] code id criterion= stage= path:line, then the
  // separator and the message. suggested_revision never appears, and a line with no path is
  // dropped, as the last case shows.
  const Case cases[] = {
      {"missing stage",
       missing_stage("REQ-A", "unit", "Requirement is missing unit test evidence",
                     Priority::should),
       "[should] missing_stage REQ-A stage=unit \xE2\x80\x94 Requirement is missing unit test "
       "evidence"},
      {"undeclared id", undeclared("REQ-B", "src/lib.rs", 12),
       "[must] undeclared_id REQ-B src/lib.rs:12 \xE2\x80\x94 Tag references an ID not declared "
       "in the manifest"},
      {"every part",
       Finding{.code = FindingCode::requirement_quality,
               .message = "m",
               .requirement_id = "REQ-C",
               .stage = "impl",
               .path = "a.cpp",
               .line = 7,
               .criterion = "contains-and",
               .suggested_revision = "never shown",
               .severity = Priority::could},
       "[could] requirement_quality REQ-C criterion=contains-and stage=impl a.cpp:7 "
       "\xE2\x80\x94 m"},
      {"path without line",
       Finding{.code = FindingCode::scan_error,
               .message = "Permission denied (os error 13)",
               .path = "src/secret",
               .severity = Priority::must},
       "[must] scan_error src/secret \xE2\x80\x94 Permission denied (os error 13)"},
      {"line without path shows no place",
       Finding{
           .code = FindingCode::parse_error, .message = "x", .line = 4, .severity = Priority::must},
       "[must] parse_error \xE2\x80\x94 x"},
  };
  // Every case runs even after a mismatch, because EXPECT_EQ records the failure and goes on.
  for (const Case& c : cases) {
    // Adds the case name to any failure message raised inside this loop pass.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(finding_line(c.finding), c.line);
  }
}

// File evidence renders as path:line, and URL evidence renders as the bare URL.
TEST(EvidenceText, IsThePlaceOrTheUrl) {
  EXPECT_EQ(evidence_text(file("src/a.rs", 10)), "src/a.rs:10");
  EXPECT_EQ(evidence_text(url("https://x.example/sign-off/1")), "https://x.example/sign-off/1");
}

TEST(StageTokens, FollowTheGivenStageOrder) {
  // Adds a fifth stage, perf, so the tokens can be seen to follow this list rather than the
  // built-in one.
  const std::vector<std::string> order = {"doc", "impl", "unit", "int", "perf"};
  const RequirementTrace trace = make_trace({.id = "REQ-A",
                                             .title = std::nullopt,
                                             .type = std::nullopt,
                                             .required_stages = {"doc"},
                                             .evidence = {{"doc", {file("a", 1)}},
                                                          {"impl", {file("a", 2)}},
                                                          {"unit", {file("a", 3)}},
                                                          {"perf", {url("u")}}},
                                             .stage_order = order});
  // Each stage gets + when complete and - when not; int has no evidence, so it gives -int.
  EXPECT_EQ(stage_tokens(trace, order), "+doc +impl +unit -int +perf");
  // a name without an entry gives no token
  EXPECT_EQ(stage_tokens(trace, {"int", "load", "doc"}), "-int +doc");
}

// With one requirement and one finding, the summary still reads "1 requirements" and "1 findings".
TEST(RenderReportText, CountsAreNeverSingular) {
  // A default report has no requirements, no findings and no stage order, so only the summary line
  // is printed.
  const TraceReport empty;
  EXPECT_EQ(render_report_text(empty, {}, {}),
            "0 requirements: 0 complete, 0 incomplete, 0 findings\n");

  // REQ-A requires only doc, and doc has evidence, so it shows [OK] and counts as complete even
  // though impl, unit and int show -.
  TraceReport report{.requirements = {make_trace({.id = "REQ-A",
                                                  .title = std::nullopt,
                                                  .type = std::nullopt,
                                                  .required_stages = {"doc"},
                                                  .evidence = {{"doc", {file("a.md", 1)}}}})},
                     .findings = {undeclared("REQ-Z", "a.md", 2)},
                     .stage_order = builtin_order};
  // When there are findings, a blank line and a Findings: heading come after the rows, and each
  // finding line is indented two spaces.
  EXPECT_EQ(render_report_text(report, pointers(report.requirements), pointers(report.findings)),
            "1 requirements: 1 complete, 0 incomplete, 1 findings\n"
            "  [OK] REQ-A  required: [doc]  stages: +doc -impl -unit -int\n"
            "\n"
            "Findings:\n"
            "  [must] undeclared_id REQ-Z a.md:2 \xE2\x80\x94 Tag references an ID not declared "
            "in the manifest\n");
}

// REQ-A requires doc twice and has no evidence, so it is incomplete. REQ-B requires nothing, so it
// is complete. The two identical findings let the test show one and count one.
TEST(RenderReportText, SummaryDescribesTheWholeReportAndShownFindings) {
  const TraceReport report{
      .requirements = {make_trace({.id = "REQ-A",
                                   .title = "Parse",
                                   .type = std::nullopt,
                                   .required_stages = {"doc", "doc"},
                                   .evidence = {}}),
                       make_trace({.id = "REQ-B",
                                   .title = "",
                                   .type = std::nullopt,
                                   .required_stages = {},
                                   .evidence = {}})},
      .findings = {missing_stage("REQ-A", "doc", "Requirement is missing documentation evidence"),
                   missing_stage("REQ-A", "doc", "Requirement is missing documentation evidence")},
      .stage_order = builtin_order};
  // only REQ-B shown and no finding: the first three counts stay those of the whole report
  EXPECT_EQ(render_report_text(report, {&report.requirements[1]}, {}),
            "2 requirements: 1 complete, 1 incomplete, 0 findings\n"
            "  [OK] REQ-B  required: []  stages: -doc -impl -unit -int\n"
            "       \n");
  // Only one of the two findings is passed, and the summary says 1 findings, so the finding count
  // follows the shown list.
  EXPECT_EQ(render_report_text(report, {&report.requirements[0]}, {&report.findings[0]}),
            "2 requirements: 1 complete, 1 incomplete, 1 findings\n"
            "  [--] REQ-A  required: [doc, doc]  stages: -doc -impl -unit -int\n"
            "       Parse\n"
            "\n"
            "Findings:\n"
            "  [must] missing_stage REQ-A stage=doc \xE2\x80\x94 Requirement is missing "
            "documentation evidence\n");
}

// Group headings appear only when some shown requirement has a type. Untyped rows are grouped
// under (untyped), and each heading is preceded by a blank line.
TEST(RenderReportText, GroupsByTypeOnlyWhenOneIsTyped) {
  const std::vector<std::string> order = {"doc", "impl", "unit", "int", "perf"};
  // Each requirement has perf as its only required stage, and perf is complete, so all four rows
  // are [OK].
  const auto requirement = [&](std::string id, std::optional<std::string> type) {
    return make_trace({.id = std::move(id),
                       .title = std::nullopt,
                       .type = std::move(type),
                       .required_stages = {"perf"},
                       .evidence = {{"perf", {url("u")}}},
                       .stage_order = order});
  };
  const TraceReport report{
      .requirements = {requirement("REQ-U", std::nullopt), requirement("REQ-F1", "FR"),
                       requirement("REQ-N", "NFR"), requirement("REQ-F2", "FR")},
      .findings = {},
      .stage_order = order};
  // All four rows share the same tail, so only the status and the ID differ between them.
  const std::string row_tail = "  required: [perf]  stages: -doc -impl -unit -int +perf\n";
  // the renderer does not sort: a label that comes back gets a second group line
  EXPECT_EQ(render_report_text(report, pointers(report.requirements), {}),
            "4 requirements: 4 complete, 0 incomplete, 0 findings\n"
            "\n(untyped):\n"
            "  [OK] REQ-U" +
                row_tail +
                "\nFR:\n"
                "  [OK] REQ-F1" +
                row_tail +
                "\nNFR:\n"
                "  [OK] REQ-N" +
                row_tail +
                "\nFR:\n"
                "  [OK] REQ-F2" +
                row_tail);
  // Only the untyped REQ-U is shown, so no heading is written, although the report itself holds
  // typed requirements.
  EXPECT_EQ(render_report_text(report, {&report.requirements[0]}, {}),
            "4 requirements: 4 complete, 0 incomplete, 0 findings\n"
            "  [OK] REQ-U" +
                row_tail);
}

// The required list is printed as given, duplicates included. Each stage of the order gets [OK] or
// [--], with "(not required)" when the stage is not in required_stages. Evidence lines are
// indented eight spaces, in their given order.
TEST(RenderTraceText, ShowsEveryStageWithItsEvidence) {
  const std::vector<std::string> order = {"doc", "impl", "unit", "int", "perf"};
  const RequirementTrace trace =
      make_trace({.id = "REQ-A",
                  .title = "Parse the manifest",
                  .type = "FR",
                  .required_stages = {"impl", "unit", "impl"},
                  .evidence = {{"impl", {file("src/a.rs", 9), file("src/a.rs", 10), url("u1")}},
                               {"perf", {url("https://ci.example/perf")}}},
                  .stage_order = order});
  // The finding is passed separately, as a list of pointers; the trace view does not look it up
  // itself.
  const Finding finding =
      missing_stage("REQ-A", "unit", "Requirement is missing unit test evidence");
  // A findings: heading and the finding lines, indented four spaces, follow the stages only
  // because a finding was passed.
  EXPECT_EQ(render_trace_text(trace, {&finding}, order),
            "REQ-A \xE2\x80\x94 Parse the manifest\n"
            "  required stages: [impl, unit, impl]\n"
            "  [--] doc (not required)\n"
            "  [OK] impl\n"
            "        src/a.rs:9\n"
            "        src/a.rs:10\n"
            "        u1\n"
            "  [--] unit\n"
            "  [--] int (not required)\n"
            "  [OK] perf (not required)\n"
            "        https://ci.example/perf\n"
            "  findings:\n"
            "    [must] missing_stage REQ-A stage=unit \xE2\x80\x94 Requirement is missing unit "
            "test evidence\n");
}

// An empty title keeps the separator after the ID, leaving a trailing space, and no findings means
// no findings heading.
TEST(RenderTraceText, WithoutRequiredStagesOrFindings) {
  const RequirementTrace trace = make_trace(
      {.id = "REQ-X", .title = "", .type = std::nullopt, .required_stages = {}, .evidence = {}});
  EXPECT_EQ(render_trace_text(trace, {}, builtin_order),
            "REQ-X \xE2\x80\x94 \n"
            "  required stages: []\n"
            "  [--] doc (not required)\n"
            "  [--] impl (not required)\n"
            "  [--] unit (not required)\n"
            "  [--] int (not required)\n");
  // An absent title drops the separator, and "REQ-Y" stands alone on the line.
  const RequirementTrace untitled = make_trace(
      {.id = "REQ-Y", .title = std::nullopt, .type = std::nullopt, .required_stages = {"doc"}});
  // Passing the order {"doc"} limits the stage lines to doc, whatever stages the trace holds.
  EXPECT_EQ(render_trace_text(untitled, {}, {"doc"}),
            "REQ-Y\n"
            "  required stages: [doc]\n"
            "  [--] doc\n");
}

// Without findings, the text reads "title: no deterministic findings", followed by "; N noun
// queued for agent review" when N is above zero. With findings, it reads "title findings (n)", the
// optional queued clause, a colon and one line per finding. A blank line and the prompt always
// come last.
TEST(RenderAgentText, SaysHowManyItemsWereQueued) {
  const std::vector<Finding> two = {
      missing_stage("REQ-A", "doc", "one"),
      missing_stage("REQ-B", "doc", "two"),
  };
  // title and noun are filled into the fixed sentences, queued chooses whether the clause appears
  // and its count, and text is the whole expected output.
  struct Case {
    std::string_view title;
    std::vector<Finding> findings;
    std::uint64_t queued;
    std::string_view noun;
    std::string text;
  };
  // The noun stays singular for 1 ("1 tag placement") and takes an s for 5 ("5 requirements"); a
  // count of 0 drops the clause.
  const Case cases[] = {
      {"Tag placement review",
       {},
       0,
       "tag placement",
       "Tag placement review: no deterministic findings.\n\nPROMPT"},
      {"Tag placement review",
       {},
       1,
       "tag placement",
       "Tag placement review: no deterministic findings; 1 tag placement queued for agent "
       "review.\n\nPROMPT"},
      {"Requirement quality", two, 5, "requirement",
       "Requirement quality findings (2); 5 requirements queued for agent review:\n"
       "  [must] missing_stage REQ-A stage=doc \xE2\x80\x94 one\n"
       "  [must] missing_stage REQ-B stage=doc \xE2\x80\x94 two\n"
       "\nPROMPT"},
      {"Requirement quality",
       {two[0]},
       0,
       "requirement",
       "Requirement quality findings (1):\n"
       "  [must] missing_stage REQ-A stage=doc \xE2\x80\x94 one\n"
       "\nPROMPT"},
  };
  for (const Case& c : cases) {
    // The expected text labels a failure, since the titles repeat between cases.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(render_agent_text(c.title, c.findings, c.queued, c.noun, "PROMPT"), c.text);
  }
  // render_lint_text gives the same output as the agent text with the title "Requirement quality"
  // and the noun "requirement", as in the third case.
  EXPECT_EQ(render_lint_text(two, 5, "PROMPT"), cases[2].text);
}

// ---- JSON ----

TEST(RenderReportJson, MatchesTheDocumentedLayout) {
  // REQ-A is typed FR, so countsByType appears; impl has evidence and doc does not, so the
  // requirement is incomplete.
  const TraceReport report{
      .requirements = {make_trace({.id = "REQ-A",
                                   .title = "Parse the manifest",
                                   .type = "FR",
                                   .required_stages = {"doc", "impl"},
                                   .evidence = {{"impl", {file("src/lib.rs", 3)}}}})},
      .findings = {missing_stage("REQ-A", "doc", "Requirement is missing documentation evidence")},
      .stage_order = builtin_order};
  // Keys keep a fixed order. In the layout, int comes before unit in stages because stages are
  // sorted by name, not by the built-in order.
  EXPECT_EQ(render_report_json(report, pointers(report.requirements), pointers(report.findings)),
            R"({
  "schemaVersion": 1,
  "summary": {
    "requirementCount": 1,
    "completeCount": 0,
    "incompleteCount": 1,
    "findingCount": 1,
    "countsByType": {
      "FR": 1
    }
  },
  "requirements": [
    {
      "id": "REQ-A",
      "title": "Parse the manifest",
      "type": "FR",
      "requiredStages": [
        "doc",
        "impl"
      ],
      "stages": {
        "doc": {
          "complete": false,
          "evidence": []
        },
        "impl": {
          "complete": true,
          "evidence": [
            {
              "path": "src/lib.rs",
              "line": 3
            }
          ]
        },
        "int": {
          "complete": false,
          "evidence": []
        },
        "unit": {
          "complete": false,
          "evidence": []
        }
      }
    }
  ],
  "findings": [
    {
      "code": "missing_stage",
      "severity": "must",
      "requirementId": "REQ-A",
      "stage": "doc",
      "message": "Requirement is missing documentation evidence"
    }
  ]
})");
}

// countsByType is left out when no requirement has a type, and empty lists are written as [] on
// one line.
TEST(RenderReportJson, EmptyReportHasNoCountsByType) {
  EXPECT_EQ(render_report_json(TraceReport{}, {}, {}), R"({
  "schemaVersion": 1,
  "summary": {
    "requirementCount": 0,
    "completeCount": 0,
    "incompleteCount": 0,
    "findingCount": 0
  },
  "requirements": [],
  "findings": []
})");
}

TEST(RenderReportJson, LeavesOutAbsentKeys) {
  const std::vector<std::string> order = {"alpha", "doc"};  // byte order puts alpha first
  // REQ-B has no title and no type, so both keys are absent, while REQ-C's empty title is kept as
  // "". REQ-B requires nothing, so it is complete; REQ-C requires doc and has none, so the count
  // is one complete and one incomplete.
  const TraceReport report{
      .requirements = {make_trace({.id = "REQ-B",
                                   .title = std::nullopt,
                                   .type = std::nullopt,
                                   .required_stages = {},
                                   .evidence = {{"alpha", {file("a", 1), url("https://s/1")}}},
                                   .stage_order = order}),
                       make_trace({.id = "REQ-C",
                                   .title = "",
                                   .type = "NFR",
                                   .required_stages = {"doc"},
                                   .evidence = {},
                                   .stage_order = order})},
      .findings = {undeclared("REQ-Z", "src/x.rs", 4),
                   Finding{.code = FindingCode::scan_error,
                           .message = "denied",
                           .path = "src/secret",
                           .severity = Priority::must},
                   Finding{.code = FindingCode::requirement_quality,
                           .message = "m",
                           .line = 8,
                           .criterion = "vague",
                           .suggested_revision = "better",
                           .severity = Priority::could}},
      .stage_order = order};
  // countsByType covers the whole report although only REQ-B is shown
  EXPECT_EQ(render_report_json(report, {&report.requirements[0]}, pointers(report.findings)),
            R"({
  "schemaVersion": 1,
  "summary": {
    "requirementCount": 2,
    "completeCount": 1,
    "incompleteCount": 1,
    "findingCount": 3,
    "countsByType": {
      "NFR": 1
    }
  },
  "requirements": [
    {
      "id": "REQ-B",
      "requiredStages": [],
      "stages": {
        "alpha": {
          "complete": true,
          "evidence": [
            {
              "path": "a",
              "line": 1
            },
            {
              "url": "https://s/1"
            }
          ]
        },
        "doc": {
          "complete": false,
          "evidence": []
        }
      }
    }
  ],
  "findings": [
    {
      "code": "undeclared_id",
      "severity": "must",
      "requirementId": "REQ-Z",
      "path": "src/x.rs",
      "line": 4,
      "message": "Tag references an ID not declared in the manifest"
    },
    {
      "code": "scan_error",
      "severity": "must",
      "path": "src/secret",
      "message": "denied"
    },
    {
      "code": "requirement_quality",
      "severity": "could",
      "criterion": "vague",
      "line": 8,
      "suggestedRevision": "better",
      "message": "m"
    }
  ]
})");
  // With no findings shown, findingCount is 0 although the report holds three, while the
  // requirement counts and countsByType are unchanged.
  EXPECT_EQ(render_report_json(report, {&report.requirements[1]}, {}), R"({
  "schemaVersion": 1,
  "summary": {
    "requirementCount": 2,
    "completeCount": 1,
    "incompleteCount": 1,
    "findingCount": 0,
    "countsByType": {
      "NFR": 1
    }
  },
  "requirements": [
    {
      "id": "REQ-C",
      "title": "",
      "type": "NFR",
      "requiredStages": [
        "doc"
      ],
      "stages": {
        "alpha": {
          "complete": false,
          "evidence": []
        },
        "doc": {
          "complete": false,
          "evidence": []
        }
      }
    }
  ],
  "findings": []
})");
}

// The trace JSON is the report JSON with every finding of the report, including findings about
// other requirements and findings with no requirement.
TEST(RenderTraceJson, ShowsEveryFindingOfTheReport) {
  const TraceReport report{
      .requirements = {make_trace({.id = "REQ-A",
                                   .title = std::nullopt,
                                   .type = std::nullopt,
                                   .required_stages = {},
                                   .evidence = {},
                                   .stage_order = {"doc"}}),
                       make_trace({.id = "REQ-B",
                                   .title = std::nullopt,
                                   .type = "FR",
                                   .required_stages = {"doc"},
                                   .evidence = {},
                                   .stage_order = {"doc"}})},
      .findings = {missing_stage("REQ-B", "doc", "b"), undeclared("REQ-Z", "z", 1)},
      .stage_order = {"doc"}};
  // The two calls must match exactly, so the trace JSON adds nothing of its own to the report
  // layout.
  EXPECT_EQ(render_trace_json(report, {&report.requirements[0]}),
            render_report_json(report, {&report.requirements[0]}, pointers(report.findings)));
  // REQ-A is untyped, yet countsByType shows FR: 1, because REQ-B, though not shown, is typed.
  EXPECT_EQ(render_trace_json(report, {&report.requirements[0]}), R"({
  "schemaVersion": 1,
  "summary": {
    "requirementCount": 2,
    "completeCount": 1,
    "incompleteCount": 1,
    "findingCount": 2,
    "countsByType": {
      "FR": 1
    }
  },
  "requirements": [
    {
      "id": "REQ-A",
      "requiredStages": [],
      "stages": {
        "doc": {
          "complete": false,
          "evidence": []
        }
      }
    }
  ],
  "findings": [
    {
      "code": "missing_stage",
      "severity": "must",
      "requirementId": "REQ-B",
      "stage": "doc",
      "message": "b"
    },
    {
      "code": "undeclared_id",
      "severity": "must",
      "requirementId": "REQ-Z",
      "path": "z",
      "line": 1,
      "message": "Tag references an ID not declared in the manifest"
    }
  ]
})");
}

TEST(RenderAgentJson, EscapesOnlyWhatJsonRequires) {
  const std::vector<Finding> findings = {
      missing_stage("REQ-A", "doc", "quote \" backslash \\ slash / tab\tend")};
  // The message and the prompt go through the same escaping; the message checks the quote,
  // backslash, slash and tab cases.
  EXPECT_EQ(render_agent_json(findings,
                              "line one\nline two\r\f\b \x01\x1f\x7f "
                              "em \xE2\x80\x94 dash \xF0\x9F\x98\x80"),
            "{\n"
            "  \"schemaVersion\": 1,\n"
            "  \"findings\": [\n"
            "    {\n"
            "      \"code\": \"missing_stage\",\n"
            "      \"severity\": \"must\",\n"
            "      \"requirementId\": \"REQ-A\",\n"
            "      \"stage\": \"doc\",\n"
            "      \"message\": \"quote \\\" backslash \\\\ slash / tab\\tend\"\n"
            "    }\n"
            "  ],\n"
            "  \"agentPrompt\": \"line one\\nline two\\r\\f\\b \\u0001\\u001f\x7f "
            "em \xE2\x80\x94 dash \xF0\x9F\x98\x80\"\n"
            "}");
  // no input should carry invalid UTF-8, but the document stays valid if one does
  EXPECT_EQ(render_agent_json({}, "a\xffz"),
            "{\n"
            "  \"schemaVersion\": 1,\n"
            "  \"findings\": [],\n"
            "  \"agentPrompt\": \"a\xEF\xBF\xBDz\"\n"
            "}");
  // An empty prompt still gives the agentPrompt key, with "" as its value.
  EXPECT_EQ(render_agent_json({}, ""),
            "{\n"
            "  \"schemaVersion\": 1,\n"
            "  \"findings\": [],\n"
            "  \"agentPrompt\": \"\"\n"
            "}");
}

// ---- JSON against a whole tree ----
//
// The documents as nlohmann writes them from one ordered_json tree, built member by member: the
// layout the renderers must give byte for byte, whatever the texts hold.

using Json = nlohmann::ordered_json;

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys.
// That order is code, severity, each present optional in turn, and message last.
Json finding_tree(const Finding& finding) {
  Json json;
  json["code"] = finding_code_name(finding.code);
  json["severity"] = priority_name(finding.severity);
  if (finding.requirement_id) json["requirementId"] = *finding.requirement_id;
  if (finding.stage) json["stage"] = *finding.stage;
  if (finding.criterion) json["criterion"] = *finding.criterion;
  if (finding.path) json["path"] = *finding.path;
  if (finding.line) json["line"] = *finding.line;
  if (finding.suggested_revision) json["suggestedRevision"] = *finding.suggested_revision;
  json["message"] = finding.message;
  return json;
}

// id and requiredStages are always written, and requiredStages may be empty; title and type are
// written only when set, so an empty string still gives a key.
Json requirement_tree(const RequirementTrace& trace) {
  Json json;
  json["id"] = trace.id;
  if (trace.title) json["title"] = *trace.title;
  if (trace.type) json["type"] = *trace.type;
  json["requiredStages"] = trace.required_stages;
  // An explicit empty object makes a trace with no stages dump as {} rather than null.
  Json stages = Json::object();
  // The key order here comes from how trace.stages iterates, and the expected layouts show names
  // in byte order.
  for (const auto& [name, status] : trace.stages) {
    // An explicit array makes a stage without evidence dump as [] rather than null.
    Json evidence = Json::array();
    for (const Evidence& item : status.evidence) {
      // File evidence becomes an object with path then line; any other evidence is read as a Url.
      if (const auto* place = std::get_if<Evidence::File>(&item.value)) {
        evidence.push_back(Json{{"path", place->path}, {"line", place->line}});
      } else {
        evidence.push_back(Json{{"url", std::get<Evidence::Url>(item.value).url}});
      }
    }
    stages[name] = Json{{"complete", status.complete}, {"evidence", std::move(evidence)}};
  }
  json["stages"] = std::move(stages);
  return json;
}

// Indents by two spaces and keeps non-ASCII bytes raw, with ensure_ascii set to false. The replace
// handler writes the replacement character for invalid UTF-8 instead of throwing.
std::string dump(const Json& document) {
  return document.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Builds the report document that render_report_json must match byte for byte, for the same report
// and the same shown lists.
std::string report_dump(const TraceReport& report,
                        const std::vector<const RequirementTrace*>& requirements,
                        const std::vector<const Finding*>& findings) {
  // The requirement counts come from summarize over the whole report, so they do not change with
  // the shown list.
  const TraceSummary summary = summarize(report);
  Json json_summary;
  json_summary["requirementCount"] = summary.total;
  json_summary["completeCount"] = summary.complete;
  json_summary["incompleteCount"] = summary.incomplete;
  // The finding count is the size of the shown list, not of report.findings.
  json_summary["findingCount"] = findings.size();
  // Types are counted across every requirement of the report, shown or not.
  const std::map<std::string, std::uint64_t> counts = counts_by_type(report.requirements);
  // An empty count map leaves the key out, as in the empty-report layout.
  if (!counts.empty()) json_summary["countsByType"] = counts;
  Json document;
  document["schemaVersion"] = 1;
  document["summary"] = std::move(json_summary);
  // The arrays are set before the loops so that empty lists dump as [] rather than null.
  document["requirements"] = Json::array();
  for (const RequirementTrace* trace : requirements) {
    document["requirements"].push_back(requirement_tree(*trace));
  }
  document["findings"] = Json::array();
  for (const Finding* finding : findings) document["findings"].push_back(finding_tree(*finding));
  return dump(document);
}

// Builds the agent document, whose key order is schemaVersion, findings, agentPrompt.
std::string agent_dump(const std::vector<Finding>& findings, std::string_view prompt) {
  Json document;
  document["schemaVersion"] = 1;
  document["findings"] = Json::array();
  for (const Finding& finding : findings) document["findings"].push_back(finding_tree(finding));
  // The prompt is stored as a JSON string, so it goes through the same escaping and the same
  // replacement as the messages.
  document["agentPrompt"] = prompt;
  return dump(document);
}

// Texts that each take another road through the escaping: plain, JSON's short escapes, \u00XX,
// DEL and U+2028 as they are, non-ASCII, invalid UTF-8 in the middle and at the end, and texts
// longer than the serializer's 512-byte buffer, before and after escaping.
const std::vector<std::string> hostile_texts = {
    "",
    "REQ-A",
    "quote \" backslash \\ slash /",
    "tab\tnew\nline\rfeed\fback\b",
    std::string("nul \0 \x01 \x1f \x7f", 11),
    "\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xE2\x80\xA8 \xF0\x9F\x98\x80",
    "bad \xFF byte",
    "overlong \xC0\xAF and surrogate \xED\xA0\x80",
    "cut at the end \xE2\x82",
    std::string(600, 'x'),
    std::string(300, '\x01'),
    std::string(200, '"') + std::string(400, 'y') + "\xF0\x9F",
};

TEST(RenderJson, WritesWhatATreeDumpWrites) {
  // Two stage names hold a quote and an invalid byte, so the keys of the stages object go through
  // escaping and replacement as well.
  const std::vector<std::string> custom_order = {"doc", "impl", "unit", "int", "a\"b", "\xFFload"};
  // The first finding sets every optional member, with the largest uint64 as its line. The second
  // sets none, and the third has a path ending in a cut multi-byte sequence, 600 bytes long before
  // escaping.
  const std::vector<Finding> every_member = {
      Finding{.code = FindingCode::requirement_quality,
              .message = hostile_texts[3],
              .requirement_id = hostile_texts[2],
              .stage = hostile_texts[4],
              .path = hostile_texts[5],
              .line = std::numeric_limits<std::uint64_t>::max(),
              .criterion = hostile_texts[6],
              .suggested_revision = hostile_texts[8],
              .severity = Priority::should},
      Finding{.code = FindingCode::parse_error, .message = "", .severity = Priority::could},
      undeclared("REQ-Z", hostile_texts[11], 0)};
  // REQ-B's type holds a control byte and an invalid byte, which must pass into countsByType. The
  // third trace has an empty stage order, so its stages object is empty.
  const TraceReport report{
      .requirements =
          {make_trace({.id = hostile_texts[2],
                       .title = hostile_texts[3],
                       .type = hostile_texts[5],
                       .required_stages = {"a\"b", "impl", "\xFFload"},
                       .evidence = {{"a\"b", {file(hostile_texts[4], 0), url(hostile_texts[7])}},
                                    {"impl", {file(hostile_texts[9], 99999999999)}}},
                       .stage_order = custom_order}),
           make_trace({.id = "REQ-B",
                       .title = std::nullopt,
                       .type = "\x01\xFF",
                       .required_stages = {},
                       .evidence = {},
                       .stage_order = custom_order}),
           make_trace({.id = hostile_texts[10],
                       .title = "",
                       .type = std::nullopt,
                       .required_stages = {"doc"},
                       .evidence = {},
                       .stage_order = {}})},
      .findings = every_member,
      .stage_order = custom_order};
  // The pointers refer into report.requirements, which stays unchanged while the cases use them.
  const std::vector<const RequirementTrace*> all = pointers(report.requirements);
  struct Case {
    std::string_view name;
    std::vector<const RequirementTrace*> requirements;
    std::vector<const Finding*> findings;
  };
  // The last case shows a requirement twice; the renderer must write it twice, just as the tree
  // does.
  const Case cases[] = {
      {"everything", all, pointers(report.findings)},
      {"no requirement and no finding", {}, {}},
      {"a requirement without stages", {all[2]}, {&report.findings[1]}},
      {"the same requirement twice", {all[1], all[1]}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render_report_json(report, c.requirements, c.findings),
              report_dump(report, c.requirements, c.findings));
  }
  // A default report checks the empty layout against the tree, with no countsByType key.
  EXPECT_EQ(render_report_json(TraceReport{}, {}, {}), report_dump(TraceReport{}, {}, {}));
  // The trace JSON is checked against the report tree fed with every finding of the report.
  EXPECT_EQ(render_trace_json(report, {all[0]}),
            report_dump(report, {all[0]}, pointers(report.findings)));
  // Each hostile prompt is tried both with the full set of findings and with no findings at all.
  for (const std::string& prompt : hostile_texts) {
    SCOPED_TRACE(prompt);
    EXPECT_EQ(render_agent_json(every_member, prompt), agent_dump(every_member, prompt));
    EXPECT_EQ(render_agent_json({}, prompt), agent_dump({}, prompt));
  }
}

// Reports of every shape: members present or absent, containers empty or not, texts from the
// hostile ones.
TEST(RenderJson, WritesWhatATreeDumpWritesForRandomReports) {
  // A fixed starting state, so the rounds build the same sequence of reports on each run of this
  // test.
  testing::Random random{.state = 7};
  // The result of below is used as an index, so it must be less than the size passed to it.
  const auto text = [&] { return hostile_texts[random.below(hostile_texts.size())]; };
  const auto maybe_text = [&]() -> std::optional<std::string> {
    if (random.below(2) == 0) return std::nullopt;
    return text();
  };
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  // The numbers are 0, the 9/10 step where the digit count changes, 4294967296 (one past the
  // 32-bit range) and the largest uint64.
  const std::uint64_t numbers[] = {0, 1, 9, 10, 4294967296, largest};
  const auto number = [&] { return numbers[random.below(std::size(numbers))]; };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    TraceReport report;
    // Zero to two stage names, which may repeat; a repeated name keeps its first status, because
    // emplace does not overwrite.
    for (std::size_t i = random.below(3); i > 0; --i) report.stage_order.push_back(text());
    for (std::size_t i = random.below(4); i > 0; --i) {
      RequirementTrace trace{.id = text(), .title = maybe_text(), .type = maybe_text()};
      for (std::size_t j = random.below(3); j > 0; --j) trace.required_stages.push_back(text());
      // As in make_trace, every trace gets one status per stage name of the report.
      for (const std::string& stage : report.stage_order) {
        StageStatus status;
        for (std::size_t j = random.below(3); j > 0; --j) {
          status.evidence.push_back(random.below(2) == 0 ? file(text(), number()) : url(text()));
        }
        // Completeness follows the same rule as make_trace: a stage is complete only when it has
        // evidence.
        status.complete = !status.evidence.empty();
        trace.stages.emplace(stage, std::move(status));
      }
      report.requirements.push_back(std::move(trace));
    }
    for (std::size_t i = random.below(4); i > 0; --i) {
      // Codes and severities are drawn by their underlying values, and each optional member is
      // independently present or absent.
      report.findings.push_back(
          Finding{.code = static_cast<FindingCode>(random.below(5)),
                  .message = text(),
                  .requirement_id = maybe_text(),
                  .stage = maybe_text(),
                  .path = maybe_text(),
                  .line = random.below(2) == 0 ? std::nullopt : std::optional(number()),
                  .criterion = maybe_text(),
                  .suggested_revision = maybe_text(),
                  .severity = static_cast<Priority>(random.below(3))});
    }
    const std::vector<const RequirementTrace*> requirements = pointers(report.requirements);
    const std::vector<const Finding*> findings = pointers(report.findings);
    // ASSERT ends the test at the first mismatch, so the failure output shows a single round.
    ASSERT_EQ(render_report_json(report, requirements, findings),
              report_dump(report, requirements, findings));
    const std::string prompt = text();
    ASSERT_EQ(render_agent_json(report.findings, prompt), agent_dump(report.findings, prompt));
  }
}

// Untyped traces are skipped, and typed ones are counted per type name.
TEST(CountsByType, CountsTypedTracesByName) {
  const std::vector<RequirementTrace> traces = {
      make_trace({.id = "A", .title = std::nullopt, .type = "NFR", .required_stages = {}}),
      make_trace({.id = "B", .title = std::nullopt, .type = std::nullopt, .required_stages = {}}),
      make_trace({.id = "C", .title = std::nullopt, .type = "FR", .required_stages = {}}),
      make_trace({.id = "D", .title = std::nullopt, .type = "NFR", .required_stages = {}}),
  };
  // The result is a std::map, so the comparison also fixes the keys in name order: FR before NFR.
  EXPECT_EQ(counts_by_type(traces), (std::map<std::string, std::uint64_t>{{"FR", 1}, {"NFR", 2}}));
}

}  // namespace
}  // namespace kestrix
