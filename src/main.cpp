// The entry and the run: parse the command line, trace the workspace once, follow the road of the
// chosen subcommand (option checks, selection, rendering) and return its exit code.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <unordered_set>
#include <variant>
#include <vector>

#include "cli.hpp"
#include "git_diff.hpp"
#include "lint.hpp"
#include "manifest.hpp"
#include "os_error.hpp"
#include "output.hpp"
#include "review.hpp"
#include "scan.hpp"
#include "text.hpp"
#include "trace.hpp"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

// A manifest error stays held here until a road opens the outcome; lint never does.
using TraceOutcome = std::expected<TraceReport, std::string>;
using IdSet = std::unordered_set<std::string_view>;

// Writes the bytes without checking the result; a failed write shows up later, when main flushes
// standard output and tests its error flag.
void write_out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }
// A JSON document is followed by one line break, so the output ends with a newline.
void write_json(std::string_view document) {
  write_out(document);
  write_out("\n");
}

// The manifest is loaded once here, and its error is kept as the unexpected value instead of being
// reported. A road that needs the trace reports it only when it opens the outcome.
TraceOutcome trace_workspace(const fs::path& root) {
  auto manifest = load_manifest(root);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  // The scan needs the known stages, built-in and custom, before the trace can match what it finds
  // against the requirements.
  const ScanResult scanned = scan(root, manifest->scan_roots, known_stages(*manifest));
  return trace(*manifest, scanned);
}

// ---- Selection for list and check ----

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  // Puts the separator only between items: {"a", "b"} with ", " gives "a, b"; an empty list gives
  // "".
  std::string text;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) text.append(separator);
    text.append(texts[i]);
  }
  return text;
}

// Each --missing value must name a stage in the report's stage order. The first value that does
// not is the one reported, and the message lists every valid stage.
std::expected<void, std::string> validate_missing(const std::vector<std::string>& stage_order,
                                                  const std::vector<std::string>& missing) {
  for (const std::string& value : missing) {
    if (std::ranges::find(stage_order, value) == stage_order.end()) {
      return std::unexpected("invalid argument: --missing expects one of " +
                             joined(stage_order, ", ") + " (got '" + one_line(value) + "')");
    }
  }
  return {};
}

// A type counts only when some requirement in the report carries it. A type declared in the
// manifest but used by no requirement is refused, the same as one never declared.
std::expected<void, std::string> validate_types(const TraceReport& report,
                                                const std::vector<std::string>& req_type) {
  if (req_type.empty()) return {};
  std::unordered_set<std::string_view> carried;
  for (const RequirementTrace& requirement : report.requirements) {
    if (requirement.type) carried.insert(*requirement.type);
  }
  for (const std::string& value : req_type) {
    if (!carried.contains(value)) {
      return std::unexpected("invalid argument: --type expects a declared requirement type (got '" +
                             one_line(value) + "')");
    }
  }
  return {};
}

// A requirement matches when any listed stage is both among its required stages and present in its
// stage map as not complete. A stage it does not require never matches, and neither does a
// required stage with no status entry. With --missing test, a requirement whose required test
// stage is incomplete is kept, and one that does not require test is dropped.
bool matches_missing(const RequirementTrace& requirement, const std::vector<std::string>& missing) {
  if (missing.empty()) return true;
  return std::ranges::any_of(missing, [&](const std::string& stage) {
    if (std::ranges::find(requirement.required_stages, stage) ==
        requirement.required_stages.end()) {
      return false;
    }
    const auto status = requirement.stages.find(stage);
    return status != requirement.stages.end() && !status->second.complete;
  });
}

// Once --type is given, an untyped requirement never matches, whatever the listed types are.
bool matches_type(const RequirementTrace& requirement, const std::vector<std::string>& req_type) {
  if (req_type.empty()) return true;
  if (!requirement.type) return false;
  return std::ranges::find(req_type, *requirement.type) != req_type.end();
}

// By (type, id); an untyped requirement sorts as the empty type, before every typed one.
std::vector<const RequirementTrace*> sort_requirements(
    std::vector<const RequirementTrace*> requirements) {
  // Stable, so requirements equal in both type and id keep their report order.
  std::ranges::stable_sort(requirements, [](const RequirementTrace* a, const RequirementTrace* b) {
    const std::string_view type_a = a->type ? std::string_view(*a->type) : std::string_view();
    const std::string_view type_b = b->type ? std::string_view(*b->type) : std::string_view();
    if (type_a != type_b) return type_a < type_b;
    return a->id < b->id;
  });
  return requirements;
}

// The ids are views into the report's requirements, so the set is valid only while the report
// lives and is not changed.
IdSet collect_ids(const std::vector<const RequirementTrace*>& requirements) {
  IdSet ids;
  ids.reserve(requirements.size());
  for (const RequirementTrace* requirement : requirements) ids.insert(requirement->id);
  return ids;
}

