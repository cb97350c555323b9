// Fuzzes the unified-diff reader, which reads git's output as it arrives.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "diff_repair.hpp"
#include "git_diff.hpp"
#include "invariant.hpp"
#include "text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view diff(reinterpret_cast<const char*>(data), size);
  kestrix::UnifiedDiffReader whole;
  whole.read(diff);
  const bool combined = whole.combined();
  const kestrix::ChangedLines changed = whole.finish();
  for (const auto& [path, lines] : changed) {
    // An entry is made only for a recorded line, and line numbers start at 1.
    kestrix::expect_invariant(!lines.empty() && !lines.contains(0), "changed lines from 1");
  }
  // Where the pieces end must not matter, nor, in text of the form git writes, whether its
  // invalid UTF-8 was repaired before.
  kestrix::UnifiedDiffReader reader;
  std::string_view rest = diff;
  for (std::size_t i = 0; !rest.empty(); ++i) {
    const std::size_t length = std::min(rest.size(), 1 + (size + i * 7) % 13);
    reader.read(rest.substr(0, length));
    rest.remove_prefix(length);
  }
  kestrix::expect_invariant(reader.combined() == combined, "pieces tell a combined diff alike");
  kestrix::expect_invariant(reader.finish() == changed, "pieces read as the whole text");
  if (!kestrix::testing::mixes_escaped_and_invalid_bytes(diff)) {
    kestrix::expect_invariant(kestrix::parse_unified_diff(kestrix::lossy_utf8(diff)) == changed,
                              "repaired text read alike");
  }
  return 0;
}
