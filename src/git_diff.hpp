// Change scoping through git: added lines since a revision, and requirements whose title is new
// or changed since it. git runs as a child process, never through a shell.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace kestrix {

// Path, "/" between components, to the added line numbers (from 1) of that file.
using ChangedLines = std::unordered_map<std::string, std::unordered_set<std::uint64_t>>;

// Keys relative to root (the current directory); paths outside it are dropped.
std::expected<ChangedLines, std::string> changed_lines(const std::filesystem::path& root,
                                                       std::string_view revision);
std::expected<std::unordered_set<std::string>, std::string> changed_requirement_ids(
    const std::filesystem::path& root, std::string_view revision);

std::expected<std::string, std::string> show_prefix(const std::filesystem::path& root);
// The file's text at the revision, or none when git reports it absent there.
std::expected<std::optional<std::string>, std::string> show_file(const std::filesystem::path& root,
                                                                 std::string_view revision,
                                                                 std::string_view path);
// Keys as git writes them, relative to the top of the work tree.
ChangedLines parse_unified_diff(std::string_view diff);

}  // namespace kestrix
