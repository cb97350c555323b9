// Rendering: the plain-text reports of every subcommand and the JSON documents of --json. Each
// renderer appends to one string, so a report of any size renders in one linear pass.
#include "output.hpp"

#include <algorithm>
#include <cstddef>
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
// A document is written as it is walked, member by member, into the one output string, in the
// layout nlohmann's dump(2) gives an ordered_json tree: two-space indentation, `"key": value`, []
// and {} for empty containers, members in the order written. No tree is built: one costs several
// times the document's bytes, and nlohmann's destructor allocates, so a tree freed after memory
// ran out ends the process in an abort. Each value is still written by nlohmann's serializer,
// whose escaping and number format are the documents' contract. Absent optional fields are left
// out.

using Json = nlohmann::ordered_json;

// Appends to the output string. One scratch string value is reused for every text, so writing a
// value allocates nothing once the scratch has grown to the longest text.
class JsonOutput {
 public:
  // Invalid UTF-8, which no input should carry, is written as replacement characters.
  explicit JsonOutput(std::string& out)
      : out_(out),
        serializer_(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                    Json::error_handler_t::replace) {}

  void raw(std::string_view text) { out_.append(text); }
  void spaces(std::size_t count) { out_.append(count, ' '); }
  void string(std::string_view text) {
    text_.get_ref<std::string&>().assign(text);
    serializer_.dump(text_, false, false, 0);
  }
  void number(std::uint64_t number) { serializer_.dump(Json(number), false, false, 0); }
  void boolean(bool value) { serializer_.dump(Json(value), false, false, 0); }

 private:
  std::string& out_;
  nlohmann::detail::serializer<Json> serializer_;
  Json text_ = Json::value_t::string;
};

// Counts what JsonOutput would append, every text taken as needing no escape.
struct JsonSize {
  std::size_t bytes = 0;

  void raw(std::string_view text) { bytes += text.size(); }
  void spaces(std::size_t count) { bytes += count; }
  void string(std::string_view text) { bytes += text.size() + 2; }
  void number(std::uint64_t number) {
    for (++bytes; number >= 10; number /= 10) ++bytes;
  }
  void boolean(bool value) { bytes += value ? 4 : 5; }
};

// The layout of dump(2) over a JsonOutput or a JsonSize. A container is known to be empty only
// at its end, which is where dump's "{}" and "[]" differ from a container with members.
template <typename Sink>
class JsonWriter {
 public:
  explicit JsonWriter(Sink& sink) : sink_(sink) {}

  void begin_object() { open("{"); }
  void end_object() { close("}"); }
  // Starts a member whose name is written as given: a fixed name that needs no escape.
  void key(std::string_view name) {
    next();
    sink_.raw("\"");
    sink_.raw(name);
    sink_.raw("\": ");
  }
  // Starts a member named by data (a stage, a type), escaped as any text.
  void text_key(std::string_view name) {
    next();
    sink_.string(name);
    sink_.raw(": ");
  }
  // A member with a text or a number; an absent optional member is left out. Booleans go through
  // key and boolean, so that none is taken for a number.
  void member(std::string_view name, std::string_view text) {
    key(name);
    string(text);
  }
  void member(std::string_view name, std::uint64_t value) {
    key(name);
    number(value);
  }
  template <typename T>
  void member(std::string_view name, const std::optional<T>& value) {
    if (value) member(name, *value);
  }
  // A member holding an array with one element for each item, written by write_item(item).
  void array_member(std::string_view name, const auto& items, const auto& write_item) {
    key(name);
    open("[");
    for (const auto& item : items) {
      next();
      write_item(item);
    }
    close("]");
  }
  void string(std::string_view text) { sink_.string(text); }
  void number(std::uint64_t number) { sink_.number(number); }
  void boolean(bool value) { sink_.boolean(value); }

 private:
  void open(std::string_view bracket) {
    sink_.raw(bracket);
    ++depth_;
    empty_ = true;
  }
  void close(std::string_view bracket) {
    --depth_;
    if (!empty_) {
      sink_.raw("\n");
      sink_.spaces(2 * depth_);
    }
    sink_.raw(bracket);
    empty_ = false;  // the enclosing container holds at least this one
  }
  void next() {
    sink_.raw(empty_ ? "\n" : ",\n");
    sink_.spaces(2 * depth_);
    empty_ = false;
  }