// Findings without a requirement and undeclared ids always stay; the rest follow their
// requirement.
std::vector<const Finding*> select_findings(const TraceReport& report, const IdSet& ids) {
  // Each pointer refers into report.findings, so the report must outlive the selection.
  std::vector<const Finding*> kept;
  kept.reserve(report.findings.size());
  for (const Finding& finding : report.findings) {
    if (!finding.requirement_id || finding.code == FindingCode::undeclared_id ||
        ids.contains(*finding.requirement_id)) {
      kept.push_back(&finding);
    }
  }
  return kept;
}

// What list and check report: the requirements kept by --missing and --type, sorted, and the
// findings kept alongside them.
struct Selection {
  std::vector<const RequirementTrace*> requirements;
  std::vector<const Finding*> findings;
};

// --missing is validated before --type, so a command line wrong in both names --missing.
std::expected<Selection, std::string> select_requirements(
    const TraceReport& report, const std::vector<std::string>& missing,
    const std::vector<std::string>& req_type) {
  // Both validations finish before any requirement is filtered, so a bad value never leaves a
  // partial selection behind.
  if (auto valid = validate_missing(report.stage_order, missing); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  if (auto valid = validate_types(report, req_type); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  std::vector<const RequirementTrace*> selected;
  for (const RequirementTrace& requirement : report.requirements) {
    if (matches_missing(requirement, missing) && matches_type(requirement, req_type)) {
      selected.push_back(&requirement);
    }
  }
  // Sorting happens after filtering, so only the kept requirements are ordered.
  selected = sort_requirements(std::move(selected));
  // Findings are chosen by the ids of the selected requirements, so narrowing the requirements
  // also narrows the findings tied to them.
  std::vector<const Finding*> findings = select_findings(report, collect_ids(selected));
  return Selection{.requirements = std::move(selected), .findings = std::move(findings)};
}

// The text must be one of the three priority names exactly as parse_priority spells them; anything
// else, including "Must", is refused.
std::expected<Priority, std::string> parse_fail_level(const std::string& fail_on) {
  const std::optional<Priority> level = parse_priority(fail_on);
  if (!level) {
    return std::unexpected("invalid argument: --fail-on expects must, should, or could (got '" +
                           one_line(fail_on) + "')");
  }
  return *level;
}

// The run fails when any selected finding has a severity that compares at or above the level; with
// no findings it passes.
int check_exit_code(const std::vector<const Finding*>& findings, Priority level) {
  const bool fails = std::ranges::any_of(
      findings, [&](const Finding* finding) { return finding->severity >= level; });
  return fails ? exit_findings : exit_success;
}

// Writes the report of list and check over the selection.
void write_report(const TraceReport& report, const Selection& selection, bool json) {
  if (json) {
    write_json(render_report_json(report, selection.requirements, selection.findings));
  } else {
    write_out(render_report_text(report, selection.requirements, selection.findings));
  }
}

// ---- Roads ----

std::expected<int, std::string> run_list(const List& options, TraceOutcome& outcome) {
  // List needs the trace, so a held manifest error is reported here, before any option is checked.
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  auto selection = select_requirements(*outcome, options.missing, options.req_type);
  if (!selection) return std::unexpected(std::move(selection.error()));
  write_report(*outcome, *selection, options.json);
  return exit_success;
}

std::expected<int, std::string> run_trace(const Trace& options, TraceOutcome& outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  const TraceReport& report = *outcome;
  // Matches the id exactly, by projection on RequirementTrace::id; only the first match is used.
  const auto found = std::ranges::find(report.requirements, options.id, &RequirementTrace::id);
  if (found == report.requirements.end()) {
    return std::unexpected("trace error: requirement '" + one_line(options.id) +
                           "' is not declared in the manifest");
  }
  if (options.json) {
    // The JSON form gets only the requirement and the whole report. The text form below picks out
    // the findings itself.
    write_json(render_trace_json(report, {&*found}));
    return exit_success;
  }
  // Only findings tied to this requirement's id are shown; findings tied to no requirement are
  // left out of the text form.
  std::vector<const Finding*> own;
  for (const Finding& finding : report.findings) {
    if (finding.requirement_id && *finding.requirement_id == found->id) own.push_back(&finding);
  }
  write_out(render_trace_text(*found, own, report.stage_order));
  return exit_success;
}

std::expected<int, std::string> run_check(const Check& options, TraceOutcome& outcome) {
  // The level comes first, so a bad one is reported even when the manifest is broken.
  const auto level = parse_fail_level(options.fail_on);
  if (!level) return std::unexpected(level.error());
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // check has no --missing: every stage status passes.
  auto selection = select_requirements(*outcome, {}, options.req_type);
  if (!selection) return std::unexpected(std::move(selection.error()));
  write_report(*outcome, *selection, options.json);
  return check_exit_code(selection->findings, *level);
}

// Lint reads the manifest itself and never opens the traced outcome, so it works even when the
// trace failed.
std::expected<int, std::string> run_lint(const Lint& options, const fs::path& root) {
  auto manifest = load_manifest(root);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  if (options.changed_since) {
    const auto changed = changed_requirement_ids(root, *options.changed_since);
    if (!changed) return std::unexpected(changed.error());
    // Requirements are removed before lint runs, so the duplicate-title check, the prompt and the
    // queued count all see only the changed requirements. A duplicate of an unchanged title is
    // therefore not reported.
    std::erase_if(manifest->requirements, [&](const Requirement& requirement) {
      return !changed->contains(requirement.id);
    });
  }
  const AgentReview result = lint_requirements(*manifest);
  if (options.json) {
    write_json(render_agent_json(result.findings, result.prompt));
  } else {
    write_out(render_lint_text(result.findings, result.queued, result.prompt));
  }
  // Any finding at all, of any severity, gives the findings exit code; lint has no --fail-on.
  return result.findings.empty() ? exit_success : exit_findings;
}

std::expected<int, std::string> run_review(const Review& options, TraceOutcome& outcome,
                                           const fs::path& root) {
  // The held manifest error is reported before --changed-since is resolved, so a broken manifest
  // never reaches git.
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (options.changed_since) {
    // The changed lines are resolved against the repository at root, then used to narrow the
    // trace's evidence before the review is built.
    const auto changed = changed_lines(root, *options.changed_since);
    if (!changed) return std::unexpected(changed.error());
    *outcome = evidence_on_changed_lines(std::move(*outcome), *changed);
  }
  // The review is built from the trace, which has been narrowed only when --changed-since was
  // given.
  const AgentReview result = build_tag_review(*outcome);
  if (options.json) {
    write_json(render_agent_json(result.findings, result.prompt));
  } else {
    write_out(render_agent_text("Tag placement review", result.findings, result.queued,
                                "tag placement", result.prompt));
  }
  return result.findings.empty() ? exit_success : exit_findings;
}

std::expected<int, std::string> run(const Cli& cli) {
  // The error-code form of current_path is used, so a failure turns into a one-line message rather
  // than an exception.
  std::error_code error;
  const fs::path root = fs::current_path(error);
  if (error) return std::unexpected("cannot read current directory: " + error.message());
  // Every subcommand traces first, lint included, before its own options are looked at.
  TraceOutcome outcome = trace_workspace(root);
  // Exactly one branch applies for each command alternative, and it hands the shared outcome, or
  // for lint only the root, to its road.
  return std::visit(
      [&](const auto& options) -> std::expected<int, std::string> {
        using Options = std::decay_t<decltype(options)>;
        if constexpr (std::is_same_v<Options, List>) return run_list(options, outcome);
        if constexpr (std::is_same_v<Options, Trace>) return run_trace(options, outcome);
        if constexpr (std::is_same_v<Options, Check>) return run_check(options, outcome);
        if constexpr (std::is_same_v<Options, Lint>) return run_lint(options, root);
        if constexpr (std::is_same_v<Options, Review>) return run_review(options, outcome, root);
      },
      cli.command);
}

}  // namespace
}  // namespace kestrix

