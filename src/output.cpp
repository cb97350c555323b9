// Rendering: the plain-text reports of every subcommand and the JSON documents of --json. Each
// renderer appends to one string, so a report of any size renders in one linear pass.
#include "output.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>

#include <nlohmann/json.hpp>

#include "invariant.hpp"

namespace kestrix {
namespace {

constexpr std::string_view em_dash = "\xE2\x80\x94";
constexpr std::string_view mark_complete = "[OK]";
constexpr std::string_view mark_incomplete = "[--]";
constexpr std::string_view untyped_label = "(untyped)";

// Rough sizes, so that long reports do not grow the string step by step.
constexpr std::size_t line_estimate = 96;

void append_number(std::string& out, std::uint64_t number) { out += std::to_string(number); }

void append_joined(std::string& out, const std::vector<std::string>& texts,
                   std::string_view separator) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += separator;
    out += texts[i];
  }
}

void append_finding_line(std::string& out, const Finding& finding) {
  out += '[';
  out += priority_name(finding.severity);
  out += "] ";
  out += finding_code_name(finding.code);
  if (finding.requirement_id) {
    out += ' ';
    out += *finding.requirement_id;
  }
  if (finding.criterion) {
    out += " criterion=";
    out += *finding.criterion;
  }
  if (finding.stage) {
    out += " stage=";
    out += *finding.stage;
  }
  // A line without a path names no place, so it is not shown alone.
  if (finding.path) {
    out += ' ';
    out += *finding.path;
    if (finding.line) {
      out += ':';
      append_number(out, *finding.line);
    }
  }
  out += ' ';
  out += em_dash;
  out += ' ';
  out += finding.message;
}

void append_evidence(std::string& out, const Evidence& evidence) {
  if (const auto* file = std::get_if<Evidence::File>(&evidence.value)) {
    out += file->path;
    out += ':';
    append_number(out, file->line);
  } else {
    out += std::get<Evidence::Url>(evidence.value).url;
  }
}

void append_stage_tokens(std::string& out, const RequirementTrace& trace,
                         const std::vector<std::string>& stage_order) {
  bool first = true;
  for (const std::string& stage : stage_order) {
    const auto status = trace.stages.find(stage);
    if (status == trace.stages.end()) continue;
    if (!first) out += ' ';
    first = false;
    out += status->second.complete ? '+' : '-';
    out += stage;
  }
}

// ---- JSON ----
//
// JSON documents are ordered_json trees, so members keep the order they are set in; dump(2)
// writes exactly the layout scripts read. Absent optional fields are never set.

using Json = nlohmann::ordered_json;

