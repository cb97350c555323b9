// The requirement-quality lint: fixed tests on requirement titles that become findings, and the
// prompt that hands the rest of the judgement to an agent.
#include "lint.hpp"

#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "text.hpp"

namespace kestrix {
namespace {

// The inclusive limits of the accepted number of words in a title.
constexpr std::size_t min_words = 3;
constexpr std::size_t max_words = 25;

// Every member of a group of identical titles names the others: with all of them named, a
// manifest of 20,000 copies of one title made 4 GB of lint output, so a message names the first
// few and counts the rest.
constexpr std::size_t max_listed_duplicates = 10;

// Checked in this order; the first that occurs is reported.
constexpr std::array<std::string_view, 4> placeholder_markers{"TBD", "TODO", "FIXME", "XXX"};
constexpr std::array<std::string_view, 4> trailing_suffixes{"etc.", "etc", "...", "\u2026"};

// The tests that look at one title alone, in the order their findings are collected.
constexpr std::array<std::optional<Finding> (*)(const Requirement&, std::string_view), 4>
    title_checks{check_length, check_contains_and, check_tbd_todo, check_trailing_etc};

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Maps a to z onto A to Z and every other byte onto the unit of the same value.
std::u16string ascii_upper(std::string_view text) {
  std::u16string upper;
  upper.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    upper.push_back(static_cast<char16_t>(byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte));
  }
  return upper;
}

// The title upper-cased by the full Unicode mapping of the root locale, as UTF-16 (the markers
// sought in it are ASCII, so they are found there as well as in UTF-8). A character may become
// several, and some non-ASCII characters become ASCII letters (U+FB01 gives "FI"), so only an
// all-ASCII title may take the plain byte mapping.
std::u16string upper_case(std::string_view title) {
  // ICU counts in int32_t; a title beyond that keeps its non-ASCII characters as they are.
  if (is_ascii(title) || title.size() > INT32_MAX) return ascii_upper(title);
  UErrorCode status = U_ZERO_ERROR;
  // A UTF-16 text never has more units than its UTF-8 form has bytes.
  std::u16string wide(title.size(), u'\0');
  int32_t wide_length = 0;
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_length, title.data(),
                       static_cast<int32_t>(title.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return ascii_upper(title);
  std::u16string upper(wide.size(), u'\0');
  int32_t upper_length = u_strToUpper(upper.data(), static_cast<int32_t>(upper.size()), wide.data(),
                                      wide_length, "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {  // the mapping made the text longer
    status = U_ZERO_ERROR;
    upper.resize(static_cast<std::size_t>(upper_length));
    upper_length = u_strToUpper(upper.data(), upper_length, wide.data(), wide_length, "", &status);
  }
  if (U_FAILURE(status)) return ascii_upper(title);
  upper.resize(static_cast<std::size_t>(upper_length));
  return upper;
}

// Whether the ASCII marker occurs in upper, unit for byte.
bool contains_marker(std::u16string_view upper, std::string_view marker) {
  return !std::ranges::search(upper, marker, [](char16_t unit, char byte) {
            return unit == static_cast<unsigned char>(byte);
          }).empty();
}

std::size_t count_words(std::string_view title) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < title.size();) {
    const Decoded d = decode_utf8(title, i);
    const bool space = is_white_space(d.value);
    if (!space && !in_word) ++words;
    in_word = !space;
    i += d.length;
  }
  return words;
}

bool has_title(const Requirement& requirement) {
  return requirement.title && !trim_white_space(*requirement.title).empty();
}

}  // namespace

Finding quality_finding(const Requirement& requirement, std::string_view criterion,
                        std::string message) {
  return Finding{
      .code = FindingCode::requirement_quality,
      .message = std::move(message),
      .requirement_id = requirement.id,
      .criterion = std::string(criterion),
      .severity = requirement.priority,
  };
}

std::optional<Finding> check_length(const Requirement& requirement, std::string_view title) {
  const std::size_t words = count_words(title);
  const std::string bounds =
      "; want " + std::to_string(min_words) + "..=" + std::to_string(max_words);
  if (words < min_words) {
    return quality_finding(requirement, "length",
                           "title is " + std::to_string(words) + " word(s)" + bounds);
  }
  if (words > max_words) {
    return quality_finding(requirement, "length",
                           "title is " + std::to_string(words) + " words" + bounds);
  }
  return std::nullopt;
}

std::optional<Finding> check_contains_and(const Requirement& requirement, std::string_view title) {
  if (ascii_lower(title).find(" and ") == std::string::npos) return std::nullopt;
  return quality_finding(requirement, "contains-and",
                         "title contains ' and ' \u2014 may smuggle multiple capabilities");
}

std::optional<Finding> check_tbd_todo(const Requirement& requirement, std::string_view title) {
  const std::u16string upper = upper_case(title);
  for (const std::string_view marker : placeholder_markers) {
    if (contains_marker(upper, marker)) {
      return quality_finding(requirement, "tbd-todo",
                             "title contains placeholder marker '" + std::string(marker) + "'");
    }
  }
  return std::nullopt;
}

std::optional<Finding> check_trailing_etc(const Requirement& requirement, std::string_view title) {
  const std::string end = ascii_lower(trim_white_space_end(title));
  for (const std::string_view suffix : trailing_suffixes) {
    if (end.ends_with(suffix)) {
      return quality_finding(
          requirement, "trailing-etc",
          "title ends with '" + std::string(suffix) + "' \u2014 signals incompleteness");
    }
  }
  return std::nullopt;
}

