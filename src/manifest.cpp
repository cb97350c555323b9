// The requirements manifest: priorities, stage names and orders, the generic TOML record reader,
// and the loading and validation of kestrix.toml.
#include "manifest.hpp"

#include <algorithm>

namespace kestrix {
namespace {

// Shared by the stage and type name tests: a first character from one ASCII letter range, then
// letters of that range, digits, "_" or "-".
bool is_name(std::string_view text, char first, char last) {
  if (text.empty() || text.front() < first || text.front() > last) return false;
  return std::ranges::all_of(text.substr(1), [&](char c) {
    return (c >= first && c <= last) || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

}  // namespace

std::optional<Priority> parse_priority(std::string_view text) {
  if (text == "must") return Priority::must;
  if (text == "should") return Priority::should;
  if (text == "could") return Priority::could;
  return std::nullopt;
}

std::string_view priority_name(Priority priority) {
  switch (priority) {
    case Priority::could:
      return "could";
    case Priority::should:
      return "should";
    case Priority::must:
      return "must";
  }
  return "must";  // unreachable: every enumerator returns above
}

bool is_stage_name(std::string_view text) { return is_name(text, 'a', 'z'); }
bool is_type_name(std::string_view text) { return is_name(text, 'A', 'Z'); }

StageSet stage_set(const std::vector<StageDef>& stages) {
  StageSet set(BUILTIN_STAGES.begin(), BUILTIN_STAGES.end());
  for (const StageDef& stage : stages) set.insert(stage.name);
  return set;
}

StageSet known_stages(const Manifest& manifest) { return stage_set(manifest.stages); }

std::vector<std::string> stage_order(const Manifest& manifest) {
  std::vector<std::string> order(BUILTIN_STAGES.begin(), BUILTIN_STAGES.end());
  std::vector<std::string> custom;
  custom.reserve(manifest.stages.size());
  for (const StageDef& stage : manifest.stages) custom.push_back(stage.name);
  std::ranges::stable_sort(custom);
  order.insert(order.end(), custom.begin(), custom.end());
  return order;
}

}  // namespace kestrix
