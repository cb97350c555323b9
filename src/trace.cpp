// The trace: evidence per requirement and stage from tags and sign-offs, the findings about what
// is missing or wrong, their fixed orders, and the summary counts.
#include "trace.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace kestrix {
namespace {

// What validation guarantees is checked, not handled: a broken invariant stops the run with a
// short text, in release builds too, rather than produce a quietly wrong trace.
void expect_invariant(bool holds, const char* what) {
  if (holds) return;
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

struct StageMessage {
  std::string_view stage;
  std::string_view message;
};

constexpr StageMessage builtin_missing_messages[] = {
    {"doc", "Requirement is missing documentation evidence"},
    {"impl", "Requirement is missing implementation evidence"},
    {"unit", "Requirement is missing unit test evidence"},
    {"int", "Requirement is missing integration test evidence"},
};

// One evidence entry of one requirement at one stage; its views point into the manifest and the
// scan result, which outlive the trace's collection.
struct EvidenceKey {
  std::size_t requirement = 0;
  std::string_view stage;
  std::string_view text;              // the path of a file place, the URL of a sign-off
  std::optional<std::uint64_t> line;  // a file place's line; none for a URL
  bool operator==(const EvidenceKey&) const = default;
};

struct EvidenceKeyHash {
  std::size_t operator()(const EvidenceKey& key) const {
    std::size_t hash = std::hash<std::size_t>{}(key.requirement);
    const auto mix = [&](std::size_t value) {
      hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
    };
    mix(std::hash<std::string_view>{}(key.stage));
    mix(std::hash<std::string_view>{}(key.text));
    mix(std::hash<std::uint64_t>{}(key.line.value_or(0)) + (key.line ? 1 : 0));
    return hash;
  }
};

using StageEvidence = std::map<std::string, std::vector<Evidence>>;

// Evidence per requirement (by manifest position) and stage; the set makes each addition a
// constant-time duplicate test, so a million tags cost a million look-ups, not a search each.
struct EvidenceCollector {
  std::vector<StageEvidence> by_requirement;
  std::unordered_set<EvidenceKey, EvidenceKeyHash> seen;

  void add(const EvidenceKey& key, const std::string& stage, Evidence evidence) {
    if (!seen.insert(key).second) return;
    by_requirement[key.requirement][stage].push_back(std::move(evidence));
  }
};

}  // namespace

TraceReport trace(const Manifest& manifest, const ScanResult& scan_result) {
  // The declared ids, each with its requirement's position in the manifest.
  std::unordered_map<std::string_view, std::size_t> declared;
  declared.reserve(manifest.requirements.size());
  for (std::size_t i = 0; i < manifest.requirements.size(); ++i) {
    declared.emplace(manifest.requirements[i].id, i);
  }
  std::vector<std::string> order = stage_order(manifest);
  EvidenceCollector evidence{
      .by_requirement = std::vector<StageEvidence>(manifest.requirements.size()), .seen = {}};
  evidence.seen.reserve(scan_result.tags.size() + manifest.signoffs.size());
  std::vector<Finding> findings;

  for (const Tag& tag : scan_result.tags) {
    const auto found = declared.find(tag.id);
    if (found == declared.end()) {
      findings.push_back({.code = finding_code::undeclared_id,
                          .message = "Tag references an ID not declared in the manifest",
                          .requirement_id = tag.id,
                          .stage = std::nullopt,
                          .path = tag.path,
                          .line = tag.line,
                          .criterion = std::nullopt,
                          .suggested_revision = std::nullopt,
                          .severity = Priority::must});
      continue;
    }
    expect_invariant(found->second < evidence.by_requirement.size(), "declared id");
    evidence.add(
        {.requirement = found->second, .stage = tag.stage, .text = tag.path, .line = tag.line},
        tag.stage, Evidence{Evidence::File{.path = tag.path, .line = tag.line}});
  }
  for (const Signoff& signoff : manifest.signoffs) {
    const auto found = declared.find(signoff.requirement);
    expect_invariant(found != declared.end(), "signoff requirement declared");
    evidence.add({.requirement = found->second,
                  .stage = signoff.stage,
                  .text = signoff.url,
                  .line = std::nullopt},
                 signoff.stage, Evidence{Evidence::Url{.url = signoff.url}});
  }
  for (const MalformedTag& place : scan_result.malformed) {
    findings.push_back({.code = finding_code::parse_error,
                        .message = "Tag-shaped token does not match [stage->REQ-ID]",
                        .requirement_id = std::nullopt,
                        .stage = std::nullopt,
                        .path = place.path,
                        .line = place.line,
                        .criterion = std::nullopt,
                        .suggested_revision = std::nullopt,
                        .severity = Priority::must});
  }
  for (const ScanError& error : scan_result.errors) {
    findings.push_back({.code = finding_code::scan_error,
                        .message = error.message,
                        .requirement_id = std::nullopt,
                        .stage = std::nullopt,
                        .path = error.path,
                        .line = std::nullopt,
                        .criterion = std::nullopt,
                        .suggested_revision = std::nullopt,
                        .severity = Priority::must});
  }

  std::vector<RequirementTrace> traces;
  traces.reserve(manifest.requirements.size());
  for (std::size_t i = 0; i < manifest.requirements.size(); ++i) {
    traces.push_back(
        requirement_trace(manifest.requirements[i], evidence.by_requirement[i], order, findings));
  }
  std::ranges::stable_sort(traces, std::less<>{}, &RequirementTrace::id);
  for (RequirementTrace& requirement : traces) {
    for (auto& [stage, status] : requirement.stages) std::ranges::stable_sort(status.evidence);
  }
  sort_findings(findings);
  return {.requirements = std::move(traces),
          .findings = std::move(findings),
          .stage_order = std::move(order)};
}

RequirementTrace requirement_trace(const Requirement& requirement,
                                   const std::map<std::string, std::vector<Evidence>>& evidence,
                                   const std::vector<std::string>& stage_order,
                                   std::vector<Finding>& findings) {
  std::map<std::string, StageStatus> stages;
  for (const std::string& stage : stage_order) {
    const auto found = evidence.find(stage);
    StageStatus status;
    if (found != evidence.end()) status.evidence = found->second;
    status.complete = !status.evidence.empty();
    stages.insert_or_assign(stage, std::move(status));
  }
  for (const std::string& stage : requirement.required_stages) {
    const auto status = stages.find(stage);
    expect_invariant(status != stages.end(), "stage in map");
    if (status->second.complete) continue;
    findings.push_back({.code = finding_code::missing_stage,
                        .message = missing_message(stage),
                        .requirement_id = requirement.id,
                        .stage = stage,
                        .path = std::nullopt,
                        .line = std::nullopt,
                        .criterion = std::nullopt,
                        .suggested_revision = std::nullopt,
                        .severity = requirement.priority});
  }
  return {.id = requirement.id,
          .title = requirement.title,
          .type = requirement.type,
          .required_stages = requirement.required_stages,
          .stages = std::move(stages)};
}

std::string missing_message(std::string_view stage) {
  for (const StageMessage& entry : builtin_missing_messages) {
    if (entry.stage == stage) return std::string(entry.message);
  }
  return "Requirement is missing " + std::string(stage) + " evidence";
}

void sort_findings(std::vector<Finding>& findings) {
  // An absent optional sorts before a present one; texts compare as unsigned bytes.
  std::ranges::stable_sort(findings, std::less<>{}, [](const Finding& finding) {
    return std::tie(finding.code, finding.requirement_id, finding.path, finding.line,
                    finding.stage);
  });
}

TraceSummary summarize(const TraceReport& report) {
  const auto complete =
      static_cast<std::uint64_t>(std::ranges::count_if(report.requirements, is_complete));
  const std::uint64_t total = report.requirements.size();
  return {.total = total,
          .complete = complete,
          .incomplete = total - complete,
          .findings = report.findings.size()};
}

bool is_complete(const RequirementTrace& trace) {
  return std::ranges::all_of(trace.required_stages, [&](const std::string& stage) {
    const auto status = trace.stages.find(stage);
    return status != trace.stages.end() && status->second.complete;
  });
}

}  // namespace kestrix
