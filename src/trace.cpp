// The trace: evidence per requirement and stage from tags and sign-offs, the findings about what
// is missing or wrong, their fixed orders, and the summary counts.
#include "trace.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>

#include "invariant.hpp"

namespace kestrix {
namespace {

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

// The positions of the declared ids in the manifest, for a look-up per tag: an open-addressing
// table of 8-byte slots (part of the id's hash and its position) over the ids' text laid end to
// end. With many requirements a node-based map reads a bucket, a node and the id inside its
// requirement, three places far apart; this reads a slot and the text, both small enough to stay
// in cache.
class IdPositions {
 public:
  explicit IdPositions(const std::vector<Requirement>& requirements) {
    std::size_t size = 16;
    while (size < 2 * requirements.size()) size *= 2;
    slots_.resize(size);
    starts_.reserve(requirements.size() + 1);
    for (const Requirement& requirement : requirements) {
      starts_.push_back(text_.size());
      text_ += requirement.id;
    }
    starts_.push_back(text_.size());
    for (std::size_t i = 0; i < requirements.size(); ++i) {
      const std::string_view id = requirements[i].id;
      const std::uint64_t hash = std::hash<std::string_view>{}(id);
      Slot& slot = slots_[probe(id, hash)];
      if (slot.position != 0) continue;  // the first of a repeated id is kept
      slot = {.hash = static_cast<std::uint32_t>(hash >> 32),
              .position = static_cast<std::uint32_t>(i + 1)};
    }
  }

  // The manifest position of the requirement with id, or none.
  std::optional<std::uint32_t> find(std::string_view id) const {
    const Slot& slot = slots_[probe(id, std::hash<std::string_view>{}(id))];
    if (slot.position == 0) return std::nullopt;
    return slot.position - 1;
  }

 private:
  struct Slot {
    std::uint32_t hash = 0;      // the high half of the id's hash
    std::uint32_t position = 0;  // the manifest position plus one; 0 for an empty slot
  };

  // The slot that holds id, or the empty slot where it would go.
  std::size_t probe(std::string_view id, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    const auto high = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.position == 0) return i;
      if (slot.hash == high) {
        const std::size_t start = starts_[slot.position - 1];
        if (id == std::string_view(text_).substr(start, starts_[slot.position] - start)) return i;
      }
    }
  }

  std::vector<Slot> slots_;
  std::string text_;                 // every id, in manifest order, end to end
  std::vector<std::size_t> starts_;  // where each id starts in text_, and where the last ends
};

// The position of each stage in the stage order, by name.
using StagePositions = std::unordered_map<std::string_view, std::uint32_t>;

StagePositions stage_positions(const std::vector<std::string>& order) {
  StagePositions positions;
  for (std::size_t i = 0; i < order.size(); ++i) {
    positions.emplace(order[i], static_cast<std::uint32_t>(i));
  }
  return positions;
}

struct Collected {
  std::uint32_t requirement = 0;  // position in the manifest
  EvidenceSource source;
};

// What one pass over the tags and the sign-offs yields. The sources' views point into the scan
// result and the manifest.
struct Collection {
  std::vector<Collected> collected;  // in the order of the tags, then of the sign-offs
  std::vector<Finding> undeclared;   // in the order of the tags
};

// Evidence of a stage outside the stage order has no place in any trace, so it is dropped here.
Collection collect_sources(const Manifest& manifest, const ScanResult& scan_result,
                           const std::vector<std::string>& order) {
  const IdPositions declared(manifest.requirements);
  const StagePositions stage_position = stage_positions(order);
  Collection collection;
  collection.collected.reserve(scan_result.tags.size() + manifest.signoffs.size());
  for (const Tag& tag : scan_result.tags) {
    const std::optional<std::uint32_t> found = declared.find(tag.id);
    if (!found) {
      collection.undeclared.push_back(
          {.code = FindingCode::undeclared_id,
           .message = "Tag references an ID not declared in the manifest",
           .requirement_id = tag.id,
           .path = tag.path,
           .line = tag.line,
           .severity = Priority::must});
      continue;
    }
    const auto stage = stage_position.find(tag.stage);
    if (stage == stage_position.end()) continue;
    collection.collected.push_back({.requirement = *found,
                                    .source = {.stage = stage->second,
                                               .kind = SourceKind::file,
                                               .text = tag.path,
                                               .line = tag.line}});
  }
  for (const Signoff& signoff : manifest.signoffs) {
    const std::optional<std::uint32_t> found = declared.find(signoff.requirement);
    expect_invariant(found.has_value(), "signoff requirement declared");
    const auto stage = stage_position.find(signoff.stage);
    if (stage == stage_position.end()) continue;
    collection.collected.push_back(
        {.requirement = *found,
         .source = {
             .stage = stage->second, .kind = SourceKind::url, .text = signoff.url, .line = 0}});
  }
  return collection;
}

