// Rendering: the text reports and the JSON documents. Renderers return the whole text; text ends
// with its own line break, JSON has none (the run adds one).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "trace.hpp"

namespace kestrix {

std::string finding_line(const Finding& finding);
std::string evidence_text(const Evidence& evidence);
std::string stage_tokens(const RequirementTrace& trace, const std::vector<std::string>& stage_order);

// The report of list and check: summary over the whole report, then the given requirements and
// findings in the given order.
std::string render_report_text(const TraceReport& report,
                               const std::vector<const RequirementTrace*>& requirements,
                               const std::vector<const Finding*>& findings);
std::string render_trace_text(const RequirementTrace& trace,
                              const std::vector<const Finding*>& findings,
                              const std::vector<std::string>& stage_order);
std::string render_agent_text(std::string_view title, const std::vector<Finding>& findings,
                              std::uint64_t queued, std::string_view noun,
                              std::string_view prompt);
std::string render_lint_text(const std::vector<Finding>& findings, std::uint64_t queued,
                             std::string_view prompt);

std::map<std::string, std::uint64_t> counts_by_type(const std::vector<RequirementTrace>& traces);
std::string render_report_json(const TraceReport& report,
                               const std::vector<const RequirementTrace*>& requirements,
                               const std::vector<const Finding*>& findings);
std::string render_trace_json(const TraceReport& report,
                              const std::vector<const RequirementTrace*>& requirements);
std::string render_agent_json(const std::vector<Finding>& findings, std::string_view prompt);

}  // namespace kestrix
