// Fuzzes one file's text through the scan in every file kind, and compares what scan_text records
// with the plain line-by-line reading of the same rules, scan_text_by_lines.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "invariant.hpp"
#include "scan.hpp"
#include "scan_reference.hpp"
#include "scan_tags.hpp"
#include "text.hpp"

namespace {

constexpr kestrix::FileKind kinds[] = {
    kestrix::FileKind::rs, kestrix::FileKind::c,     kestrix::FileKind::js,  kestrix::FileKind::py,
    kestrix::FileKind::md, kestrix::FileKind::cmake, kestrix::FileKind::yml, kestrix::FileKind::sh,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Files are read as UTF-8; one that is not never reaches the scan.
  if (!kestrix::is_valid_utf8(text)) return -1;
  const kestrix::StageSet stages =
      kestrix::stage_set({kestrix::StageDef{.name = "perf", .description = std::nullopt}});
  for (const kestrix::FileKind kind : kinds) {
    kestrix::ScanResult result;
    kestrix::scan_text(text, kind, "f", stages, result);
    for (const kestrix::Tag& tag : result.tags) {
      kestrix::expect_invariant(stages.contains(tag.stage) && kestrix::is_requirement_id(tag.id),
                                "tag of a known stage and a requirement id");
    }
    kestrix::expect_invariant(result == kestrix::scan_text_by_lines(text, kind, "f", stages),
                              "scan_text agrees with the line-by-line reading");
  }
  return 0;
}
