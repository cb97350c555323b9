// The evidence scan, the area's entry: the tags and malformed places found below the scan roots,
// and the scan of one file's text that finds them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "manifest.hpp"
#include "scan_kinds.hpp"

namespace kestrix {

struct Tag {
  std::string stage;
  std::string id;
  std::string path;
  std::uint64_t line = 0;
  bool operator==(const Tag&) const = default;
};

struct MalformedTag {
  std::string path;
  std::uint64_t line = 0;
  bool operator==(const MalformedTag&) const = default;
};

struct ScanError {
  std::string path;
  std::string message;
  bool operator==(const ScanError&) const = default;
};

struct ScanResult {
  std::vector<Tag> tags;
  std::vector<MalformedTag> malformed;  // at most one per line of one file visit
  std::vector<ScanError> errors;
  bool operator==(const ScanResult&) const = default;
};

// Walks every scan root below root and scans each file of a known kind; never fails: walk and
// read failures become ScanError entries.
ScanResult scan(const std::filesystem::path& root, const std::vector<std::string>& scan_roots,
                const StageSet& known_stages);

// Scans one file's whole text, appending its tags and malformed places to result.
void scan_text(std::string_view text, FileKind kind, std::string_view path,
               const StageSet& known_stages, ScanResult& result);

}  // namespace kestrix
