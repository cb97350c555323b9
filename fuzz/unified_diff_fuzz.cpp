// Fuzzes the unified-diff parser, which reads git's output.
#include <cstdint>
#include <string_view>

#include "git_diff.hpp"
#include "invariant.hpp"
#include "text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // git's output reaches the parser decoded, every invalid sequence replaced.
  const std::string diff = kestrix::lossy_utf8(bytes);
  const kestrix::ChangedLines changed = kestrix::parse_unified_diff(diff);
  for (const auto& [path, lines] : changed) {
    // An entry is made only for a recorded line, and line numbers start at 1.
    kestrix::expect_invariant(!lines.empty() && !lines.contains(0), "changed lines from 1");
  }
  return 0;
}