std::vector<Finding> check_duplicate_titles(const std::vector<Requirement>& requirements) {
  // Trimmed title -> indices of its requirements in manifest order; the views point into
  // requirements, which outlives the map.
  std::unordered_map<std::string_view, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < requirements.size(); ++i) {
    if (has_title(requirements[i])) {
      groups[trim_white_space(*requirements[i].title)].push_back(i);
    }
  }
  // How often each id occurs in each group, so that the number of others is known without a
  // walk over the group for every member.
  std::unordered_map<std::string_view, std::unordered_map<std::string_view, std::size_t>> ids_in;
  for (const auto& [title, group] : groups) {
    if (group.size() < 2) continue;
    auto& counts = ids_in[title];
    for (const std::size_t member : group) ++counts[requirements[member].id];
  }
  std::vector<Finding> findings;
  for (const Requirement& requirement : requirements) {
    if (!has_title(requirement)) continue;
    const std::string_view title = trim_white_space(*requirement.title);
    const std::vector<std::size_t>& group = groups.at(title);
    if (group.size() < 2) continue;
    const std::size_t others = group.size() - ids_in.at(title).at(requirement.id);
    std::size_t listed = 0;
    std::string ids;
    for (std::size_t k = 0; k < group.size() && listed < max_listed_duplicates; ++k) {
      const std::string& id = requirements[group[k]].id;
      if (id == requirement.id) continue;
      if (listed > 0) ids += ", ";
      ids += id;
      ++listed;
    }
    if (listed < others) ids += ", and " + std::to_string(others - listed) + " more";
    findings.push_back(quality_finding(
        requirement, "duplicate-titles",
        "title is identical to " + std::to_string(others) + " other requirement(s): " + ids));
  }
  return findings;
}

std::vector<Finding> quality_checks(const Manifest& manifest) {
  std::vector<Finding> findings;
  for (const Requirement& requirement : manifest.requirements) {
    if (!has_title(requirement)) continue;
    for (const auto check : title_checks) {
      std::optional<Finding> finding = check(requirement, *requirement.title);
      if (finding) findings.push_back(std::move(*finding));
    }
  }
  std::vector<Finding> duplicates = check_duplicate_titles(manifest.requirements);
  findings.insert(findings.end(), std::make_move_iterator(duplicates.begin()),
                  std::make_move_iterator(duplicates.end()));
  const auto key = [](const Finding& finding) {
    return std::tie(finding.requirement_id, finding.criterion);
  };
  std::ranges::stable_sort(findings, std::less<>{}, key);
  return findings;
}

std::string quality_prompt(const Manifest& manifest) {
  std::string prompt;
  prompt += "# Requirement quality review\n\nYou are reviewing ";
  prompt += std::to_string(manifest.requirements.size());
  prompt +=
      " requirement(s) from `kestrix.toml` against a quality\n"
      "rubric. Deterministic checks (length, contains-and, tbd-todo, duplicate-titles,\n"
      "trailing-etc) have already run and surfaced as `requirement_quality` findings on\n"
      "this command's output. Your task is the rubric items below.\n"
      "\n"
      "## Rubric\n"
      "\n"
      "- **singular** \u2014 describes one capability; no smuggled \"and\"/\"or\" across "
      "distinct actions.\n"
      "- **verifiable** \u2014 states an observable behavior a test or reviewer could confirm.\n"
      "- **atomic** \u2014 cannot be split into two requirements without losing meaning.\n"
      "- **active-voice** \u2014 clear subject and active verb.\n"
      "\n"
      "If a criterion is borderline or doesn't apply, abstain \u2014 only emit findings for\n"
      "clear concerns.\n"
      "\n"
      "## Requirements\n"
      "\n";
  for (const Requirement& requirement : manifest.requirements) {
    prompt += "### ";
    prompt += requirement.id;
    prompt += "\n- Title: ";
    prompt += requirement.title ? *requirement.title : "(missing)";
    prompt += "\n- Required stages: ";
    for (std::size_t i = 0; i < requirement.required_stages.size(); ++i) {
      if (i > 0) prompt += ", ";
      prompt += requirement.required_stages[i];
    }
    prompt += "\n\n";
  }
  prompt +=
      "## How to report back\n"
      "\n"
      "For every (requirement, failing criterion) pair, emit one finding:\n"
      "\n"
      "    {\n"
      "      \"code\": \"requirement_quality\",\n"
      "      \"requirementId\": \"REQ-...\",\n"
      "      \"criterion\": \"singular\" | \"verifiable\" | \"atomic\" | \"active-voice\",\n"
      "      \"message\": \"<short reason>\",\n"
      "      \"suggestedRevision\": \"<optional rewrite>\"\n"
      "    }\n"
      "\n"
      "Wrap your response as { \"findings\": [ ... ] } listing only your concerns; the\n"
      "deterministic findings above don't need to be repeated.\n";
  return prompt;
}

AgentReview lint_requirements(const Manifest& manifest) {
  return AgentReview{
      .findings = quality_checks(manifest),
      .prompt = quality_prompt(manifest),
      .queued = manifest.requirements.size(),
  };
}

}  // namespace kestrix