  Sink& sink_;
  std::size_t depth_ = 0;
  bool empty_ = true;  // the innermost open container has no member yet
};

template <typename Sink>
void write_finding(JsonWriter<Sink>& json, const Finding& finding) {
  json.begin_object();
  json.member("code", finding_code_name(finding.code));
  json.member("severity", priority_name(finding.severity));
  json.member("requirementId", finding.requirement_id);
  json.member("stage", finding.stage);
  json.member("criterion", finding.criterion);
  json.member("path", finding.path);
  json.member("line", finding.line);
  json.member("suggestedRevision", finding.suggested_revision);
  json.member("message", finding.message);
  json.end_object();
}

template <typename Sink>
void write_evidence(JsonWriter<Sink>& json, const Evidence& evidence) {
  json.begin_object();
  if (const auto* file = std::get_if<Evidence::File>(&evidence.value)) {
    json.member("path", file->path);
    json.member("line", file->line);
  } else {
    json.member("url", std::get<Evidence::Url>(evidence.value).url);
  }
  json.end_object();
}

template <typename Sink>
void write_requirement(JsonWriter<Sink>& json, const RequirementTrace& trace) {
  json.begin_object();
  json.member("id", trace.id);
  json.member("title", trace.title);
  json.member("type", trace.type);
  json.array_member("requiredStages", trace.required_stages,
                    [&](const std::string& stage) { json.string(stage); });
  // The map's own order is by name, byte-wise, which is the order of the stages object.
  json.key("stages");
  json.begin_object();
  for (const auto& [name, status] : trace.stages) {
    json.text_key(name);
    json.begin_object();
    json.key("complete");
    json.boolean(status.complete);
    json.array_member("evidence", status.evidence,
                      [&](const Evidence& item) { write_evidence(json, item); });
    json.end_object();
  }
  json.end_object();
  json.end_object();
}

// Sizes the document, reserves the string once and writes it, so that the string never grows:
// growing copies it and holds the old and the new buffer at once. The size leaves room for a few
// escapes; a text that needs many only costs a growth. With the replace handler no value can fail
// to serialize, but a failure must never print half a document.
std::string render_json(const char* what, const auto& write_document) {
  try {
    JsonSize size;
    JsonWriter sizing(size);
    write_document(sizing);
    std::string out;
    out.reserve(size.bytes + size.bytes / 64);
    JsonOutput output(out);
    JsonWriter writing(output);
    write_document(writing);
    return out;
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
  const std::map<std::string, std::uint64_t> counts = counts_by_type(report.requirements);
  return render_json("serialize trace report", [&](auto& json) {
    json.begin_object();
    json.member("schemaVersion", 1);
    json.key("summary");
    json.begin_object();
    json.member("requirementCount", summary.total);
    json.member("completeCount", summary.complete);
    json.member("incompleteCount", summary.incomplete);
    json.member("findingCount", findings.size());
    if (!counts.empty()) {
      json.key("countsByType");
      json.begin_object();
      for (const auto& [type, count] : counts) {
        json.text_key(type);
        json.number(count);
      }
      json.end_object();
    }
    json.end_object();
    json.array_member("requirements", requirements,
                      [&](const RequirementTrace* trace) { write_requirement(json, *trace); });
    json.array_member("findings", findings,
                      [&](const Finding* finding) { write_finding(json, *finding); });
    json.end_object();
  });
}

std::string render_trace_json(const TraceReport& report,
                              const std::vector<const RequirementTrace*>& requirements) {
  std::vector<const Finding*> findings;
  findings.reserve(report.findings.size());
  for (const Finding& finding : report.findings) findings.push_back(&finding);
  return render_report_json(report, requirements, findings);
}

std::string render_agent_json(const std::vector<Finding>& findings, std::string_view prompt) {
  return render_json("serialize lint result", [&](auto& json) {
    json.begin_object();
    json.member("schemaVersion", 1);
    json.array_member("findings", findings,
                      [&](const Finding& finding) { write_finding(json, finding); });
    json.member("agentPrompt", prompt);
    json.end_object();
  });
}

}  // namespace kestrix
