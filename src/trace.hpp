// The trace: evidence per requirement and stage, findings and their orders, and the summary.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "manifest.hpp"
#include "scan.hpp"

namespace kestrix {

struct Evidence {
  struct File {
    std::string path;
    std::uint64_t line = 0;
    auto operator<=>(const File&) const = default;
  };
  struct Url {
    std::string url;
    auto operator<=>(const Url&) const = default;
  };
  // The variant's own order is the evidence order: every File before every Url, a File by path
  // then line, a Url by its text (std::string compares bytes).
  std::variant<File, Url> value;
  auto operator<=>(const Evidence&) const = default;
};

struct StageStatus {
  bool complete = false;  // evidence is not empty
  std::vector<Evidence> evidence;
  bool operator==(const StageStatus&) const = default;
};

struct RequirementTrace {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> type;
  std::vector<std::string> required_stages;
  std::map<std::string, StageStatus> stages;  // every stage of the stage order, by name
  bool operator==(const RequirementTrace&) const = default;
};

// In rank order. Findings are listed by code, and the ranks follow the byte order of the names,
// so the printed codes come out in that order.
enum class FindingCode {
  missing_stage,
  parse_error,
  requirement_quality,
  scan_error,
  undeclared_id
};

std::string_view finding_code_name(FindingCode code);

struct Finding {
  FindingCode code = FindingCode::missing_stage;
  std::string message;
  std::optional<std::string> requirement_id;
  std::optional<std::string> stage;
  std::optional<std::string> path;
  std::optional<std::uint64_t> line;
  std::optional<std::string> criterion;
  std::optional<std::string> suggested_revision;
  Priority severity = Priority::must;
  bool operator==(const Finding&) const = default;
};

struct TraceReport {
  std::vector<RequirementTrace> requirements;  // by id, byte-wise
  std::vector<Finding> findings;               // by code, requirement id, path, line, stage
  std::vector<std::string> stage_order;
};

struct TraceSummary {
  std::uint64_t total = 0;
  std::uint64_t complete = 0;
  std::uint64_t incomplete = 0;
  std::uint64_t findings = 0;
  bool operator==(const TraceSummary&) const = default;
};

// A file place comes before a URL in a stage's evidence.
enum class SourceKind : std::uint8_t { file, url };

// One piece of evidence of one requirement as the trace collects it, before it is copied into
// the report: the place of a tag or the URL of a sign-off. The text views the scan result or the
// manifest. The members' order is the evidence order within a stage.
struct EvidenceSource {
  std::uint32_t stage = 0;  // position in the stage order
  SourceKind kind = SourceKind::file;
  std::string_view text;   // the path of a file place, the URL of a sign-off
  std::uint64_t line = 0;  // a file place's line; 0 for a URL
  auto operator<=>(const EvidenceSource&) const = default;
};

TraceReport trace(const Manifest& manifest, const ScanResult& scan_result);

// The trace of a requirement from its sources, given in any order and with repeats (they are
// sorted in place), with a status for every stage of stage_order. Appends a missing-stage finding
// to findings for each required stage without evidence, in the requirement's order; a required
// stage outside stage_order is a broken invariant.
RequirementTrace requirement_trace(const Requirement& requirement,
                                   std::span<EvidenceSource> sources,
                                   const std::vector<std::string>& stage_order,
                                   std::vector<Finding>& findings);

std::string missing_message(std::string_view stage);
void sort_findings(std::vector<Finding>& findings);  // stable
TraceSummary summarize(const TraceReport& report);
bool is_complete(const RequirementTrace& trace);

}  // namespace kestrix
