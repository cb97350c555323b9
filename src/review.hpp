// The tag-placement review: every file evidence of the trace in a prompt for an agent reviewer.
#pragma once

#include <string>
#include <vector>

#include "lint.hpp"
#include "trace.hpp"

namespace kestrix {

// Its findings are always empty; queued is the number of file evidence entries.
AgentReview build_tag_review(const TraceReport& report);
std::string tag_review_prompt(const std::vector<RequirementTrace>& requirements);

}  // namespace kestrix
