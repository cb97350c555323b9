// Seeded random texts for comparing scan_text with its line-by-line reference: made of the pieces
// that matter to some comment style or to tags, and of filler that matters to none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "random.hpp"
#include "scan_kinds.hpp"

namespace kestrix::testing {

inline constexpr FileKind all_file_kinds[] = {FileKind::rs,  FileKind::c,  FileKind::js,
                                              FileKind::py,  FileKind::md, FileKind::cmake,
                                              FileKind::yml, FileKind::sh};

// Every piece is valid UTF-8, so every text is, as every scanned file is.
inline constexpr std::string_view sample_pieces[] = {
    "/",
    "*",
    "\"",
    "\\",
    "\n",
    "\r\n",
    "\r",
    "#",
    "'",
    "[",
    "]",
    "->",
    "-",
    ">",
    " ",
    "\t",
    "a",
    "impl",
    "doc",
    "review",
    "REQ-1",
    "REQ-A-2",
    "req-1",
    "x = y;",
    "\"\"\"",
    "'''",
    "/*",
    "*/",
    "//",
    "\xC2\xA0",
    "\xE2\x80\x83",
    "\xC3\xA9",
    "[impl->REQ-1]",
    "[doc->REQ-2]",
    "[a->b]",
    "[review->REQ-9]",
    "[ impl->REQ-1]",
    "v[w->x]",
    "code code code code code code code code code code code code code code ",
};

// Mostly short texts, and one in eight up to ten times longer, so the byte search's wide steps
// and their tails both run.
inline std::string random_text(Random& random) {
  std::string text;
  const std::size_t count = random.below(8) == 0 ? random.below(800) : random.below(80);
  for (std::size_t i = 0; i < count; ++i) {
    text += sample_pieces[random.below(std::size(sample_pieces))];
  }
  return text;
}

}  // namespace kestrix::testing
