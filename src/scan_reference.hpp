// The scan's rules read plainly, line by line, as a person would apply them: every line, every
// comment segment, every bracket candidate. The reference that scan_text, which takes shortcuts
// over the whole text, must agree with exactly; slow, so only tests, benchmarks and fuzzing run it.
#pragma once

#include <string_view>

#include "manifest.hpp"
#include "scan.hpp"

namespace kestrix {

// What scan_text(text, kind, path, known_stages, result) appends to an empty result.
ScanResult scan_text_by_lines(std::string_view text, FileKind kind, std::string_view path,
                              const StageSet& known_stages);

}  // namespace kestrix
