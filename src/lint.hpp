// The requirement-quality lint: five fixed title criteria and the prompt for an agent reviewer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest.hpp"
#include "trace.hpp"

namespace kestrix {

// The result of lint and review.
struct AgentReview {
  std::vector<Finding> findings;
  std::string prompt;
  std::uint64_t queued = 0;
};

// Titles are valid UTF-8, as load_manifest guarantees.
AgentReview lint_requirements(const Manifest& manifest);
std::vector<Finding> quality_checks(const Manifest& manifest);
std::optional<Finding> check_length(const Requirement& requirement, std::string_view title);
std::optional<Finding> check_contains_and(const Requirement& requirement, std::string_view title);
std::optional<Finding> check_tbd_todo(const Requirement& requirement, std::string_view title);
std::optional<Finding> check_trailing_etc(const Requirement& requirement, std::string_view title);
std::vector<Finding> check_duplicate_titles(const std::vector<Requirement>& requirements);
Finding quality_finding(const Requirement& requirement, std::string_view criterion,
                        std::string message);
std::string quality_prompt(const Manifest& manifest);

}  // namespace kestrix