// The sources of every requirement side by side: those of the requirement at manifest position i
// are sources[first[i]] up to sources[first[i + 1]].
struct GroupedSources {
  std::vector<std::size_t> first;
  std::vector<EvidenceSource> sources;
};

// One counting pass, so that each requirement's sources can be sorted on their own: a few each,
// however many there are in all.
GroupedSources group_by_requirement(std::vector<Collected> collected,
                                    std::size_t requirement_count) {
  GroupedSources grouped{.first = std::vector<std::size_t>(requirement_count + 1, 0),
                         .sources = std::vector<EvidenceSource>(collected.size())};
  std::vector<std::size_t>& first = grouped.first;
  for (const Collected& item : collected) ++first[item.requirement + 1];
  for (std::size_t i = 1; i < first.size(); ++i) first[i] += first[i - 1];
  std::vector<std::size_t> next(first.begin(), first.end() - 1);
  for (const Collected& item : collected) grouped.sources[next[item.requirement]++] = item.source;
  return grouped;
}

// The manifest positions of the requirements in id order, byte-wise.
std::vector<std::uint32_t> id_order(const std::vector<Requirement>& requirements) {
  std::vector<std::uint32_t> by_id(requirements.size());
  for (std::size_t i = 0; i < by_id.size(); ++i) by_id[i] = static_cast<std::uint32_t>(i);
  std::ranges::stable_sort(by_id, std::less<>{}, [&](std::uint32_t i) -> const std::string& {
    return requirements[i].id;
  });
  return by_id;
}

struct Traces {
  std::vector<RequirementTrace> requirements;  // by id
  std::vector<Finding> missing;  // by id, then in each requirement's order of required stages
};

// The traces are built in id order, so that no trace is moved to sort them.
Traces traces_by_id(const std::vector<Requirement>& requirements, GroupedSources grouped,
                    const std::vector<std::string>& order) {
  Traces traces;
  traces.requirements.reserve(requirements.size());
  std::size_t required = 0;
  for (const Requirement& requirement : requirements) {
    required += requirement.required_stages.size();
  }
  traces.missing.reserve(required);
  for (const std::uint32_t i : id_order(requirements)) {
    const std::span<EvidenceSource> own(grouped.sources.data() + grouped.first[i],
                                        grouped.first[i + 1] - grouped.first[i]);
    traces.requirements.push_back(requirement_trace(requirements[i], own, order, traces.missing));
  }
  return traces;
}

std::vector<Finding> malformed_tag_findings(const std::vector<MalformedTag>& malformed) {
  std::vector<Finding> findings;
  findings.reserve(malformed.size());
  for (const MalformedTag& place : malformed) {
    findings.push_back({.code = FindingCode::parse_error,
                        .message = "Tag-shaped token does not match [stage->REQ-ID]",
                        .path = place.path,
                        .line = place.line,
                        .severity = Priority::must});
  }
  return findings;
}

std::vector<Finding> scan_error_findings(const std::vector<ScanError>& errors) {
  std::vector<Finding> findings;
  findings.reserve(errors.size());
  for (const ScanError& error : errors) {
    findings.push_back({.code = FindingCode::scan_error,
                        .message = error.message,
                        .path = error.path,
                        .severity = Priority::must});
  }
  return findings;
}

// The findings of the trace, one list per code, each as it was made: nearly or wholly in order
// already, so each is sorted on its own and the lists are then joined.
struct TraceFindings {
  std::vector<Finding> missing_stage;  // by id
  std::vector<Finding> parse_error;
  std::vector<Finding> scan_error;
  std::vector<Finding> undeclared_id;
};

std::vector<Finding> in_report_order(TraceFindings findings) {
  // The missing stages come in id order already, so only those of one id are sorted, by stage.
  std::vector<Finding>& missing = findings.missing_stage;
  for (auto run = missing.begin(); run != missing.end();) {
    const auto run_end = std::find_if(run, missing.end(), [&](const Finding& finding) {
      return finding.requirement_id != run->requirement_id;
    });
    std::ranges::stable_sort(run, run_end, std::less<>{}, &Finding::stage);
    run = run_end;
  }
  sort_findings(findings.parse_error);
  sort_findings(findings.scan_error);
  sort_findings(findings.undeclared_id);
  // Joined in rank order, the largest list first so that it is not moved.
  static_assert(FindingCode::missing_stage < FindingCode::parse_error &&
                FindingCode::parse_error < FindingCode::scan_error &&
                FindingCode::scan_error < FindingCode::undeclared_id);
  std::vector<Finding> joined = std::move(missing);
  joined.reserve(joined.size() + findings.parse_error.size() + findings.scan_error.size() +
                 findings.undeclared_id.size());
  for (std::vector<Finding>* list :
       {&findings.parse_error, &findings.scan_error, &findings.undeclared_id}) {
    std::ranges::move(*list, std::back_inserter(joined));
  }
  return joined;
}

