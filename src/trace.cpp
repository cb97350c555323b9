// The trace: evidence per requirement and stage, findings and their orders, and the summary.
#include "trace.hpp"

#include <algorithm>

namespace kestrix {

bool is_complete(const RequirementTrace& trace) {
  return std::ranges::all_of(trace.required_stages, [&](const std::string& stage) {
    const auto status = trace.stages.find(stage);
    return status != trace.stages.end() && status->second.complete;
  });
}

TraceSummary summarize(const TraceReport& report) {
  const auto complete = static_cast<std::uint64_t>(std::ranges::count_if(
      report.requirements, [](const RequirementTrace& trace) { return is_complete(trace); }));
  const std::uint64_t total = report.requirements.size();
  return TraceSummary{.total = total,
                      .complete = complete,
                      .incomplete = total - complete,
                      .findings = report.findings.size()};
}

}  // namespace kestrix
