// Fuzzes the manifest text through validation and on into everything that reads the model alone:
// the trace without evidence, its reports, and the lint.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

#include "invariant.hpp"
#include "lint.hpp"
#include "manifest.hpp"
#include "output.hpp"
#include "text.hpp"
#include "trace.hpp"

namespace {

using kestrix::expect_invariant;

// What validation promises every consumer of the model.
void check_model(const kestrix::Manifest& manifest) {
  const kestrix::StageSet known = kestrix::known_stages(manifest);
  // Views into the manifest's requirement ids, filled by the first loop and read again by the
  // sign-off loop, so that loop must come after it.
  std::unordered_set<std::string_view> ids;
  for (const kestrix::Requirement& requirement : manifest.requirements) {
    // insert reports false for an id already seen, so a second requirement with the same id fails
    // the check.
    expect_invariant(ids.insert(requirement.id).second, "duplicate requirement id accepted");
    for (const std::string& stage : requirement.required_stages) {
      expect_invariant(known.contains(stage), "unknown required stage accepted");
    }
    // A requirement may have no type; only a present one is checked.
    if (requirement.type) expect_invariant(kestrix::is_type_name(*requirement.type), "bad type accepted");
  }
  for (const kestrix::StageDef& stage : manifest.stages) {
    expect_invariant(kestrix::is_stage_name(stage.name), "bad custom stage name accepted");
  }
  for (const kestrix::Signoff& signoff : manifest.signoffs) {
    expect_invariant(ids.contains(signoff.requirement), "sign-off of an undeclared requirement accepted");
    expect_invariant(known.contains(signoff.stage), "sign-off of an unknown stage accepted");
  }
  for (const std::string& root : manifest.scan_roots) {
    expect_invariant(!root.starts_with('/'), "absolute scan root accepted");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The manifest is read as UTF-8 before it is validated; other bytes never get this far.
  if (!kestrix::is_valid_utf8(text)) return -1;
  const auto manifest = kestrix::validate_manifest(text);
  // On failure the error text must carry its prefix, and with no model to check the input ends
  // here.
  if (!manifest) {
    expect_invariant(manifest.error().starts_with("manifest_error: "), "error without its prefix");
    return 0;
  }
  check_model(*manifest);

  // An empty ScanResult traces the model with no tags found, so the report comes from the manifest
  // alone.
  const kestrix::TraceReport report = kestrix::trace(*manifest, kestrix::ScanResult{});
  // Pointers into report, which outlives them here; every requirement and finding is passed, so
  // the renderers see the whole report.
  std::vector<const kestrix::RequirementTrace*> requirements;
  for (const kestrix::RequirementTrace& requirement : report.requirements) {
    requirements.push_back(&requirement);
  }
  std::vector<const kestrix::Finding*> findings;
  for (const kestrix::Finding& finding : report.findings) findings.push_back(&finding);
  // The rendered results are dropped: what is tested is that rendering finishes without breaking
  // an invariant.
  kestrix::render_report_text(report, requirements, findings);
  kestrix::render_report_json(report, requirements, findings);

  const kestrix::AgentReview lint = kestrix::lint_requirements(*manifest);
  kestrix::render_lint_text(lint.findings, lint.queued, lint.prompt);
  kestrix::render_agent_json(lint.findings, lint.prompt);
  return 0;
}
