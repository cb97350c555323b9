/*
 * Tests trace, which joins a manifest's requirements and sign-offs with the tags found by a scan,
 * producing per-requirement stage coverage and a list of findings. Its helpers requirement_trace,
 * missing_message, sort_findings, is_complete and summarize are tested too. The PrintTo overloads
 * sit in namespace kestrix, where gtest finds them by argument-dependent lookup to print a failing
 * comparison. Small factories in the anonymous namespace fill the designated-initializer structs
 * with defaults. statuses builds an expected stage map in which a stage is complete exactly when
 * it has evidence. The death tests check that two broken preconditions end the process with a
 * fixed message.
 */
#include "trace.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace kestrix {

// Evidence holds a file location or a URL in a variant. A file prints as path:line, and any other
// value is read as the Url alternative.
void PrintTo(const Evidence& evidence, std::ostream* os) {
  if (const auto* file = std::get_if<Evidence::File>(&evidence.value)) {
    *os << file->path << ":" << file->line;
  } else {
    *os << std::get<Evidence::Url>(evidence.value).url;
  }
}

// Absent optional fields print as '-', so a failed EXPECT_EQ shows which field differs.
void PrintTo(const Finding& finding, std::ostream* os) {
  const auto text = [](const std::optional<std::string>& value) {
    return value ? *value : std::string("-");
  };
  *os << "{" << finding_code_name(finding.code) << ", " << text(finding.requirement_id) << ", "
      << text(finding.path) << ":" << (finding.line ? std::to_string(*finding.line) : "-") << ", "
      << text(finding.stage) << ", " << priority_name(finding.severity) << ", \"" << finding.message
      << "\"}";
}

void PrintTo(const TraceSummary& summary, std::ostream* os) {
  *os << "{total=" << summary.total << ", complete=" << summary.complete
      << ", incomplete=" << summary.incomplete << ", findings=" << summary.findings << "}";
}

