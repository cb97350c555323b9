// The revision words of --changed-since, what kestrix takes as REV: the check of the word, its
// resolution through git, and what review and lint refuse from what it names.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrix {

// The manifest's path from the root, now and at the revision.
inline constexpr std::string_view manifest_file = "kestrix.toml";

// Refuses a word that names nothing whatever the repository holds: empty, or "--".
std::expected<void, std::string> check_revision(std::string_view revision);

// The refusal of a word whose diff is the combined diff of a merge against all its parents.
std::string combined_diff_refused(std::string_view revision);

// Refuses, with git run in root, a word that gives git diff no commit or tree to compare with.
std::expected<void, std::string> check_diff_revision(const std::filesystem::path& root,
                                                     std::string_view revision);

// The manifest's text in the one commit or tree that the revision names, or none when it has
// none; any other word is refused.
std::expected<std::optional<std::string>, std::string> base_manifest(
    const std::filesystem::path& root, std::string_view revision);

}  // namespace kestrix