// Exit codes come from the parse exit, from a road's result, or exit_error for any failure
// reported on standard error.
int main(int argc, char** argv) {
  // Composed before the run, so that reporting memory run out allocates nothing.
  const std::string out_of_memory = kestrix::os_error_text(ENOMEM) + "\n";
  // Memory may run out anywhere, in a library too: that ends the run like any other error, with
  // one line, never with an abort. What standard output already got stays as it is.
  try {
    // Drops the program name. std::min keeps the start inside the array when argc is 0, which
    // leaves the list empty.
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    const auto parsed = kestrix::parse_cli(args);
    // Help, version or a usage error stops here with the text and code the parser chose; no
    // subcommand runs.
    if (const auto* parse_exit = std::get_if<kestrix::ParseExit>(&parsed)) {
      kestrix::write_out(parse_exit->out);
      std::fwrite(parse_exit->err.data(), 1, parse_exit->err.size(), stderr);
      return parse_exit->code;
    }
    auto code = kestrix::run(std::get<kestrix::Cli>(parsed));
    // A report that did not reach its reader must not pass: a script would take a cut-off or
    // missing document for a clean run.
    if (code && (std::fflush(stdout) != 0 || std::ferror(stdout))) {
      // errno still holds the cause left by the failed flush or write.
      code = std::unexpected("cannot write standard output: " + kestrix::os_error_text(errno));
    }
    // Every failure, from the manifest, git, the options or the output, ends as one line on
    // standard error with exit_error.
    if (!code) {
      const std::string message = code.error() + "\n";
      std::fwrite(message.data(), 1, message.size(), stderr);
      return kestrix::exit_error;
    }
    // A road's own code: success, or findings as its rules decide.
    return *code;
  } catch (const std::bad_alloc&) {
    // The text was built before the try block, so writing it here needs no new allocation.
    std::fwrite(out_of_memory.data(), 1, out_of_memory.size(), stderr);
    return kestrix::exit_error;
  }
}
