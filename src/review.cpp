// The tag-placement review: every file evidence of the trace listed in a prompt for an agent,
// which judges whether each tag sits on code that serves its requirement at its stage.
#include "review.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <tuple>
#include <variant>

namespace kestrix {
namespace {

// One tag placement; the views point into the traces the prompt is built from.
struct Row {
  // A view into a key of the requirement's stages map. It stays valid only while the traces passed
  // to tag_review_prompt are alive and unchanged.
  std::string_view stage;
  std::string_view path;
  std::uint64_t line = 0;
};

}  // namespace

TraceReport evidence_on_changed_lines(TraceReport report, const ChangedLines& changed) {
  for (RequirementTrace& requirement : report.requirements) {
    for (auto& [stage, status] : requirement.stages) {
      // The predicate returns true to erase. Entries that survive keep their relative order, and
      // the stage itself stays in the map even when its evidence list becomes empty.
      std::erase_if(status.evidence, [&](const Evidence& evidence) {
        const auto* file = std::get_if<Evidence::File>(&evidence.value);
        // Any evidence that is not a file location, such as a URL, has no line to match, so it is
        // always removed.
        if (file == nullptr) return true;
        const auto lines = changed.find(file->path);
        // File evidence is kept only when its path has an entry in changed and that entry's line
        // set contains the evidence line. A path that is missing from changed drops every entry
        // for that file.
        return lines == changed.end() || !lines->second.contains(file->line);
      });
    }
  }
  // The report was taken by value, so the caller's report is untouched and the filtered copy is
  // returned.
  return report;
}

// The requirement blocks are built before the header because the header states the total row
// count, which is only known once every block is done.
std::string tag_review_prompt(const std::vector<RequirementTrace>& requirements) {
  std::uint64_t row_count = 0;
  std::string blocks;
  std::vector<Row> rows;
  for (const RequirementTrace& requirement : requirements) {
    // One rows buffer is reused across requirements. Clearing it keeps its capacity.
    rows.clear();
    for (const auto& [stage, status] : requirement.stages) {
      for (const Evidence& evidence : status.evidence) {
        if (const auto* file = std::get_if<Evidence::File>(&evidence.value)) {
          rows.push_back(Row{.stage = stage, .path = file->path, .line = file->line});
        }
      }
    }
    // A requirement with no file evidence gets no heading at all.
    if (rows.empty()) continue;
    row_count += rows.size();
    const auto key = [](const Row& row) { return std::tie(row.stage, row.path, row.line); };
    // Sorts by stage, then path, then line. Because the sort is stable, equal keys keep their
    // evidence order, so duplicates stay adjacent.
    std::ranges::stable_sort(rows, std::less<>{}, key);
    blocks += "### ";
    blocks += requirement.id;
    blocks += " \u2014 ";
    blocks += requirement.title ? *requirement.title : "(no title)";
    blocks += '\n';
    for (const Row& row : rows) {
      blocks += "- ";
      blocks += row.stage;
      blocks += "  ";
      blocks += row.path;
      blocks += ':';
      blocks += std::to_string(row.line);
      blocks += '\n';
    }
    blocks += '\n';
  }

  std::string prompt;
  // Reserves room for the blocks plus the fixed text, so the appends below rarely reallocate.
  prompt.reserve(blocks.size() + 3000);
  prompt += "# Tag placement review\n\nYou are reviewing ";
  prompt += std::to_string(row_count);
  prompt +=
      " tag placement(s) from a kestrix run. Each row below is one piece of file evidence the "
      "scanner found: a requirement, the stage it claims to satisfy, and the location of the "
      "tag.\n"
      "\n"
      "Your job: open each file at the given line, read enough surrounding code to judge intent, "
      "and decide whether the tagged code actually serves the named requirement at the named "
      "stage. Flag tags that look wrong; abstain when uncertain.\n"
      "\n"
      "If your runtime supports spawning subagents, consider doing so to parallelize the work "
      "\u2014 each requirement section below is independent.\n"
      "\n"
      "## Rubric \u2014 `tag-placement`\n"
      "\n"
      "Emit a finding when:\n"
      "- the tagged code is not for the named requirement (e.g. `[impl->REQ-LOGIN-001]` sits on "
      "a logout helper),\n"
      "- the stage is wrong for the code (e.g. `[unit->REQ-X]` on production code, or "
      "`[impl->REQ-X]` inside a test),\n"
      "- the tagged code is a stub or `todo!()` that does not implement the claimed behavior,\n"
      "- the code has drifted away from the requirement title since the tag was placed.\n"
      "\n"
      "If a tag is borderline or context-dependent, abstain. False positives are more costly "
      "than misses here \u2014 only flag clear mistakes.\n"
      "\n"
      "## Tag placements to review\n"
      "\n";
  // blocks is empty only when no requirement has file evidence, and in that case row_count is 0.
  if (blocks.empty()) {
    prompt += "(No file-evidence tags found in scan.)\n\n";
  } else {
    prompt += blocks;
    prompt +=
        "External (signoff URL) evidence is not in this list \u2014 it is a manifest-declared "
        "pointer with no source location to misplace. Verifying the URL itself is out of scope "
        "for this review.\n"
        "\n";
  }
  prompt +=
      "## How to report back\n"
      "\n"
      "For each clear concern, emit one finding:\n"
      "\n"
      "    {\n"
      "      \"code\": \"requirement_quality\",\n"
      "      \"requirementId\": \"REQ-...\",\n"
      "      \"stage\": \"doc\" | \"impl\" | \"unit\" | \"int\" | \"<custom>\",\n"
      "      \"path\": \"src/...\",\n"
      "      \"line\": 12,\n"
      "      \"criterion\": \"tag-placement\",\n"
      "      \"message\": \"<short reason>\",\n"
      "      \"suggestedAction\": \"remove\" | \"move\" | \"fix-stage\" | \"rewrite-code\" | null\n"
      "    }\n"
      "\n"
      "Wrap your response as `{ \"findings\": [ ... ] }`. Read the files yourself with\n"
      "your editor tools \u2014 this prompt deliberately does not include source snippets.\n";
  return prompt;
}

AgentReview build_tag_review(const TraceReport& report) {
  std::uint64_t queued = 0;
  for (const RequirementTrace& requirement : report.requirements) {
    for (const auto& [stage, status] : requirement.stages) {
      // Counts the same Evidence::File entries that tag_review_prompt lists. This makes queued
      // equal the count stated in the prompt's header.
      queued +=
          static_cast<std::uint64_t>(std::ranges::count_if(status.evidence, [](const Evidence& e) {
            return std::holds_alternative<Evidence::File>(e.value);
          }));
    }
  }
  // The findings are left empty because the agent's reply is what would supply them.
  return AgentReview{
      .findings = {},
      .prompt = tag_review_prompt(report.requirements),
      .queued = queued,
  };
}

}  // namespace kestrix
