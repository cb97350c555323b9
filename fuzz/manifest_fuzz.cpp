// Fuzzes the manifest text through validation and on into everything that reads the model alone:
// the trace without evidence, its reports, and the lint.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

#include "lint.hpp"
#include "manifest.hpp"
#include "output.hpp"
#include "text.hpp"
#include "trace.hpp"

namespace {

void expect(bool holds, const char* what) {
  if (holds) return;
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

// What validation promises every consumer of the model.
void check_model(const kestrix::Manifest& manifest) {
  const kestrix::StageSet known = kestrix::known_stages(manifest);
  std::unordered_set<std::string_view> ids;
  for (const kestrix::Requirement& requirement : manifest.requirements) {
    expect(ids.insert(requirement.id).second, "duplicate requirement id accepted");
    for (const std::string& stage : requirement.required_stages) {
      expect(known.contains(stage), "unknown required stage accepted");
    }
    if (requirement.type) expect(kestrix::is_type_name(*requirement.type), "bad type accepted");
  }
  for (const kestrix::StageDef& stage : manifest.stages) {
    expect(kestrix::is_stage_name(stage.name), "bad custom stage name accepted");
  }
  for (const kestrix::Signoff& signoff : manifest.signoffs) {
    expect(ids.contains(signoff.requirement), "sign-off of an undeclared requirement accepted");
    expect(known.contains(signoff.stage), "sign-off of an unknown stage accepted");
  }
  for (const std::string& root : manifest.scan_roots) {
    expect(!root.starts_with('/'), "absolute scan root accepted");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The manifest is read as UTF-8 before it is validated; other bytes never get this far.
  if (!kestrix::is_valid_utf8(text)) return -1;
  const auto manifest = kestrix::validate_manifest(text);
  if (!manifest) {
    expect(manifest.error().starts_with("manifest_error: "), "error without its prefix");
    return 0;
  }
  check_model(*manifest);

  const kestrix::TraceReport report = kestrix::trace(*manifest, kestrix::ScanResult{});
  std::vector<const kestrix::RequirementTrace*> requirements;
  for (const kestrix::RequirementTrace& requirement : report.requirements) {
    requirements.push_back(&requirement);
  }
  std::vector<const kestrix::Finding*> findings;
  for (const kestrix::Finding& finding : report.findings) findings.push_back(&finding);
  kestrix::render_report_text(report, requirements, findings);
  kestrix::render_report_json(report, requirements, findings);

  const kestrix::AgentReview lint = kestrix::lint_requirements(*manifest);
  kestrix::render_lint_text(lint.findings, lint.queued, lint.prompt);
  kestrix::render_agent_json(lint.findings, lint.prompt);
  return 0;
}
