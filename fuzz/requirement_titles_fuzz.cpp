// Fuzzes the reading of requirement titles from a manifest text, current or at a revision.
#include <cstdint>
#include <string_view>

#include "invariant.hpp"
#include "manifest.hpp"
#include "text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Both the file read and git's output come decoded as UTF-8.
  const std::string text = kestrix::lossy_utf8(bytes);
  const auto titles = kestrix::requirement_titles(text);
  kestrix::expect_invariant(titles || titles.error().starts_with("parse manifest at ref: "),
                            "title error without its prefix");
  return 0;
}