namespace {

// Builds a requirement with no title or type. Its priority, must by default, becomes the severity
// of the missing-stage findings that trace reports for it.
Requirement requirement(std::string id, std::vector<std::string> required,
                        Priority priority = Priority::must) {
  return {.id = std::move(id),
          .title = std::nullopt,
          .type = std::nullopt,
          .required_stages = std::move(required),
          .priority = priority};
}

Tag tag(std::string stage, std::string id, std::string path, std::uint64_t line) {
  return {.stage = std::move(stage), .id = std::move(id), .path = std::move(path), .line = line};
}

// Each of these two wraps one alternative of Evidence, matching the two branches of its PrintTo.
Evidence file(std::string path, std::uint64_t line) {
  return {Evidence::File{.path = std::move(path), .line = line}};
}
Evidence url(std::string text) { return {Evidence::Url{.url = std::move(text)}}; }

// Arguments come in the order code, message, id, stage, path, line, which is not the order PrintTo
// shows them; severity defaults to must.
Finding finding(FindingCode code, std::string message, std::optional<std::string> id,
                std::optional<std::string> stage, std::optional<std::string> path,
                std::optional<std::uint64_t> line, Priority severity = Priority::must) {
  return {.code = code,
          .message = std::move(message),
          .requirement_id = std::move(id),
          .stage = std::move(stage),
          .path = std::move(path),
          .line = line,
          .severity = severity};
}

// Missing-stage findings carry a requirement and a stage, never a path or line.
Finding missing(std::string id, std::string stage, Priority severity, std::string message) {
  return finding(FindingCode::missing_stage, std::move(message), std::move(id), std::move(stage),
                 std::nullopt, std::nullopt, severity);
}

// A stage is complete exactly when its evidence list is non-empty. A stage name given twice keeps
// only its last entry.
std::map<std::string, StageStatus> statuses(
    const std::vector<std::pair<std::string, std::vector<Evidence>>>& evidence) {
  std::map<std::string, StageStatus> stages;
  for (const auto& [stage, entries] : evidence) {
    stages[stage] = StageStatus{.complete = !entries.empty(), .evidence = entries};
  }
  return stages;
}

// One manifest and scan exercise trace at once: duplicate tags and sign-offs, an undeclared id, a
// malformed tag and a read error.
TEST(Trace, BuildsCoverageAndFindings) {
  Manifest manifest;
  manifest.scan_roots = {"."};
  manifest.requirements = {requirement("REQ-2", {"doc", "impl", "unit"}, Priority::should),
                           requirement("REQ-10", {"review"})};
  manifest.requirements[0].title = "Log in";
  manifest.requirements[0].type = "FUNC";
  // Declaring "review" places it after doc, impl, unit and int in stage_order, as checked below.
  manifest.stages = {StageDef{.name = "review", .description = std::nullopt}};
  manifest.signoffs = {{.requirement = "REQ-10", .stage = "review", .url = "https://b"},
                       {.requirement = "REQ-10", .stage = "review", .url = "https://a"},
                       {.requirement = "REQ-10", .stage = "review", .url = "https://a"},
                       {.requirement = "REQ-2", .stage = "int", .url = "https://c"}};
  // The REQ-2 impl tags come unordered. Paths compare byte-wise, so src/B.rs precedes src/a.rs,
  // and src/a.rs precedes src/a/b.rs because '.' sorts before '/'. Lines compare as numbers, so 9
  // precedes 10.
  const ScanResult scanned{
      .tags = {tag("impl", "REQ-2", "src/a/b.rs", 1), tag("impl", "REQ-2", "src/a.rs", 10),
               tag("impl", "REQ-2", "src/a.rs", 9), tag("impl", "REQ-2", "src/B.rs", 3),
               tag("impl", "REQ-2", "src/a.rs", 9),  // reached twice: one entry
               tag("review", "REQ-10", "docs/r.md", 1), tag("doc", "REQ-7", "x.md", 2),
               tag("impl", "REQ-7", "x.md", 2)},
      .malformed = {{"x.md", 5}},
      .errors = {{"secret", "IO error for operation on /r/./secret: Permission denied"}}};

  const TraceReport report = trace(manifest, scanned);

  // Every requirement gets an entry for each stage in stage_order, including stages it does not
  // require.
  const std::vector<RequirementTrace> requirements = {
      {.id = "REQ-10",  // before REQ-2: ids compare byte-wise
       .title = std::nullopt,
       .type = std::nullopt,
       .required_stages = {"review"},
       .stages =
           statuses({{"doc", {}},
                     {"impl", {}},
                     {"unit", {}},
                     {"int", {}},
                     {"review", {file("docs/r.md", 1), url("https://a"), url("https://b")}}})},
      {.id = "REQ-2",
       .title = "Log in",
       .type = "FUNC",
       .required_stages = {"doc", "impl", "unit"},
       .stages = statuses({{"doc", {}},
                           {"impl",
                            {file("src/B.rs", 3), file("src/a.rs", 9), file("src/a.rs", 10),
                             file("src/a/b.rs", 1)}},
                           {"unit", {}},
                           {"int", {url("https://c")}},  // signed off though not required
                           {"review", {}}})},
  };
  EXPECT_EQ(report.requirements, requirements);
  const Finding undeclared =
      finding(FindingCode::undeclared_id, "Tag references an ID not declared in the manifest",
              "REQ-7", std::nullopt, "x.md", 2);
  // The order follows sort_findings by code: missing stages, then parse, scan and undeclared-id
  // findings. A scan error keeps the error text as its message and the failing item as its path.
  const std::vector<Finding> findings = {
      missing("REQ-2", "doc", Priority::should, "Requirement is missing documentation evidence"),
      missing("REQ-2", "unit", Priority::should, "Requirement is missing unit test evidence"),
      finding(FindingCode::parse_error, "Tag-shaped token does not match [stage->REQ-ID]",
              std::nullopt, std::nullopt, "x.md", 5),
      finding(FindingCode::scan_error, "IO error for operation on /r/./secret: Permission denied",
              std::nullopt, std::nullopt, "secret", std::nullopt),
      undeclared,  // two stages of one undeclared id on one line: two equal findings
      undeclared,
  };
  EXPECT_EQ(report.findings, findings);
  EXPECT_EQ(report.stage_order, (std::vector<std::string>{"doc", "impl", "unit", "int", "review"}));
  // REQ-10 is complete and REQ-2 lacks doc and unit. Six findings: two missing stages, one parse
  // error, one scan error and two undeclared ids.
  EXPECT_EQ(summarize(report),
            (TraceSummary{.total = 2, .complete = 1, .incomplete = 1, .findings = 6}));
}

// With no requirements, the totals stay zero, but the undeclared-id finding still counts.
TEST(Trace, WithoutRequirementsEveryTagIsUndeclared) {
  const TraceReport report =
      trace(Manifest{},
            ScanResult{.tags = {tag("doc", "REQ-1", "a.md", 1)}, .malformed = {}, .errors = {}});
  EXPECT_EQ(report.requirements, std::vector<RequirementTrace>{});
  EXPECT_EQ(report.findings,
            (std::vector<Finding>{finding(FindingCode::undeclared_id,
                                          "Tag references an ID not declared in the manifest",
                                          "REQ-1", std::nullopt, "a.md", 1)}));
  EXPECT_EQ(summarize(report),
            (TraceSummary{.total = 0, .complete = 0, .incomplete = 0, .findings = 1}));
}

// Many tags, so that a deduplication comparing every pair shows as a slow test.
TEST(Trace, EachTagGivenTwiceGivesOneEvidenceInLineOrder) {
  Manifest manifest;
  manifest.requirements = {requirement("REQ-1", {"impl"})};
  ScanResult scanned;
  for (std::uint64_t line = 1; line <= 200000; ++line) {
    scanned.tags.push_back(tag("impl", "REQ-1", "a.rs", line));
    scanned.tags.push_back(tag("impl", "REQ-1", "a.rs", line));
  }
  const TraceReport report = trace(manifest, scanned);
  ASSERT_EQ(report.requirements.size(), 1U);
  const StageStatus& impl = report.requirements[0].stages.at("impl");
  EXPECT_EQ(impl.evidence.size(), 200000U);
  EXPECT_EQ(impl.evidence.front(), file("a.rs", 1));
  EXPECT_EQ(impl.evidence.back(), file("a.rs", 200000));
}

// The table shows that a stage required twice gives two findings. Findings follow the
// requirement's own list, so int comes before doc even though doc comes first in the stage order.
TEST(RequirementTrace, GivesAFindingPerMissingRequiredStage) {
  struct Case {
    std::string name;
    std::vector<std::string> required;
    std::vector<Finding> findings;
  };
  const Case cases[] = {
      {"no required stages", {}, {}},
      {"a stage listed twice",
       {"unit", "impl", "unit"},
       {missing("REQ-1", "unit", Priority::could, "Requirement is missing unit test evidence"),
        missing("REQ-1", "unit", Priority::could, "Requirement is missing unit test evidence")}},
      {"in the requirement's own order",
       {"int", "doc"},
       {missing("REQ-1", "int", Priority::could,
                "Requirement is missing integration test evidence"),
        missing("REQ-1", "doc", Priority::could, "Requirement is missing documentation evidence")}},
  };
  const std::vector<std::string> order = {"doc", "impl", "unit", "int"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // stage is an index into order: 1 names impl, which is where the expected map puts this file
    // evidence.
    EvidenceSource sources[] = {{.stage = 1, .kind = SourceKind::file, .text = "a.rs", .line = 1}};
    std::vector<Finding> findings;
    const RequirementTrace result = requirement_trace(
        requirement("REQ-1", c.required, Priority::could), sources, order, findings);
    EXPECT_EQ(findings, c.findings);
    EXPECT_EQ(result.stages,
              statuses({{"doc", {}}, {"impl", {file("a.rs", 1)}}, {"unit", {}}, {"int", {}}}));
    // In these cases a requirement is complete exactly when requirement_trace added no finding.
    EXPECT_EQ(is_complete(result), c.findings.empty());
  }
}

// Four stage names get a long description. Any other name is used as given and matched
// case-sensitively, so "Doc" is not "doc".
TEST(MissingMessage, NamesTheStage) {
  struct Case {
    std::string_view stage;
    std::string message;
  };
  const Case cases[] = {
      {"doc", "Requirement is missing documentation evidence"},
      {"impl", "Requirement is missing implementation evidence"},
      {"unit", "Requirement is missing unit test evidence"},
      {"int", "Requirement is missing integration test evidence"},
      {"security-review", "Requirement is missing security-review evidence"},
      {"Doc", "Requirement is missing Doc evidence"},  // compared exactly
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    EXPECT_EQ(missing_message(c.stage), c.message);
  }
}

// Findings sort by code, then id, path, line and stage, each compared byte-wise. So REQ-10 sits
// between REQ-1 and REQ-2, and stages sort as doc, impl, int, unit rather than in stage order.
TEST(SortFindings, OrdersByCodeIdPathLineStageAndIsStable) {
  const auto sortable = [](FindingCode code, std::optional<std::string> id,
                           std::optional<std::string> path, std::optional<std::uint64_t> line,
                           std::optional<std::string> stage, std::string message) {
    return finding(code, std::move(message), std::move(id), std::move(stage), std::move(path),
                   line);
  };
  const Finding in_order[] = {
      sortable(FindingCode::missing_stage, "REQ-1", std::nullopt, std::nullopt, "doc", "1"),
      sortable(FindingCode::missing_stage, "REQ-1", std::nullopt, std::nullopt, "impl", "2"),
      sortable(FindingCode::missing_stage, "REQ-1", std::nullopt, std::nullopt, "int", "3"),
      sortable(FindingCode::missing_stage, "REQ-1", std::nullopt, std::nullopt, "unit", "4"),
      sortable(FindingCode::missing_stage, "REQ-10", std::nullopt, std::nullopt, "doc", "5"),
      sortable(FindingCode::missing_stage, "REQ-2", std::nullopt, std::nullopt, "doc", "6"),
      sortable(FindingCode::parse_error, std::nullopt, "a.md", 9, std::nullopt, "7"),
      sortable(FindingCode::parse_error, std::nullopt, "a.md", 10, std::nullopt, "8"),
      sortable(FindingCode::parse_error, std::nullopt, "a/b.md", 1, std::nullopt, "9"),
      sortable(FindingCode::requirement_quality, "REQ-1", std::nullopt, std::nullopt, std::nullopt,
               "10"),
      sortable(FindingCode::scan_error, std::nullopt, "x", std::nullopt, std::nullopt, "11"),
      sortable(FindingCode::scan_error, std::nullopt, "x", std::nullopt, std::nullopt, "12"),
      sortable(FindingCode::undeclared_id, "REQ-3", "a.rs", 1, std::nullopt, "13"),
      sortable(FindingCode::undeclared_id, "REQ-3", "a.rs", 1, std::nullopt, "14"),
  };
  // Reversed, the array starts 14, 13, 12, 11. The two swaps put each equal-key pair back in the
  // order of in_order, so only a stable sort returns the array unchanged.
  std::vector<Finding> findings(std::rbegin(in_order), std::rend(in_order));
  // Equal keys keep the order they came in: reversing the input reverses them alone.
  std::swap(findings[0], findings[1]);
  std::swap(findings[2], findings[3]);
  sort_findings(findings);
  EXPECT_EQ(findings, std::vector<Finding>(std::begin(in_order), std::end(in_order)));
}

TEST(IsComplete, WantsEveryRequiredStageWithEvidence) {
  RequirementTrace trace_of{.id = "REQ-1",
                            .title = std::nullopt,
                            .type = std::nullopt,
                            .required_stages = {"doc", "custom"},
                            .stages = statuses({{"doc", {url("u")}}, {"impl", {}}})};
  // "custom" is required but has no entry at all, and the unrequired impl stage does not matter.
  EXPECT_FALSE(is_complete(trace_of));  // a required stage without an entry is not complete
  trace_of.stages = statuses({{"doc", {url("u")}}, {"custom", {file("a", 1)}}});
  EXPECT_TRUE(is_complete(trace_of));
}

TEST(TraceDeathTest, ASignoffForAnUndeclaredRequirementAborts) {
  Manifest manifest;
  manifest.signoffs = {{.requirement = "REQ-1", .stage = "doc", .url = "u"}};
  // The anchored pattern requires that the stderr output be exactly this one line.
  EXPECT_DEATH(trace(manifest, ScanResult{}), "^signoff requirement declared\n$");
}

TEST(TraceDeathTest, ARequiredStageOutsideTheStageOrderAborts) {
  std::vector<Finding> findings;
  // "review" is required but absent from the stage order {"doc"}, which breaks requirement_trace's
  // precondition.
  EXPECT_DEATH(requirement_trace(requirement("REQ-1", {"review"}), {}, {"doc"}, findings),
               "^stage in map\n$");
}

}  // namespace
}  // namespace kestrix
