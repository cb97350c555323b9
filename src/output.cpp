// Rendering: the plain-text reports of every subcommand and the JSON documents of --json. Each
// renderer appends to one string, so a report of any size renders in one linear pass.
#include "output.hpp"

#include <algorithm>
#include <optional>

#include "text.hpp"

namespace kestrix {
namespace {

constexpr std::string_view em_dash = "\xE2\x80\x94";
constexpr std::string_view mark_complete = "[OK]";
constexpr std::string_view mark_incomplete = "[--]";
constexpr std::string_view untyped_label = "(untyped)";

// Rough sizes, so that long reports do not grow the string step by step.
constexpr std::size_t line_estimate = 96;
constexpr std::size_t json_finding_estimate = 224;
constexpr std::size_t json_requirement_estimate = 768;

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
  out += finding.code;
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
// The documents are written straight into the one string, with no tree of nodes built first: a
// report of a million findings would otherwise cost millions of small allocations.

constexpr std::string_view hex_digits = "0123456789abcdef";

// A JSON string: quote, backslash and the control characters escaped (the five with a short form
// by it, the others as \u00XX), everything else, "/" and non-ASCII included, as it is. Text that
// is not valid UTF-8, which no input should carry, is written with replacement characters.
void append_json_string(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) {
    append_json_string(out, lossy_utf8(text));
    return;
  }
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += hex_digits[c >> 4];
        out += hex_digits[c & 0xF];
    }
  }
  out.append(text.substr(run));
  out += '"';
}

// The members of one object or the elements of one array: each on its own line at its nesting
// level, separated by commas; an object or array without any is written as "{}" or "[]".
struct JsonItems {
  std::string& out;
  std::size_t level;  // of the items: the level of the line that opened them, plus one
  bool empty = true;
};

JsonItems open_items(std::string& out, std::size_t level, char bracket) {
  out += bracket;
  return JsonItems{.out = out, .level = level + 1, .empty = true};
}

void next_item(JsonItems& items) {
  items.out += items.empty ? "\n" : ",\n";
  items.empty = false;
  items.out.append(2 * items.level, ' ');
}

void next_member(JsonItems& items, std::string_view key) {
  next_item(items);
  append_json_string(items.out, key);
  items.out += ": ";
}

void close_items(const JsonItems& items, char bracket) {
  if (!items.empty) {
    items.out += '\n';
    items.out.append(2 * (items.level - 1), ' ');
  }
  items.out += bracket;
}

void string_member(JsonItems& items, std::string_view key, std::string_view value) {
  next_member(items, key);
  append_json_string(items.out, value);
}

void number_member(JsonItems& items, std::string_view key, std::uint64_t value) {
  next_member(items, key);
  append_number(items.out, value);
}

void append_finding_json(std::string& out, std::size_t level, const Finding& finding) {
  JsonItems members = open_items(out, level, '{');
  string_member(members, "code", finding.code);
  string_member(members, "severity", priority_name(finding.severity));
  if (finding.requirement_id) string_member(members, "requirementId", *finding.requirement_id);
  if (finding.stage) string_member(members, "stage", *finding.stage);
  if (finding.criterion) string_member(members, "criterion", *finding.criterion);
  if (finding.path) string_member(members, "path", *finding.path);
  if (finding.line) number_member(members, "line", *finding.line);
  if (finding.suggested_revision) {
    string_member(members, "suggestedRevision", *finding.suggested_revision);
  }
  string_member(members, "message", finding.message);
  close_items(members, '}');
}

void append_evidence_json(std::string& out, std::size_t level, const Evidence& evidence) {
  JsonItems members = open_items(out, level, '{');
  if (const auto* file = std::get_if<Evidence::File>(&evidence.value)) {
    string_member(members, "path", file->path);
    number_member(members, "line", file->line);
  } else {
    string_member(members, "url", std::get<Evidence::Url>(evidence.value).url);
  }
  close_items(members, '}');
}

void append_requirement_json(std::string& out, std::size_t level, const RequirementTrace& trace) {
  JsonItems members = open_items(out, level, '{');
  string_member(members, "id", trace.id);
  if (trace.title) string_member(members, "title", *trace.title);
  if (trace.type) string_member(members, "type", *trace.type);
  next_member(members, "requiredStages");
  JsonItems required = open_items(out, members.level, '[');
  for (const std::string& stage : trace.required_stages) {
    next_item(required);
    append_json_string(out, stage);
  }
  close_items(required, ']');
  // The map's own order is by name, byte-wise, which is the order of the stages object.
  next_member(members, "stages");
  JsonItems stages = open_items(out, members.level, '{');
  for (const auto& [name, status] : trace.stages) {
    next_member(stages, name);
    JsonItems stage = open_items(out, stages.level, '{');
    next_member(stage, "complete");
    out += status.complete ? "true" : "false";
    next_member(stage, "evidence");
    JsonItems evidence = open_items(out, stage.level, '[');
    for (const Evidence& item : status.evidence) {
      next_item(evidence);
      append_evidence_json(out, evidence.level, item);
    }
    close_items(evidence, ']');
    close_items(stage, '}');
  }
  close_items(stages, '}');
  close_items(members, '}');
}

void append_findings_member(JsonItems& members, const auto& findings, const auto& dereference) {
  next_member(members, "findings");
  JsonItems array = open_items(members.out, members.level, '[');
  for (const auto& finding : findings) {
    next_item(array);
    append_finding_json(members.out, array.level, dereference(finding));
  }
  close_items(array, ']');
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
  const std::map<std::string, std::uint64_t> counts = counts_by_type(report.requirements);
  std::string out;
  out.reserve(json_requirement_estimate * requirements.size() +
              json_finding_estimate * findings.size() + 256);
  JsonItems document = open_items(out, 0, '{');
  number_member(document, "schemaVersion", 1);

  next_member(document, "summary");
  JsonItems summary_members = open_items(out, document.level, '{');
  number_member(summary_members, "requirementCount", summary.total);
  number_member(summary_members, "completeCount", summary.complete);
  number_member(summary_members, "incompleteCount", summary.incomplete);
  number_member(summary_members, "findingCount", findings.size());
  if (!counts.empty()) {
    next_member(summary_members, "countsByType");
    JsonItems by_type = open_items(out, summary_members.level, '{');
    for (const auto& [type, count] : counts) number_member(by_type, type, count);
    close_items(by_type, '}');
  }
  close_items(summary_members, '}');

  next_member(document, "requirements");
  JsonItems array = open_items(out, document.level, '[');
  for (const RequirementTrace* trace : requirements) {
    next_item(array);
    append_requirement_json(out, array.level, *trace);
  }
  close_items(array, ']');

  append_findings_member(document, findings,
                         [](const Finding* finding) -> const Finding& { return *finding; });
  close_items(document, '}');
  return out;
}

std::string render_trace_json(const TraceReport& report,
                              const std::vector<const RequirementTrace*>& requirements) {
  std::vector<const Finding*> findings;
  findings.reserve(report.findings.size());
  for (const Finding& finding : report.findings) findings.push_back(&finding);
  return render_report_json(report, requirements, findings);
}

std::string render_agent_json(const std::vector<Finding>& findings, std::string_view prompt) {
  std::string out;
  out.reserve(json_finding_estimate * findings.size() + prompt.size() + 128);
  JsonItems document = open_items(out, 0, '{');
  number_member(document, "schemaVersion", 1);
  append_findings_member(document, findings,
                         [](const Finding& finding) -> const Finding& { return finding; });
  string_member(document, "agentPrompt", prompt);
  close_items(document, '}');
  return out;
}

}  // namespace kestrix