Evidence evidence_of(const EvidenceSource& source) {
  switch (source.kind) {
    case SourceKind::file:
      return {Evidence::File{.path = std::string(source.text), .line = source.line}};
    case SourceKind::url:
      return {Evidence::Url{.url = std::string(source.text)}};
  }
  return {Evidence::Url{.url = std::string(source.text)}};  // unreachable: every kind returns above
}

// A status for every stage of the order, from sources in evidence order without repeats.
std::map<std::string, StageStatus> stage_statuses(std::span<const EvidenceSource> sources,
                                                  const std::vector<std::string>& stage_order) {
  std::map<std::string, StageStatus> stages;
  auto source = sources.begin();
  for (std::size_t stage = 0; stage < stage_order.size(); ++stage) {
    const auto stage_end = std::find_if(
        source, sources.end(), [&](const EvidenceSource& item) { return item.stage != stage; });
    StageStatus status;
    status.evidence.reserve(static_cast<std::size_t>(stage_end - source));
    for (; source != stage_end; ++source) status.evidence.push_back(evidence_of(*source));
    status.complete = !status.evidence.empty();
    stages.insert_or_assign(stage_order[stage], std::move(status));
  }
  return stages;
}

void append_missing_stages(const Requirement& requirement,
                           const std::map<std::string, StageStatus>& stages,
                           std::vector<Finding>& findings) {
  for (const std::string& stage : requirement.required_stages) {
    const auto status = stages.find(stage);
    expect_invariant(status != stages.end(), "stage in map");
    if (status->second.complete) continue;
    findings.push_back({.code = FindingCode::missing_stage,
                        .message = missing_message(stage),
                        .requirement_id = requirement.id,
                        .stage = stage,
                        .severity = requirement.priority});
  }
}

}  // namespace

TraceReport trace(const Manifest& manifest, const ScanResult& scan_result) {
  std::vector<std::string> order = stage_order(manifest);
  Collection collection = collect_sources(manifest, scan_result, order);
  GroupedSources grouped =
      group_by_requirement(std::move(collection.collected), manifest.requirements.size());
  Traces traces = traces_by_id(manifest.requirements, std::move(grouped), order);
  std::vector<Finding> findings =
      in_report_order({.missing_stage = std::move(traces.missing),
                       .parse_error = malformed_tag_findings(scan_result.malformed),
                       .scan_error = scan_error_findings(scan_result.errors),
                       .undeclared_id = std::move(collection.undeclared)});
  return {.requirements = std::move(traces.requirements),
          .findings = std::move(findings),
          .stage_order = std::move(order)};
}

RequirementTrace requirement_trace(const Requirement& requirement,
                                   std::span<EvidenceSource> sources,
                                   const std::vector<std::string>& stage_order,
                                   std::vector<Finding>& findings) {
  // Sorting puts each stage's evidence in evidence order and makes a repeat stand next to its
  // first.
  std::ranges::sort(sources);
  const auto kept = std::ranges::unique(sources);
  std::map<std::string, StageStatus> stages =
      stage_statuses(std::span<const EvidenceSource>(sources.begin(), kept.begin()), stage_order);
  append_missing_stages(requirement, stages, findings);
  return {.id = requirement.id,
          .title = requirement.title,
          .type = requirement.type,
          .required_stages = requirement.required_stages,
          .stages = std::move(stages)};
}

std::string_view finding_code_name(FindingCode code) {
  switch (code) {
    case FindingCode::missing_stage:
      return "missing_stage";
    case FindingCode::parse_error:
      return "parse_error";
    case FindingCode::requirement_quality:
      return "requirement_quality";
    case FindingCode::scan_error:
      return "scan_error";
    case FindingCode::undeclared_id:
      return "undeclared_id";
  }
  return "undeclared_id";  // unreachable: every enumerator returns above
}

std::string missing_message(std::string_view stage) {
  for (const StageMessage& entry : builtin_missing_messages) {
    if (entry.stage == stage) return std::string(entry.message);
  }
  return "Requirement is missing " + std::string(stage) + " evidence";
}

void sort_findings(std::vector<Finding>& findings) {
  // Positions are sorted and each finding moved once: a finding is large, and a sort of the
  // findings themselves would move each of them many times.
  std::vector<std::size_t> order(findings.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // An absent optional sorts before a present one; texts compare as unsigned bytes.
  std::ranges::stable_sort(order, std::less<>{}, [&](std::size_t i) {
    const Finding& finding = findings[i];
    return std::tie(finding.code, finding.requirement_id, finding.path, finding.line,
                    finding.stage);
  });
  std::vector<Finding> sorted;
  sorted.reserve(findings.size());
  for (const std::size_t i : order) sorted.push_back(std::move(findings[i]));
  findings = std::move(sorted);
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
