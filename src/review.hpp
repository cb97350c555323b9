// The tag-placement review: every file evidence of the trace in a prompt for an agent reviewer,
// optionally narrowed to the lines a change added.
#pragma once

#include <string>
#include <vector>

#include "git_diff.hpp"
#include "lint.hpp"
#include "trace.hpp"

namespace kestrix {

// Keeps only the file evidence on a changed line, in its order, and drops every URL; completeness
// and findings stay as the trace made them.
TraceReport evidence_on_changed_lines(TraceReport report, const ChangedLines& changed);

// Its findings are always empty; queued is the number of file evidence entries.
AgentReview build_tag_review(const TraceReport& report);
std::string tag_review_prompt(const std::vector<RequirementTrace>& requirements);

}  // namespace kestrix
