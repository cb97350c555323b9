// Where repairing a diff's invalid UTF-8 before reading it may change what the reader makes of
// it: shared by the unified-diff test and fuzz target, which hold that it changes nothing else.
#pragma once

#include <cstddef>
#include <string_view>

#include "text.hpp"

namespace kestrix::testing {

// Whether a line beginning '+++ "' holds an octal escape of a byte from 0x80 and is not valid
// UTF-8, which git never writes: with core.quotePath it escapes every byte from 0x80, without it
// (as kestrix runs git) it writes them raw and escapes only control characters. Only such a path
// may read otherwise once the text is repaired, as escaped and raw bytes can make one valid
// character that the repair has already broken ("\303" and a raw 0xA9 make "é"). The repair
// changes no ASCII byte, and the reader decides by those alone but in paths, which it repairs
// alike itself.
inline bool mixes_escaped_and_invalid_bytes(std::string_view diff) {
  while (!diff.empty()) {
    const std::size_t end = diff.find('\n');
    const std::string_view line = diff.substr(0, end);
    diff.remove_prefix(end == std::string_view::npos ? diff.size() : end + 1);
    if (!line.starts_with("+++ \"") || is_valid_utf8(line)) continue;
    for (std::size_t i = 5; i < line.size(); ++i) {
      if (line[i] != '\\' || i + 1 == line.size()) continue;
      const auto octal = [&](std::size_t k) { return line[k] >= '0' && line[k] <= '7'; };
      if ((line[i + 1] == '2' || line[i + 1] == '3') && i + 3 < line.size() && octal(i + 2) &&
          octal(i + 3)) {
        return true;
      }
      ++i;  // the escaped character, which may be a backslash
    }
  }
  return false;
}

}  // namespace kestrix::testing
