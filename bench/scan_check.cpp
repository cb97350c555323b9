// A randomised comparison of scan_text, which works on the whole text at once, with the plain
// line-by-line reading of the same rules (scan_text_by_lines), on many more texts than the test
// suite reads. bench/run runs it before it times anything: a fast scan must find exactly what the
// slow one finds.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "manifest.hpp"
#include "scan.hpp"
#include "scan_reference.hpp"
#include "scan_sample_text.hpp"

namespace kestrix {
namespace {

std::string show(const ScanResult& result) {
  std::string out;
  for (const Tag& tag : result.tags) {
    out += "  tag " + tag.stage + " " + tag.id + " line " + std::to_string(tag.line) + "\n";
  }
  for (const MalformedTag& place : result.malformed) {
    out += "  malformed line " + std::to_string(place.line) + "\n";
  }
  return out;
}

}  // namespace
}  // namespace kestrix

// Usage: kestrix_scan_check [CASES]; exit 1 on the first difference, which it prints.
int main(int argc, char** argv) {
  using namespace kestrix;
  const long cases = argc > 1 ? std::atol(argv[1]) : 200000;
  const StageSet stages = stage_set({StageDef{.name = "review", .description = std::nullopt}});
  testing::Random random{.state = 42};
  for (long i = 0; i < cases; ++i) {
    const std::string text = testing::random_text(random);
    const FileKind kind = testing::all_file_kinds[random.below(std::size(testing::all_file_kinds))];
    ScanResult fast;
    scan_text(text, kind, "f", stages, fast);
    const ScanResult slow = scan_text_by_lines(text, kind, "f", stages);
    if (!(fast == slow)) {
      std::printf("scan_text differs from the line-by-line reading (case %ld, kind %d)\n", i,
                  static_cast<int>(kind));
      std::printf("text:\n%s\nscan_text:\n%sline by line:\n%s", text.c_str(), show(fast).c_str(),
                  show(slow).c_str());
      return EXIT_FAILURE;
    }
  }
  std::printf("scan_text agrees with the line-by-line reading on %ld random texts\n", cases);
  return EXIT_SUCCESS;
}