Json finding_json(const Finding& finding) {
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

Json evidence_json(const Evidence& evidence) {
  Json json;
  if (const auto* file = std::get_if<Evidence::File>(&evidence.value)) {
    json["path"] = file->path;
    json["line"] = file->line;
  } else {
    json["url"] = std::get<Evidence::Url>(evidence.value).url;
  }
  return json;
}

Json requirement_json(const RequirementTrace& trace) {
  Json json;
  json["id"] = trace.id;
  if (trace.title) json["title"] = *trace.title;
  if (trace.type) json["type"] = *trace.type;
  json["requiredStages"] = trace.required_stages;
  // The map's own order is by name, byte-wise, which is the order of the stages object.
  Json stages = Json::object();
  for (const auto& [name, status] : trace.stages) {
    Json evidence = Json::array();
    for (const Evidence& item : status.evidence) evidence.push_back(evidence_json(item));
    stages[name] = Json{{"complete", status.complete}, {"evidence", std::move(evidence)}};
  }
  json["stages"] = std::move(stages);
  return json;
}

// Invalid UTF-8, which no input should carry, is written as replacement characters; with that
// handler dump cannot fail, but a failure must never print half a document.
std::string dump(const Json& document, const char* what) {
  try {
    return document.dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (const std::bad_alloc&) {
    throw;  // memory run out is no broken invariant: main ends the run with it
  } catch (const std::exception&) {
    broken_invariant(what);
  }
}

}  // namespace

std::string finding_line(const Finding& finding) {
  std::string out;
  append_finding_line(out, finding);
  return out;
}

std::string evidence_text(const Evidence& evidence) {
  std::string out;
  append_evidence(out, evidence);
  return out;
}

std::string stage_tokens(const RequirementTrace& trace,
                         const std::vector<std::string>& stage_order) {
  std::string out;
  append_stage_tokens(out, trace, stage_order);
  return out;
}

std::string render_report_text(const TraceReport& report,
                               const std::vector<const RequirementTrace*>& requirements,
                               const std::vector<const Finding*>& findings) {
  std::string out;
  out.reserve(line_estimate * (2 * requirements.size() + findings.size() + 4));
  const TraceSummary summary = summarize(report);
  append_number(out, summary.total);
  out += " requirements: ";
  append_number(out, summary.complete);
  out += " complete, ";
  append_number(out, summary.incomplete);
  out += " incomplete, ";
  append_number(out, findings.size());
  out += " findings\n";

  const bool grouped = std::ranges::any_of(
      requirements, [](const RequirementTrace* trace) { return trace->type.has_value(); });
  std::optional<std::string_view> previous_label;
  for (const RequirementTrace* trace : requirements) {
    if (grouped) {
      const std::string_view label = trace->type ? std::string_view(*trace->type) : untyped_label;
      if (label != previous_label) {
        out += '\n';
        out += label;
        out += ":\n";
        previous_label = label;
      }
    }
    out += "  ";
    out += is_complete(*trace) ? mark_complete : mark_incomplete;
    out += ' ';
    out += trace->id;
    out += "  required: [";
    append_joined(out, trace->required_stages, ", ");
    out += "]  stages: ";
    append_stage_tokens(out, *trace, report.stage_order);
    out += '\n';
    if (trace->title) {
      out += "       ";
      out += *trace->title;
      out += '\n';
    }
  }

  if (!findings.empty()) {
    out += "\nFindings:\n";
    for (const Finding* finding : findings) {
      out += "  ";
      append_finding_line(out, *finding);
      out += '\n';
    }
  }
  return out;
}

std::string render_trace_text(const RequirementTrace& trace,
                              const std::vector<const Finding*>& findings,
                              const std::vector<std::string>& stage_order) {
  std::string out;
  out += trace.id;
  if (trace.title) {
    out += ' ';
    out += em_dash;
    out += ' ';
    out += *trace.title;
  }
  out += "\n  required stages: [";
  append_joined(out, trace.required_stages, ", ");
  out += "]\n";
  for (const std::string& stage : stage_order) {
    const auto status = trace.stages.find(stage);
    if (status == trace.stages.end()) continue;
    out += "  ";
    out += status->second.complete ? mark_complete : mark_incomplete;
    out += ' ';
    out += stage;
    if (std::ranges::find(trace.required_stages, stage) == trace.required_stages.end()) {
      out += " (not required)";
    }
    out += '\n';
    for (const Evidence& evidence : status->second.evidence) {
      out += "        ";
      append_evidence(out, evidence);
      out += '\n';
    }
  }
  if (!findings.empty()) {
    out += "  findings:\n";
    for (const Finding* finding : findings) {
      out += "    ";
      append_finding_line(out, *finding);
      out += '\n';
    }
  }
  return out;
}

std::string render_agent_text(std::string_view title, const std::vector<Finding>& findings,
                              std::uint64_t queued, std::string_view noun,
                              std::string_view prompt) {
  std::string suffix;
  if (queued > 0) {
    suffix += "; ";
    append_number(suffix, queued);
    suffix += ' ';
    suffix += noun;
    if (queued != 1) suffix += 's';
    suffix += " queued for agent review";
  }
  std::string out;
  out.reserve(line_estimate * (findings.size() + 2) + prompt.size());
  out += title;
  if (findings.empty()) {
    out += ": no deterministic findings";
    out += suffix;
    out += ".\n\n";
  } else {
    out += " findings (";
    append_number(out, findings.size());
    out += ')';
    out += suffix;
    out += ":\n";
    for (const Finding& finding : findings) {
      out += "  ";
      append_finding_line(out, finding);
      out += '\n';
    }
    out += '\n';
  }
  out += prompt;
  return out;
}

std::string render_lint_text(const std::vector<Finding>& findings, std::uint64_t queued,
                             std::string_view prompt) {
  return render_agent_text("Requirement quality", findings, queued, "requirement", prompt);
}

std::map<std::string, std::uint64_t> counts_by_type(const std::vector<RequirementTrace>& traces) {
  std::map<std::string, std::uint64_t> counts;
  for (const RequirementTrace& trace : traces) {
    if (trace.type) ++counts[*trace.type];
  }
  return counts;
}

std::string render_report_json(const TraceReport& report,
                               const std::vector<const RequirementTrace*>& requirements,
                               const std::vector<const Finding*>& findings) {
  const TraceSummary summary = summarize(report);
  Json json_summary;
  json_summary["requirementCount"] = summary.total;
  json_summary["completeCount"] = summary.complete;
  json_summary["incompleteCount"] = summary.incomplete;
  json_summary["findingCount"] = findings.size();
  const std::map<std::string, std::uint64_t> counts = counts_by_type(report.requirements);
  if (!counts.empty()) json_summary["countsByType"] = counts;

  Json json_requirements = Json::array();
  for (const RequirementTrace* trace : requirements) {
    json_requirements.push_back(requirement_json(*trace));
  }
  Json json_findings = Json::array();
  for (const Finding* finding : findings) json_findings.push_back(finding_json(*finding));

  Json document;
  document["schemaVersion"] = 1;
  document["summary"] = std::move(json_summary);
  document["requirements"] = std::move(json_requirements);
  document["findings"] = std::move(json_findings);
  return dump(document, "serialize trace report");
}

std::string render_trace_json(const TraceReport& report,
                              const std::vector<const RequirementTrace*>& requirements) {
  std::vector<const Finding*> findings;
  findings.reserve(report.findings.size());
  for (const Finding& finding : report.findings) findings.push_back(&finding);
  return render_report_json(report, requirements, findings);
}

std::string render_agent_json(const std::vector<Finding>& findings, std::string_view prompt) {
  Json json_findings = Json::array();
  for (const Finding& finding : findings) json_findings.push_back(finding_json(finding));
  Json document;
  document["schemaVersion"] = 1;
  document["findings"] = std::move(json_findings);
  document["agentPrompt"] = prompt;
  return dump(document, "serialize lint result");
}

}  // namespace kestrix
